#pragma once

#include <QDBusArgument>
#include <QMetaType>
#include <QString>

// An error object that may be null, as it crosses the bus: (bsis), present flag, domain, code
// and description.
class BusError
{
public:
    // The null error.
    BusError() = default;
    BusError(const QString &domain, qint32 code, const QString &description);

    bool isNull() const { return !m_present; }
    QString domain() const { return m_domain; }
    qint32 code() const { return m_code; }
    QString description() const { return m_description; }

    bool operator==(const BusError &other) const = default;

private:
    bool m_present = false;
    QString m_domain;
    qint32 m_code = 0;
    QString m_description;

    friend const QDBusArgument &operator>>(const QDBusArgument &argument, BusError &value);
};
Q_DECLARE_METATYPE(BusError)

QDBusArgument &operator<<(QDBusArgument &argument, const BusError &value);
const QDBusArgument &operator>>(const QDBusArgument &argument, BusError &value);
