#pragma once

#include <QString>
#include <QUrl>
#include <QVariantMap>

// One login item: its name (without ".app"), file URL, owning user and the property list it
// was read from. Its dictionary form crosses from the service to the helper.
class LoginItemEntry
{
public:
    LoginItemEntry() = default;
    explicit LoginItemEntry(const QUrl &url);
    LoginItemEntry(const QUrl &url, const QString &name);
    LoginItemEntry(const QUrl &url, const QString &name, const QString &user);
    // An entry known only by name and user (url and property-list path null).
    static LoginItemEntry withNameAndUser(const QString &name, const QString &user);
    // Keys "name", "url", "user", "plistFilePath"; a missing key gives null.
    static LoginItemEntry fromDictionary(const QVariantMap &dictionary);
    // The fields that are not null, under the keys above (the URL as a QUrl).
    QVariantMap dictionary() const;

    QString name() const { return m_name; }
    void setName(const QString &value) { m_name = value; }
    QUrl url() const { return m_url; }
    void setUrl(const QUrl &value) { m_url = value; }
    QString user() const { return m_user; }
    void setUser(const QString &value) { m_user = value; }
    QString plistFilePath() const { return m_plistFilePath; }
    void setPlistFilePath(const QString &value) { m_plistFilePath = value; }

    bool operator==(const LoginItemEntry &other) const = default;

private:
    QString m_name;
    QUrl m_url;
    QString m_user;
    QString m_plistFilePath;
};
