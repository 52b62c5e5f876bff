/*
 * Opens the files a caller names with the caller's file-system identity held only for the open
 * call itself, then checks and reads through the descriptor it got. Each method refuses what it
 * cannot handle first, opens inside a block whose FileSystemIdentity is given up at the closing
 * brace, and keeps errno from inside that block.
 */
#include "helper/CallerFileAccess.h"

#include "platform/FileDescriptor.h"
#include "platform/SafeFileMove.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace {
QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}
} // namespace

// The user is looked up once here and reused for every later call.
CallerFileAccess::CallerFileAccess(uid_t uid)
    : m_user(FileSystemIdentity::lookUp(uid))
{
}

RegularFile::Contents CallerFileAccess::read(const QString &path, qint64 cap) const
{
    RegularFile::Contents refused;
    refused.status = RegularFile::Status::Unreadable;
    // Only absolute paths are accepted, so nothing resolves against the helper's own working
    // folder.
    if (!path.startsWith(QLatin1Char('/')))
        return refused;
    FileDescriptor fd;
    int openError = 0;
    {
        const FileSystemIdentity identity(m_user);
        // If the caller's identity cannot be taken on, nothing is opened at all.
        if (!identity.active())
            return refused;
        fd.reset(::open(native(path).constData(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        // errno is saved inside the block, before the identity is given up, whose own calls could
        // overwrite it.
        openError = errno;
    }
    if (!fd.valid()) {
        // Only a missing file is told apart; any other open error, such as a link at the last
        // component refused by O_NOFOLLOW, reads as Unreadable.
        refused.status
            = openError == ENOENT ? RegularFile::Status::Missing : RegularFile::Status::Unreadable;
        return refused;
    }
    return RegularFile::readOpened(fd.get(), path, cap);
}

int CallerFileAccess::openForAppend(const QString &path) const
{
    if (!path.startsWith(QLatin1Char('/'))) {
        errno = EINVAL;
        return -1;
    }
    int fd = -1;
    // EPERM is what the caller sees when the identity cannot be taken on, since no open ran to set
    // errno.
    int openError = EPERM;
    {
        const FileSystemIdentity identity(m_user);
        if (identity.active()) {
            fd = ::open(native(path).constData(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY
                            | O_CLOEXEC,
                        0644);
            openError = errno;
        }
    }
    // errno is set again after the block ends, so the caller sees the open's own error.
    errno = openError;
    return fd;
}

bool CallerFileAccess::isOwnedFolder(const QString &path, QString *why) const
{
    const auto refuse = [why](const QString &reason) {
        if (why)
            *why = reason;
        return false;
    };
    FileDescriptor fd;
    int openError = 0;
    {
        const FileSystemIdentity identity(m_user);
        if (!identity.active())
            return refuse(QStringLiteral("cannot act as uid %1").arg(m_user.uid));
        // Every component is opened without following links, with the caller's rights.
        fd.reset(SafeFileMove::openFolderNoFollow(path));
        openError = errno;
    }
    if (!fd.valid())
        return refuse(QString::fromLocal8Bit(std::strerror(openError)));
    struct stat info
    {
    };
    // The check runs on the descriptor already opened, so ownership and type are those of exactly
    // the folder that was opened, not of a path looked up again.
    if (::fstat(fd.get(), &info) != 0 || !S_ISDIR(info.st_mode))
        return refuse(QStringLiteral("not a folder"));
    if (info.st_uid != m_user.uid)
        return refuse(QStringLiteral("owned by uid %1, not by the caller").arg(info.st_uid));
    return true;
}
