/*
 * Opens a path for reading only when it names a regular file, and reads it whole under a size cap
 * or piece by piece. The entry's type is taken with fstatat before the open and again with fstat
 * on the new descriptor, and both must name the same inode. open() picks one of two routes:
 * openWithoutLink for paths under MachineRoot, or openFollowingTrustedLinks, which resolves each
 * link itself once FolderChain allows it. Both routes end in openAt. Opened carries the descriptor
 * and its stat into readOpened, readOpenedInto and readChunks. Cap refusals go to logTooLarge,
 * which calls the process-wide observer or else warns.
 */
#include "platform/RegularFile.h"

#include "platform/EntryFolder.h"
#include "platform/FileDescriptor.h"
#include "platform/FolderChain.h"
#include "platform/FolderHandle.h"
#include "platform/MachineRoot.h"

#include <QDebug>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Status only, with empty data.
RegularFile::Contents failure(RegularFile::Status status)
{
    RegularFile::Contents contents;
    contents.status = status;
    return contents;
}

// Atomic, so setTooLargeObserver on one thread and logTooLarge on another never race on the
// pointer.
std::atomic<RegularFile::TooLargeObserver> tooLargeObserver {nullptr};

void logTooLarge(const QString &path, qint64 cap)
{
    // During a scan its record of skipped items says it, a bounded number of times.
    if (const RegularFile::TooLargeObserver observer = tooLargeObserver.load())
        observer(path, cap);
    else
        qWarning().noquote()
            << QStringLiteral("Skipped %1: larger than %2 bytes").arg(path).arg(cap);
}
} // namespace

namespace {
// The entry checked before it was opened must be what the descriptor reads.
bool isSameRegularFile(const struct stat &before, const struct stat &opened)
{
    // Same device and inode means openat reached the entry fstatat looked at, not one swapped in
    // between.
    return S_ISREG(opened.st_mode) && opened.st_dev == before.st_dev
        && opened.st_ino == before.st_ino;
}

RegularFile::Status openFailure()
{
    // Must run right after the failing call, before errno changes; a file standing where a folder
    // is expected (ENOTDIR) counts as Missing.
    return errno == ENOENT || errno == ENOTDIR ? RegularFile::Status::Missing
                                               : RegularFile::Status::Unreadable;
}

// O_NONBLOCK and O_NOCTTY: an entry swapped for a FIFO or terminal meanwhile cannot block or
// become the controlling terminal.
constexpr int readFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// A device node is never opened: opening some has effects of its own.
bool refusedKind(const struct stat &before, const QString &path)
{
    // Folders, links, FIFOs and sockets are refused silently; only device nodes get a warning.
    if (S_ISREG(before.st_mode))
        return false;
    if (S_ISCHR(before.st_mode) || S_ISBLK(before.st_mode))
        qWarning().noquote() << QStringLiteral("Skipped %1: a device node").arg(path);
    return true;
}

RegularFile::Opened checkedOpen(const struct stat &before, int fd)
{
    RegularFile::Opened opened;
    // Takes ownership even of -1, so every failure below closes the descriptor through reset().
    opened.fd.reset(fd);
    if (!opened.fd.valid()) {
        opened.status = openFailure();
        return opened;
    }
    if (::fstat(opened.fd.get(), &opened.info) != 0) {
        // Status stays at its default, Unreadable.
        opened.fd.reset();
        return opened;
    }
    if (!isSameRegularFile(before, opened.info)) {
        opened.fd.reset();
        opened.status = RegularFile::Status::NotRegular;
        return opened;
    }
    opened.status = RegularFile::Status::Ok;
    return opened;
}
} // namespace

RegularFile::Opened RegularFile::open(const QString &path)
{
    // Below the root of the disk the run names nothing follows a link: not the file, not a
    // folder on the way to it.
    if (MachineRoot::holdsPath(path))
        return openWithoutLink(path);
    return openFollowingTrustedLinks(path);
}

