#pragma once

#include "engine/LoginItemEntry.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

// Login items of the scanned machine, read from each user's
// "Library/Preferences/com.apple.loginitems.plist" (binary or XML). The session's items are the
// running user's own list in that machine.
class LoginItems
{
public:
    static QList<LoginItemEntry> loginItems();
    static QStringList loginItemNames();
    static bool removeLoginItem(const LoginItemEntry &entry);
    static bool removeLoginItemName(const QString &name);
    static bool removeLoginItemURL(const QUrl &url);

    static QList<LoginItemEntry> enumerateLoginItems();
    // One single-key map per user whose list could be read: user name -> that user's entries.
    static QList<QMap<QString, QList<LoginItemEntry>>> enumerateLoginItemsForUsers();
    // The file an alias record points to, below the scanned machine's root; empty when the
    // record holds no path or nothing is there.
    static QUrl getFileURLFromAliasData(const QByteArray &alias);
    // Removes every item of that name from the user's list and rewrites it.
    static bool removeLoginItemName(const QString &name, const QString &user);

    // The list of a user's Library folder.
    static QString propertyListPath(const QString &libraryFolder);
};
