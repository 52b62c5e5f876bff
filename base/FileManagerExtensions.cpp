#include "base/FileManagerExtensions.h"

#include "base/ExtendedFileAttributes.h"
#include "base/FolderPaths.h"
#include "base/Utility.h"

#include <QDebug>
#include <QFile>
#include <QSet>

#include <dirent.h>
#include <functional>
#include <sys/stat.h>

namespace {
using FolderIdentity = QPair<quint64, quint64>; // device, inode

std::optional<FolderIdentity> folderIdentity(const QString &path, bool followLinks)
{
    struct stat status
    {
    };
    const QByteArray native = QFile::encodeName(path);
    const int result
        = followLinks ? ::stat(native.constData(), &status) : ::lstat(native.constData(), &status);
    if (result != 0 || !S_ISDIR(status.st_mode))
        return std::nullopt;
    return FolderIdentity(quint64(status.st_dev), quint64(status.st_ino));
}

QString joinPath(const QString &folder, const QString &name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

// Names of the folder's direct entries, hidden ones included, in the file system's order.
QStringList entryNames(const QString &folder)
{
    QStringList names;
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray raw(entry->d_name);
        const QString name = QFile::decodeName(raw);
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        // A name that does not decode to the same bytes would lead to another file (or none).
        if (QFile::encodeName(name) != raw) {
            qWarning().noquote() << QStringLiteral("Skipped %1/%2: the name is not valid UTF-8")
                                        .arg(folder,
                                             QString::fromLatin1(raw.toPercentEncoding(" ")));
            continue;
        }
        names.append(name);
    }
    ::closedir(dir);
    return names;
}

// Full paths of the entries below the folder; a folder comes before its contents and links to
// folders are not entered. `ancestors` holds the folders being walked, which ends bind-mount
// loops.
void collectEntries(const QString &folder, bool recursive, QSet<FolderIdentity> &ancestors,
                    QStringList &paths)
{
    for (const QString &name : entryNames(folder)) {
        const QString path = joinPath(folder, name);
        paths.append(path);
        if (!recursive)
            continue;
        const auto identity = folderIdentity(path, false);
        if (identity && !ancestors.contains(*identity)) {
            ancestors.insert(*identity);
            collectEntries(path, true, ancestors, paths);
            ancestors.remove(*identity);
        }
    }
}

QStringList listEntries(const QString &folder, bool recursive)
{
    QSet<FolderIdentity> ancestors;
    if (const auto identity = folderIdentity(folder, true))
        ancestors.insert(*identity);
    QStringList paths;
    collectEntries(folder, recursive, ancestors, paths);
    return paths;
}

bool isLinkEntry(const QString &path)
{
    struct stat status
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISLNK(status.st_mode);
}

// A dangling link is kept out too: listings never report links, whether they lead anywhere or not.
bool isLinkOrAlias(const QString &path)
{
    return Utility::isSymbolicLink(path) || Utility::isFileAlias(path) || isLinkEntry(path);
}

QStringList filtered(const QStringList &paths, const std::function<bool(const QString &)> &keep)
{
    QStringList kept;
    for (const QString &path : paths) {
        if (keep(path))
            kept.append(path);
    }
    return kept;
}

struct FolderWalk
{
    int recursionDepth;
    QSet<FolderIdentity> ancestors; // folders being walked: ends bind-mount loops
    QSet<FolderIdentity> visited; // every folder walked so far
    QStringList files;
};

// A folder reached through a link is walked only when this walk has not been in it yet, so
// cycles end and links that lead to one folder several ways ("diamonds") cost one visit, not one
// per route. A real sub-folder is always walked: its files have the only paths listed.
void collectFiles(const QString &folder, int depth, FolderWalk &walk)
{
    for (const QString &path : listEntries(folder, false)) {
        if (Utility::folderExists(path)) {
            const bool descend = walk.recursionDepth < 0 || depth < walk.recursionDepth;
            const auto identity = folderIdentity(path, true);
            if (!descend || !identity || walk.ancestors.contains(*identity))
                continue;
            if (isLinkEntry(path) && walk.visited.contains(*identity))
                continue;
            walk.visited.insert(*identity);
            walk.ancestors.insert(*identity);
            collectFiles(path, depth + 1, walk);
            walk.ancestors.remove(*identity);
        } else if (!isLinkOrAlias(path)) {
            walk.files.append(path);
        }
    }
}
} // namespace

QStringList FileManagerExtensions::enumerateFilesAtPath(const QString &path, bool recursive)
{
    return filtered(listEntries(FolderPaths::expandTilde(path), recursive),
                    [](const QString &entry) { return !isLinkOrAlias(entry); });
}

QStringList FileManagerExtensions::enumerateFilesAtPath(const QString &path, bool recursive,
                                                        bool includeFolders)
{
    return filtered(listEntries(FolderPaths::expandTilde(path), recursive),
                    [=](const QString &entry) {
                        if (isLinkOrAlias(entry))
                            return includeFolders && Utility::folderExists(entry);
                        if (recursive)
                            return true;
                        if (Utility::folderExists(entry))
                            return includeFolders;
                        return Utility::fileExists(entry);
                    });
}

QStringList FileManagerExtensions::enumerateFilesAtPath(const QString &path, int recursionDepth,
                                                        int depth)
{
    const QString folder = FolderPaths::expandTilde(path);
    FolderWalk walk {recursionDepth, {}, {}, {}};
    if (const auto identity = folderIdentity(folder, true)) {
        walk.ancestors.insert(*identity);
        walk.visited.insert(*identity);
    }
    collectFiles(folder, depth, walk);
    return walk.files;
}

QStringList FileManagerExtensions::enumerateFoldersAtPath(const QString &path, bool recursive)
{
    return filtered(listEntries(FolderPaths::expandTilde(path), recursive), Utility::folderExists);
}

QDateTime FileManagerExtensions::fileModifiedDate(const QString &path)
{
    if (!Utility::fileExists(path))
        return {};
    struct stat status
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    return QDateTime::fromMSecsSinceEpoch(qint64(status.st_mtim.tv_sec) * 1000
                                          + status.st_mtim.tv_nsec / 1000000);
}

std::optional<QVariantMap>
FileManagerExtensions::extendedAttributesOfItemAtPath(const QString &path)
{
    if (!Utility::fileExists(path))
        return std::nullopt;
    return ExtendedFileAttributes::getAllValuesOnFile(path);
}
