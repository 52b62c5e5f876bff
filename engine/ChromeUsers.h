#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The Chrome profiles of a user, from the "profile"/"info_cache" keys of Chrome's "Local State".
class ChromeUsers
{
public:
    static QString chromeStateFilePath();
    static QString chromeStateFilePath(const QString &homeFolder);
    // The profile folder names; empty without "Local State", nullopt when it does not parse or
    // has no such dictionary.
    static std::optional<QStringList> getChromeUsers(const QString &homeFolder);
    static std::optional<QStringList> getChromeUsers();

    // The profile names a "Local State" text lists; nullopt as above.
    static std::optional<QStringList> profileNames(const QByteArray &localState);
};
