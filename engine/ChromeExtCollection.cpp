/*
 * Builds the Chrome extension records once, at construction, by first collecting folders and then
 * listing each folder's entries. The folders are each user's profile "Extensions" and "External
 * Extensions" folders, with profile names from ChromeUsers, plus the per-user and machine-wide
 * "External Extensions" folders. Each stage runs under guarded, so a stage that fails leaves the
 * results of the others. Each entry that is not ignored becomes one ChromeExtension tagged with
 * its user, profile and external flag. A description whose package resolves to a regular file adds
 * a second record for that package.
 */
#include "engine/ChromeExtCollection.h"

#include "base/FolderPaths.h"
#include "base/Utility.h"
#include "engine/ChromeExtension.h"
#include "engine/ChromeUsers.h"
#include "engine/ExtensionFiles.h"

#include <QFileInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcChromeExtCollection, "tessaly.engine.extensions")

namespace {
const QString chromeFolder = QStringLiteral("/Library/Application Support/Google/Chrome");

// A profile name from "Local State" becomes a path component: refuse any that is not one.
bool isSafeComponent(const QString &name)
{
    // "Profile 1" passes, while "..", "." or "a/b" would lead outside the Chrome folder.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
        && name != QLatin1String("..");
}

QString machineExternalFolder()
{
    return FolderPaths::getSystemFolderPath(FolderPaths::LocalLibrary)
        + QStringLiteral("/Application Support/Google/Chrome/External Extensions");
}
} // namespace

ChromeExtCollection::ChromeExtCollection()
{
    initialize();
}

bool ChromeExtCollection::shouldFileBeIgnored(const QString &fileName) const
{
    return BrowserExtCollection::shouldFileBeIgnored(fileName);
}

QString ChromeExtCollection::getProfileNameFromPath(const QString &folder) const
{
    // Any folder ending in "Extensions" counts, so ".../Chrome/Default/External Extensions" gives
    // "Default" and ".../Google/Chrome/External Extensions" gives "Chrome"; other folders give "".
    if (!folder.endsWith(QLatin1String("Extensions")))
        return QStringLiteral("");
    return QFileInfo(QFileInfo(folder).path()).fileName();
}

QString ChromeExtCollection::getExternalCRXFile(const QString &path) const
{
    return ChromeExtension::externalCrxPath(path);
}

void ChromeExtCollection::initialize()
{
    QStringList folders;
    QStringList externalFolders;
    const QStringList users = FolderPaths::getUserFolderPaths();
    const auto eachProfileFolder = [&](const QString &subFolder) {
        for (const QString &user : users) {
            // A user whose profile list cannot be read adds no folders.
            const QStringList profiles = ChromeUsers::getChromeUsers(user).value_or(QStringList());
            for (const QString &profile : profiles) {
                if (!isSafeComponent(profile)) {
                    qCWarning(lcChromeExtCollection) << "ignored Chrome profile name" << profile;
                    continue;
                }
                const QString folder = user + chromeFolder + QLatin1Char('/') + profile
                    + QLatin1Char('/') + subFolder;
                if (Utility::folderExists(folder)) {
                    profilePathList.append(folder);
                    folders.append(folder);
                }
            }
        }
    };
    guarded("profile extensions", [&] { eachProfileFolder(QStringLiteral("Extensions")); });
    guarded("profile external extensions",
            [&] { eachProfileFolder(QStringLiteral("External Extensions")); });
    guarded("machine-wide external extensions", [&] {
        if (Utility::folderExists(machineExternalFolder())) {
            profilePathList.append(machineExternalFolder());
            folders.append(machineExternalFolder());
        }
    });
    guarded("user external extensions", [&] {
        for (const QString &user : users) {
            const QString folder = user + chromeFolder + QStringLiteral("/External Extensions");
            if (Utility::folderExists(folder))
                folders.append(folder);
        }
    });
    // Marks the machine-wide folder as external. The contains check keeps the folder from being
    // walked twice when the earlier machine-wide stage has already added it, and adds it if that
    // stage failed.
    guarded("machine-wide external list", [&] {
        if (Utility::folderExists(machineExternalFolder())) {
            externalFolders.append(machineExternalFolder());
            if (!folders.contains(machineExternalFolder()))
                folders.append(machineExternalFolder());
        }
    });
    guarded("records", [&] {
        for (const QString &folder : folders) {
            // Folders outside any user's folder, such as the machine-wide one, give records with
            // no user name.
            const QString userName = userNameOf(folder);
            const QString profileName = getProfileNameFromPath(folder);
            for (const QString &entry : ExtensionFiles::sortedEntries(folder)) {
                if (shouldFileBeIgnored(QFileInfo(entry).fileName()))
                    continue;
                auto record = std::make_shared<ChromeExtension>(entry);
                if (!userName.isEmpty()) {
                    record->setUserName(userName);
                    addUserName(userName);
                }
                if (!profileName.isEmpty()) {
                    record->setProfileName(profileName);
                    addProfileName(profileName);
                }
                // Only entries of the machine-wide folder are flagged external; entries of the
                // per-user folders are not.
                record->setExternalExtension(externalFolders.contains(folder));
                extensionList.append(record);
                // The extra package record gets no user, profile or external flag.
                const QString package = getExternalCRXFile(entry);
                if (!package.isEmpty() && QFileInfo(package).isFile())
                    extensionList.append(std::make_shared<ChromeExtension>(package));
            }
        }
    });
}
