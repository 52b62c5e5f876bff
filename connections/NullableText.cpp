/*
 * Marshals NullableText as the (bs) structure: the flag says whether the text exists, and an
 * absent text travels as an empty string.
 */
#include "connections/NullableText.h"

QDBusArgument &operator<<(QDBusArgument &argument, const NullableText &value)
{
    argument.beginStructure();
    argument << !value.isNull() << (value.isNull() ? QStringLiteral("") : value.text());
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, NullableText &value)
{
    bool present = false;
    QString text;
    argument.beginStructure();
    argument >> present >> text;
    argument.endStructure();
    if (!present)
        value = NullableText();
    else
        value = NullableText(text.isNull() ? QStringLiteral("") : text);
    return argument;
}
