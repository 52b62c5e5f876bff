/*
 * Opens the calling thread's mount table and reads any descriptor to its end in 64 KiB chunks,
 * handing each chunk on as it comes. When the open or a read fails, or the bytes pass the bound,
 * the caller gets the reason as text.
 */
#include "platform/MountTableStream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}
} // namespace

FileDescriptor MountTableStream::openThreadTable(QString *error)
{
    FileDescriptor table(::open("/proc/thread-self/mountinfo", O_RDONLY | O_CLOEXEC));
    if (!table.valid())
        *error = QStringLiteral("the mount table cannot be opened: %1").arg(errorText(errno));
    return table;
}

QString MountTableStream::read(int fd, qint64 maxBytes, const Feed &feed)
{
    qint64 total = 0;
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        // An interrupted read is retried, not taken for a failure.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return QStringLiteral("the mount table cannot be read: %1").arg(errorText(errno));
        if (got == 0)
            return QString();
        total += got;
        // The bound is checked before feeding: with maxBytes 100 and two 64-byte chunks, the
        // second is never fed.
        if (total > maxBytes)
            return QStringLiteral("the mount table is longer than %1 bytes").arg(maxBytes);
        feed(chunk, got);
    }
}
