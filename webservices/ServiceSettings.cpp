/*
 * Reads the update service clients' settings through ProductSettings, falling back to built-in
 * defaults. updateServiceURL and updateServiceRefusal share one check of the configured address,
 * so the address is handed out only when there is no refusal text.
 */
#include "webservices/ServiceSettings.h"

#include "platform/ProductSettings.h"

#include <QUrl>

namespace {
QString configuredUpdateServiceURL()
{
    QString url = ProductSettings::text(QStringLiteral("Network/UpdateServiceURL"),
                                        QStringLiteral("https://updates.tessaly.com"));
    // Strips every trailing slash, so "base//" becomes "base" and callers can append a path with a
    // single slash.
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}
} // namespace

namespace ServiceSettings {
QString updateServiceURL()
{
    return updateServiceRefusal().isEmpty() ? configuredUpdateServiceURL() : QString();
}

QString updateServiceRefusal()
{
    const QUrl url(configuredUpdateServiceURL());
    // Needs a URL that parses, with the https scheme and a non-empty host. User info is dropped
    // from the refusal text.
    if (url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty())
        return {};
    return QStringLiteral("The update service address in Network/UpdateServiceURL (%1) is not an "
                          "https address: the update service is not contacted.")
        .arg(url.toString(QUrl::RemoveUserInfo));
}

QString developmentHost()
{
    return ProductSettings::text(QStringLiteral("Network/DevelopmentHost"),
                                 QStringLiteral("updates-dev.tessaly.com"));
}

QString cloudAgentToken()
{
    return ProductSettings::text(QStringLiteral("Tokens/CloudAgent"),
                                 QStringLiteral("_RbqnGqTekvLyDoKjcWm"));
}

} // namespace ServiceSettings
