/*
 * Builds the Firefox extension records when the collection is constructed. Candidate folders are
 * gathered in a fixed order: the extensions folders under each user's application folder, under
 * the machine-wide one and under each user's Firefox profiles, then the users' application folders
 * themselves. Each stage runs through guarded under its own label. Every folder's entries, in name
 * order, then become FirefoxExtension records tagged with that folder's user and profile names.
 */
#include "engine/FirefoxExtCollection.h"

#include "base/FolderPaths.h"
#include "base/Utility.h"
#include "engine/ExtensionFiles.h"
#include "engine/FirefoxExtension.h"

#include <QFileInfo>

namespace {
const QString applicationFolder = QStringLiteral(
    "/Application Support/Mozilla/Extensions/{ec8030f7-c20a-464f-9b0e-13a3a9e97384}");
} // namespace

FirefoxExtCollection::FirefoxExtCollection()
{
    initialize();
}

// Every profile path is tested, and the last one containing the folder wins.
// ".../Profiles/p1/extensions" gives "p1" through its parent. A user's application folder lies
// above the paths recorded under it, so it gives an empty name.
QString FirefoxExtCollection::getProfileNameFromPath(const QString &folder) const
{
    QString name = QStringLiteral("");
    for (const QString &path : profilePathList) {
        if (folder != path && !folder.startsWith(path + QLatin1Char('/')))
            continue;
        name = folder.endsWith(QLatin1String("extensions"))
            ? QFileInfo(QFileInfo(folder).path()).fileName()
            : QFileInfo(folder).fileName();
    }
    return name;
}

void FirefoxExtCollection::addExtensionsFolders(const QString &parent, QStringList &folders)
{
    if (!Utility::folderExists(parent))
        return;
    // sortedEntries leaves out links and aliases, so a linked profile folder is never added. Each
    // sub-folder's own name is recorded as a profile name.
    for (const QString &entry : ExtensionFiles::sortedEntries(parent)) {
        const QString extensions = entry + QStringLiteral("/extensions");
        if (!Utility::folderExists(entry) || !Utility::folderExists(extensions))
            continue;
        profilePathList.append(extensions);
        folders.append(extensions);
        addProfileName(QFileInfo(entry).fileName());
    }
}

void FirefoxExtCollection::initialize()
{
    QStringList folders;
    const QStringList users = FolderPaths::getUserFolderPaths();
    guarded("user application folders", [&] {
        for (const QString &user : users)
            addExtensionsFolders(user + QStringLiteral("/Library") + applicationFolder, folders);
    });
    guarded("machine-wide application folder", [&] {
        addExtensionsFolders(FolderPaths::getSystemFolderPath(FolderPaths::LocalLibrary)
                                 + applicationFolder,
                             folders);
    });
    guarded("profiles", [&] {
        for (const QString &user : users)
            addExtensionsFolders(
                user + QStringLiteral("/Library/Application Support/Firefox/Profiles"), folders);
    });
    guarded("user application folder entries", [&] {
        for (const QString &user : users) {
            const QString folder = user + QStringLiteral("/Library") + applicationFolder;
            if (Utility::folderExists(folder))
                folders.append(folder);
        }
    });
    guarded("records", [&] {
        for (const QString &folder : folders) {
            const QString userName = userNameOf(folder);
            const QString profileName = getProfileNameFromPath(folder);
            for (const QString &entryName : ExtensionFiles::sortedEntryNames(folder)) {
                if (shouldFileBeIgnored(entryName))
                    continue;
                auto record
                    = std::make_shared<FirefoxExtension>(folder + QLatin1Char('/') + entryName);
                // The user name is set only when one was found, while the profile name is set even
                // when it is empty.
                if (!userName.isEmpty()) {
                    record->setUserName(userName);
                    addUserName(userName);
                }
                record->setProfileName(profileName);
                extensionList.append(record);
            }
        }
    });
}
