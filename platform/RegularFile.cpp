#include "platform/RegularFile.h"

#include "platform/FileDescriptor.h"

#include <QDebug>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
RegularFile::Contents failure(RegularFile::Status status)
{
    RegularFile::Contents contents;
    contents.status = status;
    return contents;
}

void logTooLarge(const QString &path, qint64 cap)
{
    qWarning().noquote() << QStringLiteral("Skipped %1: larger than %2 bytes").arg(path).arg(cap);
}
} // namespace

RegularFile::Contents RegularFile::read(const QString &path, qint64 cap)
{
    const QByteArray native = path.toLocal8Bit();
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    FileDescriptor fd(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0)
        return failure(errno == ENOENT || errno == ENOTDIR ? Status::Missing : Status::Unreadable);
    return readOpened(fd.get(), path, cap);
}

RegularFile::Contents RegularFile::readOpened(int fd, const QString &path, qint64 cap)
{
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0)
        return failure(Status::Unreadable);
    if (!S_ISREG(info.st_mode))
        return failure(Status::NotRegular);
    if (info.st_size > cap) {
        logTooLarge(path, cap);
        return failure(Status::TooLarge);
    }

    // /proc and /sys report sizes that are not the content's, so read to the end within the cap.
    Contents contents;
    contents.data.reserve(static_cast<qsizetype>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return failure(Status::Unreadable);
        }
        if (got == 0)
            break;
        if (contents.data.size() + got > cap) {
            logTooLarge(path, cap);
            return failure(Status::TooLarge);
        }
        contents.data.append(buffer, got);
    }
    contents.status = Status::Ok;
    return contents;
}
