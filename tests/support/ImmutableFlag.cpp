/*
 * Turns one inode flag on or off, in the way chattr does, through the FS_IOC_GETFLAGS and
 * FS_IOC_SETFLAGS ioctls on a file descriptor opened for the path.
 */
#include "ImmutableFlag.h"

#include <QFile>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace testsupport {
namespace {
bool setFlag(const QString &path, int flag, bool on)
{
    // O_NOFOLLOW makes open fail on a symbolic link, so a link's target is never changed.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
    int flags = 0;
    // Each step runs only if the one before succeeded; an open failure skips both ioctls.
    bool ok = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | flag) : (flags & ~flag);
    // The other flags read back are written unchanged; only the one bit is set or cleared.
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}
} // namespace

bool setImmutable(const QString &path, bool on)
{
    return setFlag(path, FS_IMMUTABLE_FL, on);
}

bool setAppendOnly(const QString &path, bool on)
{
    return setFlag(path, FS_APPEND_FL, on);
}

} // namespace testsupport
