/*
 * Names, marks and sweeps the temporary entries a restore leaves in a folder. A temporary name is
 * a dot, the first 100 bytes of the original name, an infix and a base-36 random number, and
 * isTemporaryName checks for that shape. The mark is an extended attribute whose namespace depends
 * on whether the process runs as root. removeFrom deletes only entries that have both the name
 * shape and the mark. removeTree takes a marked folder apart iteratively with FolderDescent,
 * working through descriptors so that no link is followed.
 */
#include "QuarantineRestoreLeftovers.h"

#include "platform/FileDescriptor.h"
#include "platform/FolderDescent.h"
#include "platform/FolderHandle.h"
#include "quarantine/QuarantineFiles.h"

#include <QList>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <optional>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

const QByteArray temporaryInfix = QByteArrayLiteral(".restore-");

// Only a process with CAP_SYS_ADMIN may set a "trusted." attribute: no user can forge it. A
// user's own run marks in her own namespace, which only she and root may write.
const char *markName()
{
    // Root marks in the trusted namespace and any other user in the user namespace. Because
    // marked() checks the same name, a sweep by root ignores marks a user set, and the reverse.
    return ::geteuid() == 0 ? "trusted.com.tessaly.restore-leftover"
                            : "user.com.tessaly.restore-leftover";
}

// The entry reached through the folder's handle, its last component not followed by the l*
// calls.
QByteArray throughHandle(int folderFd, const QByteArray &name)
{
    // Goes through the /proc/self/fd link of the open folder, so the entry is found relative to
    // that folder whatever its path is now. For example, fd 7 and name x give /proc/self/fd/7/x.
    return "/proc/self/fd/" + QByteArray::number(folderFd) + '/' + name;
}

bool marked(int folderFd, const QByteArray &name)
{
    // A size query with no buffer: any non-negative size, even zero, means the attribute exists.
    return ::lgetxattr(throughHandle(folderFd, name).constData(), markName(), nullptr, 0) >= 0;
}

} // namespace

QByteArray QuarantineRestoreLeftovers::temporaryName(const QByteArray &name)
{
    // A 64-bit number has at most 13 base-36 digits, the limit isTemporaryName enforces. For
    // example, "a.txt" gives ".a.txt.restore-" followed by up to 13 characters from 0-9a-z.
    return "." + name.left(100) + temporaryInfix
        + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
}

bool QuarantineRestoreLeftovers::isTemporaryName(const QByteArray &name)
{
    // The last occurrence is used, so a name that already contains the infix still splits at the
    // random part. With no infix the index is -1, which the check infix > 1 rejects; that check
    // also requires the dot plus at least one byte of the original name.
    const qsizetype infix = name.lastIndexOf(temporaryInfix);
    const QByteArray digits = name.mid(infix + temporaryInfix.size());
    return name.startsWith('.') && infix > 1 && !digits.isEmpty() && digits.size() <= 13
        && std::all_of(digits.cbegin(), digits.cend(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

bool QuarantineRestoreLeftovers::mark(int folderFd, const QByteArray &name)
{
    // Stores the one-byte value "1"; later checks look only at whether the attribute is present.
    return ::lsetxattr(throughHandle(folderFd, name).constData(), markName(), "1", 1, 0) == 0;
}

void QuarantineRestoreLeftovers::unmark(int folderFd, const QByteArray &name)
{
    ::lremovexattr(throughHandle(folderFd, name).constData(), markName());
}

void QuarantineRestoreLeftovers::unmarkOpened(int fd)
{
    ::fremovexattr(fd, markName());
}

void QuarantineRestoreLeftovers::removeFrom(int folderFd)
{
    // A folder that cannot be listed has nothing swept from it.
    const std::optional<QList<QByteArray>> names = FolderHandle::entryNames(folderFd);
    for (const QByteArray &name : names.value_or(QList<QByteArray>())) {
        struct stat info
        {
        };
        // An entry is checked in this order: name shape, then a stat that does not follow links,
        // then the mark; the first failure skips it.
        if (!isTemporaryName(name)
            || ::fstatat(folderFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0
            || !marked(folderFd, name))
            continue;
        // A second name of a marked file was made by someone else: neither name goes.
        if (S_ISDIR(info.st_mode))
            removeTree(folderFd, name, info.st_dev, info.st_ino);
        else if (info.st_nlink == 1)
            ::unlinkat(folderFd, name.constData(), 0);
    }
}

bool QuarantineRestoreLeftovers::removeTree(int parentFd, const QByteArray &name, dev_t device,
                                            ino_t inode)
{
    // Once any removal fails, ok stays false, but the walk goes on so as much as possible is
    // removed.
    bool ok = true;
    FolderDescent descent;
    const auto enter = [&](int holder, const QByteArray &entry, const QByteArray &path) {
        FileDescriptor folder(
            ::openat(holder, entry.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info
        {
        };
        if (!folder.valid() || ::fstat(folder.get(), &info) != 0
            || (path.isEmpty() && (info.st_dev != device || info.st_ino != inode)))
            return false;
        int flags = 0;
        // The immutable flag is lifted first because entries of an immutable folder cannot be
        // unlinked. If setting the flags fails, the error is ignored and the later unlinkat
        // reports it.
        if (::ioctl(folder.get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL)) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(folder.get(), FS_IOC_SETFLAGS, &flags);
        }
        // A user's own run may have made a folder read-only for her already.
        if (::geteuid() != 0)
            ::fchmod(folder.get(), (info.st_mode & 07777) | S_IRWXU);
        return descent.enter(std::move(folder), path);
    };
    // Called by descent.next once a folder has been emptied. A negative holder means the top
    // folder, which is removed by its name from parentFd. Any other folder is removed by the last
    // component of its path, so path "a/b" gives "b".
    const auto left = [&](FileDescriptor, const QByteArray &path, int holder) {
        const QByteArray entry = holder < 0 ? name : path.mid(path.lastIndexOf('/') + 1);
        if (::unlinkat(holder < 0 ? parentFd : holder, entry.constData(), AT_REMOVEDIR) != 0)
            ok = false;
    };
    // If the top folder cannot be opened or is not the expected one, nothing is removed.
    if (!enter(parentFd, name, {}))
        return false;
    while (const std::optional<FolderDescent::Entry> entry = descent.next(left)) {
        struct stat info
        {
        };
        // An entry that vanished or cannot be statted is skipped without touching ok.
        if (::fstatat(entry->folder, entry->name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            // enter is called before ok is tested, so a failure on one folder does not stop later
            // folders from being entered.
            ok = enter(entry->folder, entry->name, entry->path) && ok;
            continue;
        }
        // Only regular files get their immutable flag lifted; links, FIFOs and other entries are
        // unlinked as they are.
        if (S_ISREG(info.st_mode))
            QuarantineFiles::clearImmutableFlag(entry->folder, entry->name);
        ok = ::unlinkat(entry->folder, entry->name.constData(), 0) == 0 && ok;
    }
    return ok;
}
