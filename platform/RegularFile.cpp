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

RegularFile::Opened RegularFile::open(const QString &path)
{
    Opened opened;
    const QByteArray native = path.toLocal8Bit();
    struct stat before
    {
    };
    if (::stat(native.constData(), &before) != 0) {
        opened.status = errno == ENOENT || errno == ENOTDIR ? Status::Missing : Status::Unreadable;
        return opened;
    }
    if (!S_ISREG(before.st_mode)) {
        if (S_ISCHR(before.st_mode) || S_ISBLK(before.st_mode))
            qWarning().noquote() << QStringLiteral("Skipped %1: a device node").arg(path);
        opened.status = Status::NotRegular;
        return opened;
    }
    // O_NONBLOCK and O_NOCTTY: an entry swapped for a FIFO or terminal meanwhile cannot block
    // or become the controlling terminal.
    opened.fd.reset(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!opened.fd.valid()) {
        opened.status = errno == ENOENT || errno == ENOTDIR ? Status::Missing : Status::Unreadable;
        return opened;
    }
    if (::fstat(opened.fd.get(), &opened.info) != 0) {
        opened.fd.reset();
        return opened;
    }
    if (!S_ISREG(opened.info.st_mode) || opened.info.st_dev != before.st_dev
        || opened.info.st_ino != before.st_ino) {
        opened.fd.reset();
        opened.status = Status::NotRegular;
        return opened;
    }
    opened.status = Status::Ok;
    return opened;
}

RegularFile::Contents RegularFile::read(const QString &path, qint64 cap)
{
    const Opened opened = open(path);
    if (!opened.ok())
        return failure(opened.status);
    return readOpened(opened.fd.get(), path, cap);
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
