/*
 * Builds login-item entries and converts them to and from a QVariantMap keyed "name", "url",
 * "user" and "plistFilePath". The URL constructors set the text fields they are not given to empty
 * (not null) strings, so dictionary() keeps those keys. A default-built entry, or one from
 * withNameAndUser, leaves its unset fields null, and dictionary() drops them.
 */
#include "LoginItemEntry.h"

LoginItemEntry::LoginItemEntry(const QUrl &url)
    : LoginItemEntry(url, QString(""), QString(""))
{
}

LoginItemEntry::LoginItemEntry(const QUrl &url, const QString &name)
    : LoginItemEntry(url, name, QString(""))
{
}

// The user and property-list path become "" rather than null, so dictionary() will still write
// them, for example {"url": ..., "name": "X", "user": "", "plistFilePath": ""}.
LoginItemEntry::LoginItemEntry(const QUrl &url, const QString &name, const QString &user)
    : m_name(name)
    , m_url(url)
    , m_user(user)
    , m_plistFilePath(QString(""))
{
}

LoginItemEntry LoginItemEntry::withNameAndUser(const QString &name, const QString &user)
{
    LoginItemEntry entry;
    entry.m_name = name;
    entry.m_user = user;
    return entry;
}

LoginItemEntry LoginItemEntry::fromDictionary(const QVariantMap &dictionary)
{
    LoginItemEntry entry;
    // A missing key gives an invalid QVariant, and its toString() is null. So a round trip through
    // dictionary() keeps null fields null and empty fields empty.
    entry.m_name = dictionary.value(QStringLiteral("name")).toString();
    entry.m_url = dictionary.value(QStringLiteral("url")).toUrl();
    entry.m_user = dictionary.value(QStringLiteral("user")).toString();
    entry.m_plistFilePath = dictionary.value(QStringLiteral("plistFilePath")).toString();
    return entry;
}

QVariantMap LoginItemEntry::dictionary() const
{
    QVariantMap result;
    if (!m_name.isNull())
        result.insert(QStringLiteral("name"), m_name);
    if (!m_url.isEmpty())
        result.insert(QStringLiteral("url"), m_url);
    if (!m_user.isNull())
        result.insert(QStringLiteral("user"), m_user);
    if (!m_plistFilePath.isNull())
        result.insert(QStringLiteral("plistFilePath"), m_plistFilePath);
    return result;
}
