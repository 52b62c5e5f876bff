/*
 * Finds Chrome's "Local State" file, either under the scanned machine's user library folder or
 * under a given home folder, and lists the keys of its "profile"/"info_cache" dictionary. Both
 * getChromeUsers overloads build a path and share profilesFromFile, which tells a missing file
 * apart from one that cannot be read or parsed.
 */
#include "engine/ChromeUsers.h"

#include "base/FolderPaths.h"
#include "base/Utility.h"
#include "platform/RegularFile.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
const QString chromeFolder = QStringLiteral("/Application Support/Google/Chrome");

std::optional<QStringList> profilesFromFile(const QString &path)
{
    // A missing file yields an empty list rather than nullopt, so callers can tell "no state file"
    // from a broken one.
    if (!Utility::fileExists(path))
        return QStringList();
    const RegularFile::Contents bytes = RegularFile::read(path);
    if (!bytes.ok())
        return std::nullopt;
    return ChromeUsers::profileNames(bytes.data);
}
} // namespace

QString ChromeUsers::chromeStateFilePath()
{
    const QString library = FolderPaths::getSystemFolderPath(FolderPaths::UserLibrary);
    if (library.isEmpty())
        return QStringLiteral(""); // the scanned machine has no folder of the running user
    return library + chromeFolder + QStringLiteral("/Local State");
}

QString ChromeUsers::chromeStateFilePath(const QString &homeFolder)
{
    // For "/Users/a" this gives "/Users/a/Library/Application Support/Google/Chrome/Local State".
    return homeFolder + QStringLiteral("/Library") + chromeFolder + QStringLiteral("/Local State");
}

std::optional<QStringList> ChromeUsers::getChromeUsers(const QString &homeFolder)
{
    return profilesFromFile(chromeStateFilePath(homeFolder));
}

std::optional<QStringList> ChromeUsers::getChromeUsers()
{
    return profilesFromFile(chromeStateFilePath());
}

std::optional<QStringList> ChromeUsers::profileNames(const QByteArray &localState)
{
    // Bytes that are not a JSON object give an empty object here, so the chain ends in an
    // undefined value and the check below returns nullopt.
    const QJsonDocument document = QJsonDocument::fromJson(localState);
    const QJsonValue cache = document.object()
                                 .value(QStringLiteral("profile"))
                                 .toObject()
                                 .value(QStringLiteral("info_cache"));
    if (!cache.isObject())
        return std::nullopt;
    return cache.toObject().keys();
}
