/*
 * Opens the folders on a path from "/" one name at a time, each through the handle of the folder
 * before it, so no name is looked up again by its path. walk() cleans the path and calls
 * walkOnce() repeatedly: a pass either ends at the last folder or stops at a link that
 * mayFollowLink() allows, and the next pass starts again from "/" at the path rebuilt from the
 * link's target, for at most maxLinks links. mayFollowLink() weighs the link's owner, the owner
 * and write bits of the folder holding it, and whether that folder lies on a user's FUSE mount,
 * which userMountOf() tells from the kernel's mount table or from one a test put in with
 * replaceUserMounts(). Failures come back as an invalid handle with errno set and, when asked for,
 * a message in why.
 */
#include "platform/FolderChain.h"

#include "platform/MachineRoot.h"
#include "platform/TrustedFolder.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <sys/vfs.h>
#include <unistd.h>

namespace {
// Stores the reason only when the caller asked for one, and always returns false so a check can
// return it directly.
bool refuse(QString *why, const QString &reason)
{
    if (why)
        *why = reason;
    return false;
}

// Keeps errno for the caller: a message is built after the failing call.
bool refuseWithErrno(QString *why, const QString &reason, int error)
{
    refuse(why, reason);
    errno = error;
    return false;
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Null unless a test installed a table; atomic so a walk on another thread reads either the old
// pointer or the new one.
std::atomic<const UserMounts *> replacedUserMounts {nullptr};

// Root, or the user this program runs as.
bool trustedOwner(uid_t uid)
{
    return uid == 0 || uid == ::geteuid();
}

std::optional<QString> linkTarget(int holder, const QByteArray &name, const QString &path,
                                  QString *why)
{
    char buffer[PATH_MAX];
    // readlinkat adds no terminating zero, and a length that fills the buffer may be a cut-off
    // target, so that case and an empty target are refused with ENAMETOOLONG.
    const ssize_t length = ::readlinkat(holder, name.constData(), buffer, sizeof buffer);
    if (length <= 0 || size_t(length) >= sizeof buffer) {
        const int error = length < 0 ? errno : ENAMETOOLONG;
        refuseWithErrno(why,
                        QStringLiteral("cannot read the link %1: %2").arg(path, systemError(error)),
                        error);
        return std::nullopt;
    }
    return QFile::decodeName(QByteArray(buffer, length));
}

// The result of examine(): made is true only when this call created the folder, missing only when
// it is absent and create is off.
struct Entry
{
    struct stat status
    {
    };
    bool made = false;
    bool missing = false;
};

// The entry's status without following it; a missing folder is made when create is set.
bool examine(int folder, const QByteArray &name, const FolderChain::Options &options,
             const QString &path, Entry *entry, QString *why)
{
    // AT_SYMLINK_NOFOLLOW reports a link as a link, so walkOnce judges it instead of the kernel
    // following it.
    if (::fstatat(folder, name.constData(), &entry->status, AT_SYMLINK_NOFOLLOW) == 0)
        return true;
    const int error = errno;
    if (error != ENOENT)
        return refuseWithErrno(
            why, QStringLiteral("cannot examine %1: %2").arg(path, systemError(error)), error);
    if (!options.create) {
        entry->missing = true;
        return refuseWithErrno(why, QStringLiteral("%1 does not exist").arg(path), error);
    }
    // EEXIST means something appeared under the name between the two calls; made stays false and
    // the second fstatat looks at whatever is there now, which walkOnce still tests as a link or a
    // folder.
    if (::mkdirat(folder, name.constData(), options.folderMode) == 0)
        entry->made = true;
    else if (errno != EEXIST)
        return refuseWithErrno(
            why, QStringLiteral("cannot make the folder %1: %2").arg(path, systemError(errno)),
            errno);
    if (::fstatat(folder, name.constData(), &entry->status, AT_SYMLINK_NOFOLLOW) != 0)
        return refuseWithErrno(
            why, QStringLiteral("cannot examine %1: %2").arg(path, systemError(errno)), errno);
    return true;
}

bool checked(int folder, const QString &path, bool made, const FolderChain::Options &options,
             QString *why)
{
    // With no check set every folder passes; a refusal sets errno to EACCES, since the check
    // itself only fills why.
    if (!options.check || options.check(folder, path, made, why))
        return true;
    errno = EACCES;
    return false;
}

// One walk from "/" over the cleaned absolute path target. At a link that may be followed it
// stops and sets redirected to the path the rest continues at.
FolderChain::Walk walkOnce(const QString &target, const FolderChain::Options &options,
                           QString *redirected, QString *why)
{
    FolderChain::Walk result;
    // O_NOFOLLOW with O_DIRECTORY makes an open fail on a link swapped in after examine() looked,
    // instead of following it.
    const int flags = options.openFlags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    FileDescriptor folder(::open("/", flags));
    if (!folder.valid()) {
        refuseWithErrno(why, QStringLiteral("cannot open /: %1").arg(systemError(errno)), errno);
        return result;
    }
    if (!checked(folder.get(), QStringLiteral("/"), false, options, why))
        return result;
    QString walked;
    // The target is already cleaned, so no "." or ".." is left; for "/" the list is empty, the
    // loop never runs and the result is "/" itself.
    const QStringList names = target.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString here = walked + QLatin1Char('/') + names.at(i);
        const QByteArray name = QFile::encodeName(names.at(i));
        Entry entry;
        if (!examine(folder.get(), name, options, here, &entry, why)) {
            // Lets the caller tell a folder that does not exist from one that was refused.
            result.missing = entry.missing;
            return result;
        }
        if (S_ISLNK(entry.status.st_mode)) {
            if (!FolderChain::mayFollowLink(folder.get(), entry.status, here, why)) {
                errno = ELOOP;
                return result;
            }
            // Whoever made the disk being scanned made its links, root's included.
            if (MachineRoot::holdsPath(here)) {
                refuseWithErrno(why,
                                QStringLiteral("%1 is a link on the disk being scanned: it is not "
                                               "followed")
                                    .arg(here),
                                ELOOP);
                return result;
            }
            const std::optional<QString> link = linkTarget(folder.get(), name, here, why);
            if (!link)
                return result;
            // The walked part holds no link, so ".." in the target is resolved by its text.
            const QString base = link->startsWith(QLatin1Char('/')) ? QString() : walked;
            *redirected = QDir::cleanPath(base + QLatin1Char('/') + *link + QLatin1Char('/')
                                          + names.mid(i + 1).join(QLatin1Char('/')));
            // The handle stays invalid and walk() starts again: a link /a/b to "../x" on /a/b/c
            // gives "/a/../x/c", cleaned to "/x/c"; a target "/y" gives "/y/c".
            return result;
        }
        // A file, socket or device on the way stops the walk with ENOTDIR.
        if (!S_ISDIR(entry.status.st_mode)) {
            refuseWithErrno(why, QStringLiteral("%1 is not a folder").arg(here), ENOTDIR);
            return result;
        }
        // Opened through the parent's handle by the very name examined; a link put there meanwhile
        // makes the open fail.
        FileDescriptor next(::openat(folder.get(), name.constData(), flags));
        if (!next.valid()) {
            refuseWithErrno(
                why, QStringLiteral("cannot open the folder %1: %2").arg(here, systemError(errno)),
                errno);
            return result;
        }
        if (!checked(next.get(), here, entry.made, options, why))
            return result;
        // The move closes the parent's handle, so a walk holds one folder handle at a time besides
        // the one being opened.
        folder = std::move(next);
        walked = here;
    }
    result.folder = std::move(folder);
    result.path = walked.isEmpty() ? QStringLiteral("/") : walked;
    return result;
}
} // namespace

