#pragma once

#include "platform/FileDescriptor.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <sys/stat.h>

// Whole-file reads that never hang or exhaust memory: only regular files are read (a FIFO or a
// device link in a scanned folder is refused without blocking) and only up to a size cap. A file
// refused for its size is logged, so it is never silently missed.
class RegularFile
{
public:
    // Stopped: a chunked read whose caller asked it to end before the file did.
    enum class Status { Ok, Missing, NotRegular, TooLarge, Unreadable, Stopped };

    struct Contents
    {
        Status status = Status::Unreadable;
        QByteArray data;
        bool ok() const { return status == Status::Ok; }
    };

    // Default cap for files whose contents are searched or parsed whole.
    static constexpr qint64 defaultCap = 256 * 1024 * 1024;

    static Contents read(const QString &path, qint64 cap = defaultCap);
    // Told of every file refused for its size (a scan counts them); null: nobody, and each
    // refusal is a warning of its own.
    using TooLargeObserver = void (*)(const QString &path, qint64 cap);
    static void setTooLargeObserver(TooLargeObserver observer);

    struct Opened
    {
        Status status = Status::Unreadable;
        FileDescriptor fd;
        struct stat info
        {
        };
        QString why; // names the link on the way that was not followed, when one was refused
        bool ok() const { return status == Status::Ok; }
    };
    // Opens the path for reading only when it is a regular file: the type is checked before the
    // open (a device node is never opened; it is skipped and logged) and again on the open
    // descriptor, which must be the entry that was checked. Below the root of a disk the run
    // names no link is followed; anywhere else (the program's own files, the host) a link is
    // followed only where writes follow one (FolderChain), the file's own name included.
    static Opened open(const QString &path);
    // The same for the entry `name` of an open folder, never through a link (path only names
    // it in log lines).
    static Opened openAt(int folder, const QByteArray &name, const QString &path);
    // The folder that holds the path's entry, reached as open() reaches it; invalid with errno
    // set (and why naming a refused link) when it cannot be.
    static FileDescriptor openFolderOf(const QString &path, QString *why = nullptr);
    // Removes the entry at the path (a file or a link, never a folder) through the folder that
    // holds it, reached as open() reaches it: a link on the way that the rule refuses is never
    // followed, and a folder swapped after the removal began changes nothing. False (errno set,
    // why naming a refused link) when nothing was removed.
    static bool remove(const QString &path, QString *why = nullptr);
    // open(), and outside the named disk too a link in the last component is refused.
    static Opened openWithoutLink(const QString &path);
    // The same for a descriptor the caller opened (path only names it in log lines).
    static Contents readOpened(int fd, const QString &path, qint64 cap = defaultCap);
    static Contents readOpened(const Opened &file, const QString &path, qint64 cap = defaultCap);

    // Hands the whole file to `consume` piece by piece, none longer than chunkSize, so any size
    // is read in bounded memory; Unreadable when a read fails.
    static Status readChunks(const Opened &file, qsizetype chunkSize,
                             const std::function<void(QByteArrayView)> &consume);
    // The same through the caller's buffer, whose size is the piece length: a caller reading
    // many files keeps one buffer for all of them.
    static Status readChunks(const Opened &file, QByteArray &buffer,
                             const std::function<void(QByteArrayView)> &consume);
    // The same, asking `goOn` before each read (null: always on): Stopped once it answers false.
    static Status readChunks(const Opened &file, QByteArray &buffer,
                             const std::function<void(QByteArrayView)> &consume,
                             const std::function<bool()> &goOn);

    // readOpened() into the caller's buffer, which keeps its capacity from file to file; on
    // failure the buffer's contents mean nothing.
    static Status readOpenedInto(const Opened &file, const QString &path, qint64 cap,
                                 QByteArray &buffer);

private:
    static Opened openFollowingTrustedLinks(const QString &path);
    static Status readInto(int fd, const struct stat &info, const QString &path, qint64 cap,
                           QByteArray &buffer);
    static Contents readRegular(int fd, const struct stat &info, const QString &path, qint64 cap);
};
