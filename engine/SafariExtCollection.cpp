/*
 * Gathers the ".safariextz" packages in each user's Library/Safari/Extensions folder and wraps
 * each one in a SafariExtension record. The constructor runs the scan straight away. Package paths
 * are collected first in a pass run through guarded(). A second pass then turns each path into a
 * record, with its user name used as both user and profile.
 */
#include "engine/SafariExtCollection.h"

#include "base/FolderPaths.h"
#include "base/Utility.h"
#include "engine/ExtensionFiles.h"
#include "engine/SafariExtension.h"

#include <QFileInfo>

SafariExtCollection::SafariExtCollection()
{
    initialize();
}

bool SafariExtCollection::shouldFileBeIgnored(const QString &fileName) const
{
    // Names without the package extension are dropped before the base class rules are consulted.
    if (!fileName.endsWith(QLatin1String(".safariextz")))
        return true;
    return BrowserExtCollection::shouldFileBeIgnored(fileName);
}

QString SafariExtCollection::getProfileNameFromPath(const QString &path) const
{
    // For an "Extensions" folder the profile is the folder above it, so
    // ".../Library/Safari/Extensions" gives "Safari".
    if (path.endsWith(QLatin1String("Extensions")))
        return QFileInfo(QFileInfo(path).path()).fileName();
    return QFileInfo(path).fileName();
}

void SafariExtCollection::initialize()
{
    QStringList packages;
    guarded("packages", [&] {
        for (const QString &user : FolderPaths::getUserFolderPaths()) {
            const QString folder = user + QStringLiteral("/Library/Safari/Extensions");
            if (!Utility::folderExists(folder))
                continue;
            for (const QString &entry : ExtensionFiles::sortedEntries(folder)) {
                if (shouldFileBeIgnored(QFileInfo(entry).fileName()))
                    continue;
                // A user is recorded only once one of their packages passes the filter; users with
                // no packages are not added.
                addUserName(QFileInfo(user).fileName());
                packages.append(entry);
            }
        }
    });
    for (const QString &package : packages) {
        if (shouldFileBeIgnored(QFileInfo(package).fileName()))
            continue;
        const QString userName = userNameOf(package);
        auto record = std::make_shared<SafariExtension>(package);
        record->setUserName(userName);
        record->setProfileName(userName);
        addProfileName(userName);
        addUserName(userName);
        // profilePathList and extensionList grow together, so index i in one matches index i in
        // the other.
        profilePathList.append(package);
        extensionList.append(record);
    }
}
