#include "platform/PrivateTemporaryFolders.h"

#include "platform/FileDescriptor.h"
#include "platform/FolderChain.h"
#include "platform/FolderDescent.h"
#include "platform/FolderHandle.h"

#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <vector>

Q_LOGGING_CATEGORY(lcTemporary, "tessaly.temporary")

namespace {
constexpr char lockName[] = ".owner.lock";
constexpr char lockInTheMaking[] = ".owner.lock.new";

bool isOurPrivateFolder(const struct stat &status)
{
    return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid()
        && (status.st_mode & 07777) == 0700;
}

FileDescriptor openFolder(int parent, const QByteArray &name)
{
    return FileDescriptor(
        ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The lock of a folder whose owner is gone, held; invalid when the folder is live or not one
// of ours.
FileDescriptor lockOfLeftFolder(int parent, const QByteArray &name, FileDescriptor *folder,
                                struct stat *folderStatus)
{
    struct stat parentStatus
    {
    };
    *folder = openFolder(parent, name);
    // A file system mounted on the folder itself is no folder a process of ours left.
    if (!folder->valid() || ::fstat(folder->get(), folderStatus) != 0
        || !isOurPrivateFolder(*folderStatus) || ::fstat(parent, &parentStatus) != 0
        || parentStatus.st_dev != folderStatus->st_dev)
        return FileDescriptor();
    FileDescriptor lock(::openat(folder->get(), lockName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat lockStatus
    {
    };
    if (!lock.valid() || ::fstat(lock.get(), &lockStatus) != 0 || !S_ISREG(lockStatus.st_mode)
        || lockStatus.st_uid != ::geteuid() || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
        return FileDescriptor();
    return lock;
}

std::function<void(const QString &)> &checkedHook()
{
    static std::function<void(const QString &)> hook;
    return hook;
}

// The mount a folder entry lies on, where the kernel tells it: a bind mount of the same file
// system has the same device number.
std::optional<quint64> mountId(int folder, const char *name)
{
#ifdef STATX_MNT_ID
    struct statx status
    {
    };
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name ? 0 : AT_EMPTY_PATH);
    if (::statx(folder, name, flags, STATX_MNT_ID, &status) == 0
        && (status.stx_mask & STATX_MNT_ID))
        return quint64(status.stx_mnt_id);
#else
    Q_UNUSED(folder);
    Q_UNUSED(name);
#endif
    return std::nullopt;
}

// Deeper than any download folder; a deeper tree is left, and said.
constexpr size_t maxDepth = 64;

// Opens the folder `name` of `holder` for removal when it is the entry examined and on the same
// mount as the top; says why when it stays.
FileDescriptor folderToEmpty(int holder, const QByteArray &name, const struct stat &status,
                             const struct stat &top, std::optional<quint64> topMount,
                             const QString &shown)
{
    const std::optional<quint64> mount = mountId(holder, name.constData());
    if (status.st_dev != top.st_dev || (topMount && mount && *mount != *topMount)) {
        qCWarning(lcTemporary).noquote()
            << "left" << shown << "and what lies below it: another file system is mounted there";
        return FileDescriptor();
    }
    FileDescriptor folder = openFolder(holder, name);
    struct stat opened
    {
    };
    if (!folder.valid() || ::fstat(folder.get(), &opened) != 0 || opened.st_dev != status.st_dev
        || opened.st_ino != status.st_ino)
        return FileDescriptor();
    return folder;
}

// Removes everything in the open folder through handles only, one level at a time without
// recursion, and never on another file system: a mount point stays with what lies below it.
// True when the folder was emptied.
bool removeContents(int top, const QString &shown)
{
    struct stat topStatus
    {
    };
    FileDescriptor topCopy(::fcntl(top, F_DUPFD_CLOEXEC, 0));
    FolderDescent descent;
    if (!topCopy.valid() || ::fstat(top, &topStatus) != 0 || !descent.enter(std::move(topCopy), {}))
        return false;
    const std::optional<quint64> topMount = mountId(top, "");
    bool whole = true;
    const auto left = [&whole](FileDescriptor, const QByteArray &path, int holder) {
        const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
        if (holder >= 0 && ::unlinkat(holder, name.constData(), AT_REMOVEDIR) != 0)
            whole = false;
    };
    while (const std::optional<FolderDescent::Entry> entry = descent.next(left)) {
        const int holder = entry->folder;
        const QByteArray &name = entry->name;
        struct stat status
        {
        };
        if (::fstatat(holder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            whole = whole && errno == ENOENT;
            continue;
        }
        if (!S_ISDIR(status.st_mode)) {
            if (::unlinkat(holder, name.constData(), 0) != 0 && errno != ENOENT)
                whole = false;
            continue;
        }
        const QString below = shown + QLatin1Char('/') + QFile::decodeName(entry->path);
        if (descent.depth() >= maxDepth) {
            qCWarning(lcTemporary).noquote() << "left" << below << ": folders nested too deep";
            whole = false;
            continue;
        }
        FileDescriptor folder = folderToEmpty(holder, name, status, topStatus, topMount, below);
        if (!folder.valid() || !descent.enter(std::move(folder), entry->path))
            whole = false;
    }
    return whole;
}

// Still the folder that was checked: the name may not lead elsewhere now.
bool isSameFolder(int parent, const QByteArray &name, const struct stat &checked)
{
    struct stat now
    {
    };
    return ::fstatat(parent, name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0
        && now.st_dev == checked.st_dev && now.st_ino == checked.st_ino;
}
} // namespace

QString PrivateTemporaryFolders::nameTemplate()
{
    return QStringLiteral("tessaly-XXXXXX");
}

bool PrivateTemporaryFolders::hold(const QString &folder)
{
    const FileDescriptor handle = openFolder(AT_FDCWD, QFile::encodeName(folder));
    struct stat status
    {
    };
    if (!handle.valid() || ::fstat(handle.get(), &status) != 0 || !isOurPrivateFolder(status)) {
        qCWarning(lcTemporary) << folder << "is not a private folder: it is not locked";
        return false;
    }
    // Locked before it gets the name others look for, so no one finds it unlocked.
    const int lock = ::openat(handle.get(), lockInTheMaking,
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0
        || ::renameat(handle.get(), lockInTheMaking, handle.get(), lockName) != 0) {
        qCWarning(lcTemporary) << "cannot lock the private folder" << folder << ":"
                               << std::strerror(errno);
        if (lock >= 0)
            ::close(lock);
        return false;
    }
    // Left open on purpose: the lock lasts as long as the process.
    return true;
}

void PrivateTemporaryFolders::setCheckedHook(std::function<void(const QString &)> hook)
{
    checkedHook() = std::move(hook);
}

int PrivateTemporaryFolders::removeAbandoned(const QString &parent)
{
    static const QRegularExpression ourName(QRegularExpression::anchoredPattern(
        QString(nameTemplate()).replace(QStringLiteral("XXXXXX"), QStringLiteral("[^/]{6}"))));
    FolderChain::Options options;
    options.openFlags = O_RDONLY;
    QString why;
    const FileDescriptor parentFolder = std::move(FolderChain::walk(parent, options, &why).folder);
    if (!parentFolder.valid()) {
        if (errno != ENOENT)
            qCWarning(lcTemporary).noquote() << "cannot look for left temporary folders:" << why;
        return 0;
    }
    const std::optional<QList<QByteArray>> names = FolderHandle::entryNames(parentFolder.get());
    int removed = 0;
    for (const QByteArray &encoded : names.value_or(QList<QByteArray>())) {
        const QString name = QFile::decodeName(encoded);
        if (!ourName.match(name).hasMatch())
            continue;
        struct stat status
        {
        };
        FileDescriptor folder;
        const FileDescriptor lock = lockOfLeftFolder(parentFolder.get(), encoded, &folder, &status);
        if (!lock.valid() || !isSameFolder(parentFolder.get(), encoded, status))
            continue;
        if (const auto &hook = checkedHook())
            hook(name);
        const QString path = parent + QLatin1Char('/') + name;
        // Only through the handle that was checked: whatever the name leads to by now is not
        // touched. The folder itself goes by name only while it is still the one checked, and
        // a live folder is never empty (its lock), so it never goes.
        if (!removeContents(folder.get(), path))
            continue;
        if (!isSameFolder(parentFolder.get(), encoded, status))
            qCWarning(lcTemporary).noquote()
                << "left the emptied temporary folder" << path << "in place: its name leads "
                << "to another folder now";
        else if (::unlinkat(parentFolder.get(), encoded.constData(), AT_REMOVEDIR) == 0)
            ++removed;
        else
            qCWarning(lcTemporary).noquote()
                << "cannot remove the left temporary folder" << path << ":" << std::strerror(errno);
    }
    return removed;
}