// Refuses in this order: a folder on another user's FUSE mount, a link not owned by root or this
// user, a folder others may write.
bool FolderChain::mayFollowLink(int holder, const struct stat &link, const QString &path,
                                QString *why)
{
    struct stat folder
    {
    };
    if (::fstat(holder, &folder) != 0)
        return refuse(
            why,
            QStringLiteral("cannot examine the folder of %1: %2").arg(path, systemError(errno)));
    // Owners on a user's mount are whatever its server says: only its own user takes them.
    const std::optional<uid_t> mountedBy = FolderChain::userMountOf(holder, folder);
    // Root never follows a link on a FUSE mount, and a plain user only on a mount it made;
    // uid_t(-1), for an unknown mounter, matches no running user and is always refused.
    if (mountedBy && (::geteuid() == 0 || *mountedBy != ::geteuid()))
        return refuse(why,
                      QStringLiteral("%1 is a link on a file system a user mounted (FUSE), which "
                                     "may claim any owner: it is not followed")
                          .arg(path));
    if (!trustedOwner(link.st_uid)) {
        const QString whose = ::geteuid() == 0
            ? QStringLiteral("root's")
            : QStringLiteral("root's nor uid %1's").arg(::geteuid());
        return refuse(why,
                      QStringLiteral("%1 is a link of uid %2, not %3: it is not followed")
                          .arg(path)
                          .arg(link.st_uid)
                          .arg(whose));
    }
    // Who placed the link counts, not only who owns it: a sticky folder keeps others from
    // removing what lies in it, not from adding links of their own there.
    if (!trustedOwner(folder.st_uid) || (folder.st_mode & (S_IWGRP | S_IWOTH)))
        return refuse(why,
                      QStringLiteral("%1 is a link in a folder other users may write: it is not "
                                     "followed")
                          .arg(path));
    // Reached only when the mount, the link's owner and the holding folder all passed.
    return true;
}

