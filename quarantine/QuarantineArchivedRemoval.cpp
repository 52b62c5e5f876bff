/*
 * Removes a quarantined item from disk one entry at a time, deleting only what the archive's Taken
 * record still matches. remove turns a path into an open parent folder and a name, and removeAt
 * stats that name. A Walk then either unlinks a single non-folder entry or descends the folder
 * through FolderDescent, unlinking matching files and removing each folder once the descent has
 * left it. The Walk keeps the first failure and a kept flag, which removeAt turns into Failed,
 * ChangedAndKept or Removed. Change times of hard-linked files are carried across unlinks so their
 * remaining names still match the archive.
 */
#include "QuarantineArchivedRemoval.h"

#include "platform/FileDescriptor.h"
#include "platform/FolderDescent.h"
#include "platform/SafeFileMove.h"
#include "quarantine/QuarantineFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Gives the system's text for an errno value, decoded from the local encoding.
QString errnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

struct Walk
{
    const QuarantineZipArchive::Taken &taken;
    // Set whenever an entry is left in place because it no longer matches or a folder still holds
    // something; it never makes the removal fail on its own.
    bool kept = false;
    // Only the first failure is kept; once it is set, removeContents takes no further entries.
    QString failure {};
    // Files with links left after one was unlinked here: their change time now, and as archived.
    struct OwnChange
    {
        timespec now;
        timespec archived;
    };
    // Keyed by device and inode, so every name of one hard-linked file reaches the same record.
    QHash<std::pair<quint64, quint64>, OwnChange> unlinkedLinks {};

    static bool sameTime(const timespec &a, const timespec &b)
    {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    }

    // Always returns false so callers can write `ok || fail(...)`; it reads errno, so it must run
    // before anything else changes errno.
    bool fail(const QString &what)
    {
        if (failure.isEmpty())
            failure = QStringLiteral("could not remove %1: %2").arg(what, errnoText(errno));
        return false;
    }

    // Unlinks an entry that is not a folder when it is the one archived under that name.
    void removeEntry(int folderFd, const QByteArray &name, const QByteArray &path, struct stat info)
    {
        // Example: a file with links a and b is archived with change time T. Unlinking a moves its
        // change time to T2, recorded as now=T2, archived=T. When b is met with change time T2 it
        // is compared as T; if b changed again, its time differs from T2 and it stays.
        const auto key = std::make_pair(quint64(info.st_dev), quint64(info.st_ino));
        const auto own = unlinkedLinks.constFind(key);
        // Unlinking an earlier link of the file changed its change time.
        if (own != unlinkedLinks.cend() && sameTime(info.st_ctim, own->now))
            info.st_ctim = own->archived;
        if (!taken.holds(path, info)) {
            kept = true;
            return;
        }
        // The flag is cleared first so the unlink below is not refused for an immutable file.
        QuarantineFiles::clearImmutableFlag(folderFd, name);
        // For a file with more than one link, a handle is kept open across the unlink so its new
        // change time can be read through the handle rather than by a name that might have been
        // replaced.
        FileDescriptor linked(info.st_nlink > 1 ? ::openat(folderFd, name.constData(),
                                                           O_PATH | O_NOFOLLOW | O_CLOEXEC)
                                                : -1);
        // ENOENT means the name is already gone, which is neither a failure nor something kept.
        if (::unlinkat(folderFd, name.constData(), 0) != 0) {
            if (errno != ENOENT)
                fail(QFile::decodeName(name));
            return;
        }
        struct stat after
        {
        };
        // Recorded only when the handle still refers to the same device and inode and links
        // remain, so other names of the file may still be met later in the walk.
        if (linked.valid() && ::fstat(linked.get(), &after) == 0 && after.st_ino == info.st_ino
            && after.st_dev == info.st_dev && after.st_nlink > 0)
            unlinkedLinks.insert(key, {after.st_ctim, info.st_ctim});
    }

