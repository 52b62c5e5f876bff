#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

// JSON text <-> property-list values.
// TODO(Foundation extensions): stand-ins for the text and dictionary JSON extensions until they
// land in base/; then call those and delete this file.
namespace JsonText {
// The object or array the text holds; a null QVariant when the text is no JSON.
QVariant parse(const QByteArray &text);
// Compact JSON of a value ("" when it cannot be written).
QString write(const QVariant &value);
// The parameters as JSON for a log line, with the installation token hidden.
QString forLog(const QVariantMap &parameters);
} // namespace JsonText
