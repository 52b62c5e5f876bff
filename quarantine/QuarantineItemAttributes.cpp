/*
 * Holds one handle on an entry about to be removed, so that its immutable flag and group are
 * changed and put back on that very entry. open must succeed first. change saves the flags, lifts
 * immutability and sets the group. restore puts the group back, then the set-id bits and the
 * capability read at open, then the flags.
 */
#include "QuarantineItemAttributes.h"

#include "quarantine/QuarantineConsole.h"
#include "quarantine/QuarantineFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

using QuarantineConsole::debugLog;
using QuarantineFiles::errnoText;

bool QuarantineItemAttributes::open(int folderFd, const QByteArray &name,
                                    const struct stat &expected)
{
    // O_NONBLOCK keeps a FIFO from blocking the open; O_PATH is the fallback for entries that
    // refuse a readable open.
    for (const int flags : {O_RDONLY | O_NONBLOCK, O_PATH}) {
        m_fd.reset(::openat(folderFd, name.constData(), flags | O_NOFOLLOW | O_CLOEXEC));
        if (m_fd.valid())
            break;
        // A link refuses O_NOFOLLOW but with O_PATH; a socket opens only with O_PATH.
        if (errno != ELOOP && errno != ENXIO && errno != EACCES)
            return false;
    }
    struct stat info
    {
    };
    // An O_PATH handle takes no ioctl and no xattr reads, so the flags and capabilities are
    // skipped for it.
    m_pathOnly = m_fd.valid() && (::fcntl(m_fd.get(), F_GETFL) & O_PATH);
    // Device, inode and kind must match what was archived; any other entry now under the name is
    // let go.
    if (!m_fd.valid() || ::fstat(m_fd.get(), &info) != 0 || info.st_dev != expected.st_dev
        || info.st_ino != expected.st_ino
        || (info.st_mode & S_IFMT) != (expected.st_mode & S_IFMT)) {
        m_fd.reset();
        return false;
    }
    m_group = info.st_gid;
    m_mode = info.st_mode;
    m_capability = regularFile() ? readCapability() : QByteArray();
    return true;
}

void QuarantineItemAttributes::change(const QString &path)
{
    if (!m_fd.valid())
        return;
    // m_flags keeps the whole flag word, so restore writes back exactly what was there.
    if (!m_pathOnly && ::ioctl(m_fd.get(), FS_IOC_GETFLAGS, &m_flags) == 0
        && (m_flags & FS_IMMUTABLE_FL)) {
        int lifted = m_flags & ~FS_IMMUTABLE_FL;
        m_flagLifted = ::ioctl(m_fd.get(), FS_IOC_SETFLAGS, &lifted) == 0;
        if (!m_flagLifted)
            debugLog(QStringLiteral("Could not lift the immutable flag of %1: %2")
                         .arg(path, errnoText(errno)));
    }
    m_groupChanged = setGroup(path, 1);
}

void QuarantineItemAttributes::restore(const QString &path)
{
    // Set-id bits and capabilities are put back only once the group is back, and only on a regular
    // file.
    if (m_groupChanged && setGroup(path, m_group) && regularFile()) {
        if ((m_mode & (S_ISUID | S_ISGID)) && ::fchmod(m_fd.get(), m_mode & 07777) != 0)
            debugLog(QStringLiteral("Could not set the mode of %1 again: %2")
                         .arg(path, errnoText(errno)));
        if (!m_capability.isEmpty()
            && ::fsetxattr(m_fd.get(), capabilityName, m_capability.constData(),
                           size_t(m_capability.size()), 0)
                != 0)
            debugLog(QStringLiteral("Could not set the capabilities of %1 again: %2")
                         .arg(path, errnoText(errno)));
    }
    if (m_flagLifted && ::ioctl(m_fd.get(), FS_IOC_SETFLAGS, &m_flags) != 0)
        debugLog(QStringLiteral("Could not set the immutable flag of %1 again: %2")
                     .arg(path, errnoText(errno)));
    // Cleared so that a second restore changes nothing.
    m_groupChanged = m_flagLifted = false;
}

QByteArray QuarantineItemAttributes::readCapability() const
{
    // A capability set is a few dozen bytes.
    QByteArray value(256, Qt::Uninitialized);
    // A value longer than 256 bytes fails the read and counts as no capability.
    const ssize_t size = ::fgetxattr(m_fd.get(), capabilityName, value.data(), value.size());
    return size > 0 ? value.left(size) : QByteArray();
}

bool QuarantineItemAttributes::setGroup(const QString &path, gid_t group)
{
    // AT_EMPTY_PATH acts on the handle itself, and uid -1 leaves the owner as it is.
    if (::fchownat(m_fd.get(), "", uid_t(-1), group, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) == 0)
        return true;
    debugLog(QStringLiteral("Could not set the group of %1: %2").arg(path, errnoText(errno)));
    return false;
}
