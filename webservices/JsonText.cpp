/*
 * Thin wrappers over QJsonDocument that read and write JSON as QVariant values, plus a log form
 * that masks one key.
 */
#include "webservices/JsonText.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace JsonText {

QVariant parse(const QByteArray &text)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    // Broken text gives a null QVariant rather than a partly parsed value.
    if (error.error != QJsonParseError::NoError || document.isNull())
        return {};
    return document.toVariant();
}

QString write(const QVariant &value)
{
    const QJsonDocument document = QJsonDocument::fromVariant(value);
    if (document.isNull())
        return {};
    return QString::fromUtf8(document.toJson(QJsonDocument::Compact));
}

QString forLog(const QVariantMap &parameters)
{
    static const QString tokenKey = QStringLiteral("installation_token");
    QVariantMap shown = parameters;
    // The key is replaced only when present, so the log never gains a key the caller did not send.
    if (shown.contains(tokenKey))
        shown.insert(tokenKey, QStringLiteral("<hidden>"));
    return write(shown);
}

} // namespace JsonText
