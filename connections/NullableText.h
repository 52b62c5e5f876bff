#pragma once

#include <QDBusArgument>
#include <QMetaType>
#include <QString>

// A text that may be null, as it crosses the bus: D-Bus has no null, so it travels as (bs),
// present flag and text. A null QString is the absent text; an empty one stays empty.
class NullableText
{
public:
    NullableText() = default;
    NullableText(const QString &text) // NOLINT: converts implicitly, like the text it carries
        : m_text(text)
    {
    }

    bool isNull() const { return m_text.isNull(); }
    QString text() const { return m_text; }

    bool operator==(const NullableText &other) const
    {
        return isNull() == other.isNull() && m_text == other.m_text;
    }

private:
    QString m_text;
};
Q_DECLARE_METATYPE(NullableText)

QDBusArgument &operator<<(QDBusArgument &argument, const NullableText &value);
const QDBusArgument &operator>>(const QDBusArgument &argument, NullableText &value);
