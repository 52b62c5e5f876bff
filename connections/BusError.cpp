/*
 * Builds the nullable error and marshals it as a bus structure of present flag, domain, code and
 * description.
 */
#include "connections/BusError.h"

BusError::BusError(const QString &domain, qint32 code, const QString &description)
    : m_present(true)
    , m_domain(domain)
    , m_code(code)
    , m_description(description)
{
}

QDBusArgument &operator<<(QDBusArgument &argument, const BusError &value)
{
    argument.beginStructure();
    // Null strings are written as empty strings, so that a plain string is always sent in their
    // place.
    argument << !value.isNull() << (value.domain().isNull() ? QStringLiteral("") : value.domain())
             << value.code()
             << (value.description().isNull() ? QStringLiteral("") : value.description());
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, BusError &value)
{
    bool present = false;
    QString domain;
    qint32 code = 0;
    QString description;
    argument.beginStructure();
    argument >> present >> domain >> code >> description;
    argument.endStructure();
    // An absent flag yields the null error, and the fields read with it are dropped.
    value = present ? BusError(domain, code, description) : BusError();
    return argument;
}