    // Removes the folder once its archived contents went; one that still holds something stays.
    void removeFolder(int parentFd, const QByteArray &name)
    {
        // A folder that is already gone counts as removed.
        if (::unlinkat(parentFd, name.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT)
            return;
        // Something not archived was left inside, so the folder stays and the outcome becomes
        // ChangedAndKept instead of a failure.
        if (errno == ENOTEMPTY || errno == EEXIST)
            kept = true;
        else
            fail(QFile::decodeName(name));
    }

    // Iterative descent: enter opens a folder and pushes it on the descent, next yields its
    // entries one by one, and left is called for each folder the descent finishes, so a folder is
    // only removed after its contents were handled.
    void removeContents(int rootParent, const QByteArray &rootName)
    {
        FolderDescent descent;
        // O_DIRECTORY and O_NOFOLLOW make a link swapped in for the folder fail to open; either
        // failure is reported through fail, which also returns false.
        const auto enter = [&](int parentFd, const QByteArray &name, const QByteArray &path) {
            QuarantineFiles::clearImmutableFlag(parentFd, name);
            FileDescriptor folder(::openat(parentFd, name.constData(),
                                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            return (folder.valid() && descent.enter(std::move(folder), path))
                || fail(QFile::decodeName(name));
        };
        // A negative holder marks the root, which is removed from rootParent by its own name; any
        // other folder is removed from its holder by the last path component, e.g. "a/b" gives
        // "b".
        const auto left = [&](FileDescriptor, const QByteArray &path, int holder) {
            if (holder < 0)
                removeFolder(rootParent, rootName);
            else
                removeFolder(holder, path.mid(path.lastIndexOf('/') + 1));
        };
        if (!enter(rootParent, rootName, {}))
            return;
        std::optional<FolderDescent::Entry> entry;
        while (failure.isEmpty() && (entry = descent.next(left))) {
            struct stat info
            {
            };
            // An entry that vanished after the listing is skipped without failing.
            if (::fstatat(entry->folder, entry->name.constData(), &info, AT_SYMLINK_NOFOLLOW)
                != 0) {
                if (errno != ENOENT)
                    fail(QFile::decodeName(entry->name));
                continue;
            }
            if (!S_ISDIR(info.st_mode))
                removeEntry(entry->folder, entry->name, entry->path, info);
            else if (!taken.holds(entry->path, info))
                kept = true; // a folder that appeared since stays with all it holds
            else
                enter(entry->folder, entry->name, entry->path);
        }
    }
};

} // namespace

QuarantineArchivedRemoval::Outcome
QuarantineArchivedRemoval::remove(const QString &path, const QuarantineZipArchive::Taken &taken,
                                  QString *error)
{
    // Made absolute and cleaned so fileName is the item's own last component even for relative
    // paths or trailing dots.
    const QFileInfo item(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    FileDescriptor parent(SafeFileMove::openFolderNoFollow(item.absolutePath()));
    if (!parent.valid()) {
        if (error)
            *error = SafeFileMove::unreachableFolderText(path, errno);
        return Outcome::Failed;
    }
    // From here on the item is handled only by name relative to the parent opened without
    // following links.
    return removeAt(parent.get(), QFile::encodeName(item.fileName()), taken, error);
}

QuarantineArchivedRemoval::Outcome
QuarantineArchivedRemoval::removeAt(int folderFd, const QByteArray &name,
                                    const QuarantineZipArchive::Taken &taken, QString *error)
{
    struct stat info
    {
    };
    // An empty name is refused up front; the item itself is stat'ed without following a link.
    if (name.isEmpty() || ::fstatat(folderFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (error)
            *error = SafeFileMove::unreachableFolderText(QFile::decodeName(name), errno);
        return Outcome::Failed;
    }
    Walk walk {taken};
    // The item's own folder is not an entry of its archive: it goes once it is empty.
    if (S_ISDIR(info.st_mode))
        walk.removeContents(folderFd, name);
    else
        walk.removeEntry(folderFd, name, name, info);
    // A failure outweighs kept: a walk that left entries and then failed reports Failed.
    if (!walk.failure.isEmpty()) {
        if (error)
            *error = walk.failure;
        return Outcome::Failed;
    }
    return walk.kept ? Outcome::ChangedAndKept : Outcome::Removed;
}
