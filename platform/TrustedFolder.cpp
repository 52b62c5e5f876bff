/*
 * Checks each folder that TrustedFolder::walk opens on its way from "/". walk hands FolderChain
 * the folder mode, read-only opening and trusted as the check, and FolderChain calls trusted on
 * every opened folder. trusted refuses a folder that is not a folder, is owned by neither root nor
 * the running user, may be written by group or others, or lies on FUSE, and puts the reason in
 * why.
 */
#include "platform/TrustedFolder.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {
// Sets the reason only when the caller asked for one, and returns false so that each refusal is a
// single return.
bool refuse(QString *why, const QString &reason)
{
    if (why)
        *why = reason;
    return false;
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Root, or the user this program runs as when that is not root.
bool trustedOwner(uid_t uid)
{
    return uid == 0 || uid == ::geteuid();
}

// made is true only for a folder the walk has just created. Its mode is set before fstat, so the
// checks below see the mode it keeps and not what the umask left.
bool trusted(int fd, const QString &path, bool made, QString *why)
{
    // mkdir leaves out what the umask holds; the mode is set whole.
    if (made && ::fchmod(fd, TrustedFolder::folderMode) != 0)
        return refuse(why,
                      QStringLiteral("cannot set the mode of %1: %2").arg(path, systemError()));
    struct stat info
    {
    };
    struct statfs fileSystem
    {
    };
    if (::fstat(fd, &info) != 0 || ::fstatfs(fd, &fileSystem) != 0)
        return refuse(why, QStringLiteral("cannot examine %1: %2").arg(path, systemError()));
    if (!S_ISDIR(info.st_mode) || !trustedOwner(info.st_uid))
        return refuse(why, QStringLiteral("%1 is not a folder of root's").arg(path));
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        return refuse(why, QStringLiteral("%1 may be written by other users").arg(path));
    if (TrustedFolder::isUserSpaceFileSystem(long(fileSystem.f_type)))
        return refuse(why,
                      QStringLiteral("%1 lies on a file system served by a user-space program "
                                     "(FUSE), which may claim any owner")
                          .arg(path));
    return true;
}
} // namespace

bool TrustedFolder::isUserSpaceFileSystem(long type)
{
    return type == userSpaceFileSystemType;
}

TrustedFolder::Walk TrustedFolder::walk(const QString &path, bool create, QString *why)
{
    FolderChain::Options options;
    options.create = create;
    options.folderMode = folderMode;
    options.openFlags = O_RDONLY;
    options.check = trusted;
    return FolderChain::walk(path, options, why);
}