RegularFile::Opened RegularFile::openFollowingTrustedLinks(const QString &path)
{
    Opened refused;
    QString current = path;
    // Each pass follows at most one link, so maxLinks links are allowed before giving up.
    for (int links = 0; links <= FolderChain::maxLinks; ++links) {
        const QByteArray name = EntryFolder::name(current);
        const FileDescriptor folder = EntryFolder::open(current, false, &refused.why);
        if (!folder.valid() || name.isEmpty()) {
            refused.status = folder.valid() ? Status::NotRegular : openFailure();
            return refused;
        }
        struct stat entry
        {
        };
        // A failed fstatat also goes to openAt, which repeats it and reports Missing or
        // Unreadable.
        if (::fstatat(folder.get(), name.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISLNK(entry.st_mode))
            return openAt(folder.get(), name, path);
        if (!FolderChain::mayFollowLink(folder.get(), entry, current, &refused.why))
            return refused;
        char target[PATH_MAX];
        const ssize_t length = ::readlinkat(folder.get(), name.constData(), target, sizeof target);
        // A length that fills the buffer may be cut short, so it is refused; readlinkat writes no
        // terminating zero, so only length bytes are used.
        if (length <= 0 || size_t(length) >= sizeof target)
            return refused;
        const QString text = QFile::decodeName(QByteArray(target, length));
        const qsizetype slash = current.lastIndexOf(QLatin1Char('/'));
        // A relative target is resolved against the link's own folder: "/a/b/link" pointing to
        // "c/f" becomes "/a/b/c/f". An absolute target replaces the path.
        current = text.startsWith(QLatin1Char('/')) || slash < 0
            ? text
            : current.left(slash) + QLatin1Char('/') + text;
    }
    refused.why = QStringLiteral("%1 leads through more than %2 links")
                      .arg(path)
                      .arg(FolderChain::maxLinks);
    return refused;
}

RegularFile::Opened RegularFile::openAt(int folder, const QByteArray &name, const QString &path)
{
    struct stat before
    {
    };
    Opened refused;
    // AT_SYMLINK_NOFOLLOW makes a link at the name show as a link, which refusedKind rejects.
    if (::fstatat(folder, name.constData(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
        refused.status = openFailure();
        return refused;
    }
    if (refusedKind(before, path)) {
        refused.status = Status::NotRegular;
        return refused;
    }
    // O_NOFOLLOW makes openat fail if a link was swapped in after the fstatat.
    return checkedOpen(before, ::openat(folder, name.constData(), readFlags | O_NOFOLLOW));
}

FileDescriptor RegularFile::openFolderOf(const QString &path, QString *why)
{
    if (!MachineRoot::holdsPath(path))
        return EntryFolder::open(path, false, why);
    const QByteArray native = path.toLocal8Bit();
    // The folder part of the path: "/x/a.txt" gives "/x", and "/a.txt" (slash at 0) is clamped to
    // "/".
    return FolderHandle::openInMachine(
        native.left(std::max<qsizetype>(native.lastIndexOf('/'), 1)));
}

bool RegularFile::remove(const QString &path, QString *why)
{
    const QByteArray name = EntryFolder::name(path);
    const FileDescriptor folder = openFolderOf(path, why);
    if (!folder.valid())
        return false;
    // No entry name to remove: reported as EISDIR.
    if (name.isEmpty()) {
        errno = EISDIR;
        return false;
    }
    // Flags 0 make unlinkat refuse a folder, and a link is removed itself, not its target.
    return ::unlinkat(folder.get(), name.constData(), 0) == 0;
}

RegularFile::Opened RegularFile::openWithoutLink(const QString &path)
{
    Opened refused;
    const QByteArray name = EntryFolder::name(path);
    const FileDescriptor folder = openFolderOf(path, &refused.why);
    if (!folder.valid() || name.isEmpty()) {
        refused.status = folder.valid() ? Status::NotRegular : openFailure();
        return refused;
    }
    return openAt(folder.get(), name, path);
}

RegularFile::Status RegularFile::readChunks(const Opened &file, qsizetype chunkSize,
                                            const std::function<void(QByteArrayView)> &consume)
{
    // A chunkSize of zero or less still gets a one-byte buffer.
    QByteArray chunk(std::max<qsizetype>(chunkSize, 1), Qt::Uninitialized);
    return readChunks(file, chunk, consume);
}

RegularFile::Status RegularFile::readChunks(const Opened &file, QByteArray &buffer,
                                            const std::function<void(QByteArrayView)> &consume)
{
    return readChunks(file, buffer, consume, nullptr);
}

RegularFile::Status RegularFile::readChunks(const Opened &file, QByteArray &buffer,
                                            const std::function<void(QByteArrayView)> &consume,
                                            const std::function<bool()> &goOn)
{
    // With an empty buffer, read would return 0 and be taken for the end of the file.
    if (buffer.isEmpty())
        buffer.resize(1);
    for (;;) {
        // Asked before every read, the first included, so a false answer stops before any byte is
        // read.
        if (goOn && !goOn())
            return Status::Stopped;
        const ssize_t got = ::read(file.fd.get(), buffer.data(), size_t(buffer.size()));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return Status::Unreadable;
        }
        if (got == 0)
            return Status::Ok;
        // The view points into the reused buffer and holds only until the next read overwrites it.
        consume(QByteArrayView(buffer.constData(), qsizetype(got)));
    }
}

void RegularFile::setTooLargeObserver(TooLargeObserver observer)
{
    tooLargeObserver = observer;
}

RegularFile::Contents RegularFile::read(const QString &path, qint64 cap)
{
    // open() already checked the type and kept the stat, so readOpened needs no new fstat.
    const Opened opened = open(path);
    if (!opened.ok())
        return failure(opened.status);
    return readOpened(opened, path, cap);
}

RegularFile::Contents RegularFile::readOpened(int fd, const QString &path, qint64 cap)
{
    struct stat info
    {
    };
    // A caller's descriptor gets only a type check; there is no earlier look to compare its
    // identity with.
    if (::fstat(fd, &info) != 0)
        return failure(Status::Unreadable);
    if (!S_ISREG(info.st_mode))
        return failure(Status::NotRegular);
    return readRegular(fd, info, path, cap);
}

RegularFile::Contents RegularFile::readOpened(const Opened &file, const QString &path, qint64 cap)
{
    return readRegular(file.fd.get(), file.info, path, cap);
}

RegularFile::Contents RegularFile::readRegular(int fd, const struct stat &info, const QString &path,
                                               qint64 cap)
{
    Contents contents;
    // Partial or over-cap bytes are never handed back.
    contents.status = readInto(fd, info, path, cap, contents.data);
    if (!contents.ok())
        contents.data.clear();
    return contents;
}

RegularFile::Status RegularFile::readOpenedInto(const Opened &file, const QString &path, qint64 cap,
                                                QByteArray &buffer)
{
    return readInto(file.fd.get(), file.info, path, cap, buffer);
}

RegularFile::Status RegularFile::readInto(int fd, const struct stat &info, const QString &path,
                                          qint64 cap, QByteArray &buffer)
{
    // A reported size over the cap is refused before any read.
    if (info.st_size > cap) {
        logTooLarge(path, cap);
        return Status::TooLarge;
    }
    // /proc and /sys report sizes that are not the content's, so read to the end within the cap:
    // into room for the reported size and one byte more, which tells the end in one read. A
    // buffer with room already keeps its memory (no new pages to fault in).
    const qint64 room = std::min<qint64>(qint64(info.st_size) + 1, cap + 1);
    // Example: st_size 10 with a 1 MiB cap gives room 11 and wanted 4096. The 4096 floor keeps a
    // /proc file that reports size 0 from being read one byte at a time.
    const qsizetype wanted = qsizetype(std::max<qint64>(room, 4096));
    // Growing would copy what the buffer held, an earlier file's bytes: they go first.
    if (wanted > buffer.capacity())
        buffer = QByteArray();
    buffer.resize(wanted);
    qint64 size = 0;
    for (;;) {
        // A full buffer doubles, but never past cap+1, the one byte that shows the file is over
        // the cap. Example: cap 5000 and 4096 bytes read resizes to 5001; a 5001st byte makes size
        // exceed the cap.
        if (size == buffer.size())
            buffer.resize(qsizetype(std::min<qint64>(size * 2, cap + 1)));
        const ssize_t got = ::read(fd, buffer.data() + size, size_t(buffer.size() - size));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return Status::Unreadable;
        }
        if (got == 0)
            break;
        // Measured before size grows, against the room this read was offered.
        const bool shortRead = got < ssize_t(buffer.size() - size);
        size += got;
        if (size > cap) {
            logTooLarge(path, cap);
            return Status::TooLarge;
        }
        // All the bytes its size promised, in fewer than asked for: the end, without one more
        // read to hear it.
        if (shortRead && info.st_size > 0 && size == qint64(info.st_size))
            break;
    }
    // Only the size shrinks; the capacity stays for the next readOpenedInto.
    buffer.truncate(qsizetype(size));
    return Status::Ok;
}
