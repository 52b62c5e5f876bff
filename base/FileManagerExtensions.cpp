#include "base/FileManagerExtensions.h"

#include "base/ExtendedFileAttributes.h"
#include "base/FolderPaths.h"
#include "base/ScanSkips.h"
#include "base/Utility.h"
#include "platform/FileDescriptor.h"
#include "platform/FolderHandle.h"

#include <QDebug>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
using FolderIdentity = QPair<quint64, quint64>; // device, inode
using Entry = FileManagerExtensions::Entry;

FolderIdentity identityOf(const Entry &entry)
{
    return {entry.device, entry.inode};
}

QString joinPath(const QString &folder, const QString &name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

using AliasCheck = FileManagerExtensions::AliasCheck;

// The kind of entry the listing names, when the file system tells it (no system call).
mode_t listedKind(unsigned char type)
{
    switch (type) {
    case DT_REG:
        return S_IFREG;
    case DT_FIFO:
        return S_IFIFO;
    case DT_SOCK:
        return S_IFSOCK;
    case DT_CHR:
        return S_IFCHR;
    case DT_BLK:
        return S_IFBLK;
    default:
        return 0; // folders (their identity is needed), links and unknown kinds are examined
    }
}

// The entry `item` of the open folder, examined through the folder's handle.
std::optional<Entry> examine(int folder, const dirent64 &item, const QString &path,
                             AliasCheck aliases)
{
    Entry entry {path, listedKind(item.d_type), 0, false, true, 0, quint64(item.d_ino)};
    struct stat status
    {
    };
    if (entry.mode == 0) {
        if (::fstatat(folder, item.d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            return std::nullopt; // gone since it was listed
        entry.mode = status.st_mode;
        entry.device = quint64(status.st_dev);
        entry.inode = quint64(status.st_ino);
    }
    entry.target = entry.mode;
    if (S_ISLNK(entry.mode)) {
        const bool leads = ::fstatat(folder, item.d_name, &status, 0) == 0;
        entry.target = leads ? status.st_mode : 0;
        entry.device = leads ? quint64(status.st_dev) : 0;
        entry.inode = leads ? quint64(status.st_ino) : 0;
    } else if (S_ISREG(entry.mode)) {
        entry.aliasKnown = aliases == AliasCheck::Now;
        entry.alias = entry.aliasKnown && Utility::isFileAliasAt(folder, item.d_name);
    }
    return entry;
}

enum class Naming { Paths, Names };

// The entry's name as text; nothing (logged) when its bytes do not decode to themselves, as such
// a name would lead to another file (or none).
std::optional<QString> nameOf(QByteArrayView raw, const QString &folderPath)
{
    // Plain ASCII decodes to itself; anything else takes the full round trip.
    if (std::all_of(raw.cbegin(), raw.cend(), [](char c) { return uchar(c) < 0x80; }))
        return QString::fromLatin1(raw);
    const QString name = QFile::decodeName(raw.toByteArray());
    if (QFile::encodeName(name) == raw)
        return name;
    const QString shown = QStringLiteral("%1/%2").arg(
        folderPath, QString::fromLatin1(raw.toByteArray().toPercentEncoding(" ")));
    // In a scan its bounded record says it; one line per name would let a folder roll the log.
    if (!ScanSkips::instance().note(shown, QStringLiteral("the name is not valid UTF-8")))
        qWarning().noquote()
            << QStringLiteral("Skipped %1: the name is not valid UTF-8").arg(shown);
    return std::nullopt;
}

// Entries of the open folder, hidden ones included, in the file system's order. The folder's
// entries are read from its handle in large batches, from the start, into a buffer of this call.
QList<Entry> entriesOf(int folder, const QString &folderPath, AliasCheck aliases,
                       Naming naming = Naming::Paths)
{
    // The bytes of an entry's path before its name: the folder's, and a separator.
    const qsizetype folderBytes
        = QFile::encodeName(folderPath).size() + (folderPath.endsWith(u'/') ? 0 : 1);
    QList<Entry> entries;
    ::lseek(folder, 0, SEEK_SET); // a handle read before would list nothing more
    alignas(dirent64) char buffer[32768];
    bool tooLong = false;
    for (;;) {
        const long got = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (long at = 0; at < got;) {
            const auto *item = reinterpret_cast<const dirent64 *>(buffer + at);
            at += item->d_reclen;
            const QByteArrayView raw(item->d_name);
            if (raw == "." || raw == "..")
                continue;
            const std::optional<QString> name = nameOf(raw, folderPath);
            if (!name)
                continue;
            if (folderBytes + raw.size() >= PATH_MAX) {
                tooLong = true;
                continue;
            }
            const QString path = naming == Naming::Names ? *name : joinPath(folderPath, *name);
            if (const auto entry = examine(folder, *item, path, aliases))
                entries.append(*entry);
        }
    }
    if (tooLong) {
        const QString why = QStringLiteral("the paths of its entries would be longer than %1 bytes")
                                .arg(PATH_MAX - 1);
        const QString line = QStringLiteral("Not searched below %1: %2").arg(folderPath, why);
        if (!ScanSkips::instance().note(folderPath, why, line))
            qWarning().noquote() << line;
    }
    return entries;
}

struct TreeWalk
{
    int base; // handle of the folder the walk starts in
    QString basePath;
    int depthLimit;
    QSet<FolderIdentity> ancestors; // folders being walked: ends bind-mount loops
    QList<Entry> entries;
};

// Each sub-folder is opened below the walk's first folder through real folders only, and must
// be the folder its parent listed (not one swapped in since).
void walkFolder(TreeWalk &walk, int folder, const QString &folderPath, int level)
{
    const QList<Entry> entries = entriesOf(folder, folderPath, AliasCheck::Now);
    for (const Entry &entry : entries) {
        walk.entries.append(entry);
        if (!entry.isFolder() || (walk.depthLimit >= 0 && level >= walk.depthLimit)
            || walk.ancestors.contains(identityOf(entry)))
            continue;
        QByteArray relative = QFile::encodeName(entry.path.mid(walk.basePath.size()));
        while (relative.startsWith('/'))
            relative.remove(0, 1);
        const FileDescriptor child = FolderHandle::openBelow(walk.base, relative);
        struct stat status
        {
        };
        if (!child.valid() || ::fstat(child.get(), &status) != 0
            || FolderIdentity(quint64(status.st_dev), quint64(status.st_ino)) != identityOf(entry))
            continue;
        walk.ancestors.insert(identityOf(entry));
        walkFolder(walk, child.get(), entry.path, level + 1);
        walk.ancestors.remove(identityOf(entry));
    }
}

FileDescriptor openFolder(const QString &path, bool withinMachine)
{
    const QByteArray native = QFile::encodeName(path);
    if (withinMachine)
        return FolderHandle::openInMachine(native);
    return FileDescriptor(::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

QList<Entry> listEntries(const QString &folder, bool recursive)
{
    return recursive ? FileManagerExtensions::treeEntries(folder)
                     : FileManagerExtensions::folderEntries(folder);
}

QStringList pathsOf(const QList<Entry> &entries, const std::function<bool(const Entry &)> &keep)
{
    QStringList paths;
    for (const Entry &entry : entries) {
        if (keep(entry))
            paths.append(entry.path);
    }
    return paths;
}

// A dangling link is kept out too: listings never report links, whether they lead anywhere or not.
bool isLinkOrAlias(const Entry &entry)
{
    return entry.isLink() || entry.alias;
}

// The old link test took every entry of a folder reached through a link for a link too.
bool listsThroughLink(const QString &folder)
{
    const QString path = folder.size() > 1 && folder.endsWith(u'/') ? folder.chopped(1) : folder;
    return Utility::isSymbolicLink(path);
}
} // namespace

QList<Entry> FileManagerExtensions::folderEntries(const QString &path, bool withinMachine)
{
    if (path.isEmpty())
        return {};
    const FileDescriptor folder = openFolder(path, withinMachine);
    return folder.valid() ? entriesOf(folder.get(), path, AliasCheck::Now) : QList<Entry>();
}

QList<Entry> FileManagerExtensions::folderEntriesByName(const QString &path,
                                                        FileDescriptor &machineRoot,
                                                        AliasCheck aliases, bool *opened)
{
    const FileDescriptor folder = path.isEmpty()
        ? FileDescriptor()
        : FolderHandle::openInMachine(QFile::encodeName(path), machineRoot);
    if (opened)
        *opened = folder.valid();
    return folder.valid() ? entriesOf(folder.get(), path, aliases, Naming::Names) : QList<Entry>();
}

void FileManagerExtensions::checkAliases(const QString &path, QList<Entry> &entries,
                                         bool withinMachine)
{
    const auto unknown = [](const Entry &entry) { return !entry.aliasKnown; };
    if (std::none_of(entries.cbegin(), entries.cend(), unknown))
        return;
    const FileDescriptor folder = openFolder(path, withinMachine);
    for (Entry &entry : entries) {
        if (!unknown(entry))
            continue;
        const QByteArray name = QFile::encodeName(entry.path.mid(entry.path.lastIndexOf(u'/') + 1));
        entry.alias = folder.valid() && Utility::isFileAliasAt(folder.get(), name);
        entry.aliasKnown = true;
    }
}

QList<Entry> FileManagerExtensions::treeEntries(const QString &path, int depthLimit)
{
    if (path.isEmpty())
        return {};
    const FileDescriptor folder = openFolder(path, false);
    struct stat status
    {
    };
    if (!folder.valid() || ::fstat(folder.get(), &status) != 0)
        return {};
    TreeWalk walk {folder.get(), path, depthLimit, {}, {}};
    walk.ancestors.insert({quint64(status.st_dev), quint64(status.st_ino)});
    walkFolder(walk, folder.get(), path, 0);
    return walk.entries;
}

QStringList FileManagerExtensions::enumerateFilesAtPath(const QString &path, bool recursive)
{
    const QString folder = FolderPaths::expandTilde(path);
    if (listsThroughLink(folder))
        return {};
    return pathsOf(listEntries(folder, recursive),
                   [](const Entry &entry) { return !isLinkOrAlias(entry); });
}

QStringList FileManagerExtensions::enumerateFilesAtPath(const QString &path, bool recursive,
                                                        bool includeFolders)
{
    const QString folder = FolderPaths::expandTilde(path);
    const bool throughLink = listsThroughLink(folder);
    return pathsOf(listEntries(folder, recursive), [=](const Entry &entry) {
        if (throughLink || isLinkOrAlias(entry))
            return includeFolders && entry.leadsToFolder();
        if (recursive)
            return true;
        if (entry.isFolder())
            return includeFolders;
        return entry.exists();
    });
}

QStringList FileManagerExtensions::enumerateFilesAtPath(const QString &path, int recursionDepth,
                                                        int depth)
{
    const QString folder = FolderPaths::expandTilde(path);
    if (listsThroughLink(folder))
        return {};
    const int levels = recursionDepth < 0 ? -1 : std::max(0, recursionDepth - depth);
    return pathsOf(treeEntries(folder, levels), [](const Entry &entry) {
        return !entry.leadsToFolder() && !isLinkOrAlias(entry);
    });
}

QStringList FileManagerExtensions::flatListing(const QList<Entry> &entries, bool includeFolders)
{
    return pathsOf(entries, [=](const Entry &entry) {
        if (isLinkOrAlias(entry))
            return includeFolders && entry.leadsToFolder();
        if (entry.isFolder())
            return includeFolders;
        return entry.exists();
    });
}

QStringList FileManagerExtensions::enumerateFoldersAtPath(const QString &path, bool recursive)
{
    return pathsOf(listEntries(FolderPaths::expandTilde(path), recursive),
                   [](const Entry &entry) { return entry.leadsToFolder(); });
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
