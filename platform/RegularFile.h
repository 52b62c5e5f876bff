#pragma once

#include <QByteArray>
#include <QString>

// Whole-file reads that never hang or exhaust memory: only regular files are read (a FIFO or a
// device link in a scanned folder is refused without blocking) and only up to a size cap. A file
// refused for its size is logged, so it is never silently missed.
class RegularFile
{
public:
    enum class Status { Ok, Missing, NotRegular, TooLarge, Unreadable };

    struct Contents
    {
        Status status = Status::Unreadable;
        QByteArray data;
        bool ok() const { return status == Status::Ok; }
    };

    // Default cap for files whose contents are searched or parsed whole.
    static constexpr qint64 defaultCap = 256 * 1024 * 1024;

    static Contents read(const QString &path, qint64 cap = defaultCap);
    // The same for a descriptor the caller opened (path only names it in log lines).
    static Contents readOpened(int fd, const QString &path, qint64 cap = defaultCap);
};
