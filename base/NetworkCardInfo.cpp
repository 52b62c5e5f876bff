/*
 * Renders a card as a QVariantMap or as one dash-joined text line.
 */
#include "base/NetworkCardInfo.h"

QVariantMap NetworkCardInfo::dictionary() const
{
    QVariantMap result;
    if (macAddress)
        result.insert(QStringLiteral("mac_address"), *macAddress);
    // A null desc leaves out its key, while "ips" is always present, even when empty.
    if (!desc.isNull())
        result.insert(QStringLiteral("description"), desc);
    result.insert(QStringLiteral("ips"), ipAddresses);
    return result;
}

QString NetworkCardInfo::toString() const
{
    QString text = desc + QStringLiteral("-MAC:") + macAddress.value_or(QStringLiteral("(null)"));
    for (const QString &address : ipAddresses)
        text += QLatin1Char('-') + address;
    return text;
}