// The mount table is read only for a FUSE file system, so a walk over other file systems costs
// nothing more.
std::optional<uid_t> FolderChain::userMountOf(int folder, const struct stat &status)
{
    // A test's table is asked for every file system type, skipping fstatfs and the kernel's table.
    if (const UserMounts *table = replacedUserMounts.load()) {
        const UserMounts::Mount *mount = table->onDevice(status.st_dev);
        return mount ? std::optional<uid_t>(mount->mountedBy) : std::nullopt;
    }
    struct statfs fileSystem
    {
    };
    if (::fstatfs(folder, &fileSystem) != 0)
        return uid_t(-1); // unknown: trusted no more than a user's
    if (!TrustedFolder::isUserSpaceFileSystem(long(fileSystem.f_type)))
        return std::nullopt;
    // The kernel's mount table is read afresh on each call that reaches a FUSE file system.
    const UserMounts mounts = UserMounts::current();
    if (!mounts.error().isEmpty())
        return uid_t(-1); // a table not read whole cannot vouch for anyone
    const UserMounts::Mount *mount = mounts.onDevice(status.st_dev);
    return mount ? std::optional<uid_t>(mount->mountedBy) : std::nullopt;
}

void FolderChain::replaceUserMounts(const UserMounts *table)
{
    // The pointer is only stored; the caller keeps the table alive and clears it with null.
    replacedUserMounts = table;
}

FolderChain::Walk FolderChain::walk(const QString &path, const Options &options, QString *why)
{
    // Refused with EINVAL because every pass of walkOnce starts from "/".
    if (!path.startsWith(QLatin1Char('/'))) {
        refuseWithErrno(why, QStringLiteral("%1 is not an absolute path").arg(path), EINVAL);
        return Walk();
    }
    // cleanPath drops "." and doubled slashes and resolves ".." by text: "/a/./b/../c" becomes
    // "/a/c".
    QString target = QDir::cleanPath(path);
    // Passes 0 through maxLinks allow maxLinks redirections; a pass after the 40th that still
    // meets a link ends in ELOOP.
    for (int links = 0; links <= maxLinks; ++links) {
        QString redirected;
        Walk result = walkOnce(target, options, &redirected, why);
        // Empty when the walk reached its last folder or was refused; either way result holds the
        // outcome.
        if (redirected.isEmpty())
            return result;
        target = redirected;
    }
    refuseWithErrno(
        why, QStringLiteral("%1 leads through more than %2 links").arg(path).arg(maxLinks), ELOOP);
    return Walk();
}

int FolderChain::open(const QString &path, bool create, QString *why)
{
    Options options;
    options.create = create;
    // The caller owns the descriptor and closes it; a refused walk yields -1 with errno from the
    // walk.
    return walk(path, options, why).folder.release();
}
