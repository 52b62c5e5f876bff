#include "QuarantineZipUnpacker.h"

#include "platform/FileDescriptor.h"
#include "platform/FolderHandle.h"
#include "platform/SafeFileMove.h"
#include "quarantine/QuarantineInterruption.h"
#include "quarantine/QuarantineZipEntryStream.h"
#include "quarantine/QuarantineZipFormat.h"
#include "quarantine/QuarantineZipReader.h"

#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <memory>
#include <optional>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

using namespace QuarantineZipFormat;

namespace {

using Entry = QuarantineZipEntry;
using ZipReader = QuarantineZipReader;
using EntryStream = QuarantineZipEntryStream;
using ItemApply = QuarantineZipArchive::ItemFinish::Apply;

QString errnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// Opens the folders of components below rootFd, never through a link; with `make`, missing
// folders are created (anything else in the way, a link included, refuses).
FileDescriptor openFolders(int rootFd, const QList<QByteArray> &components, QString *error,
                           bool make = true)
{
    FileDescriptor current(::fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
    for (const QByteArray &part : components) {
        const int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        FileDescriptor next(::openat(current.get(), part.constData(), flags));
        if (!next.valid() && !make) {
            setError(error,
                     QStringLiteral("could not open %1: %2")
                         .arg(QString::fromLocal8Bit(part), errnoText(errno)));
            return FileDescriptor();
        }
        if (!next.valid()) {
            struct stat info
            {
            };
            const bool exists
                = ::fstatat(current.get(), part.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0;
            if (exists) {
                setError(error,
                         QStringLiteral("%1 is in the way of a folder")
                             .arg(QString::fromLocal8Bit(part)));
                return FileDescriptor();
            }
            if (::mkdirat(current.get(), part.constData(), 0700) != 0 && errno != EEXIST) {
                setError(error,
                         QStringLiteral("could not create %1: %2")
                             .arg(QString::fromLocal8Bit(part), errnoText(errno)));
                return FileDescriptor();
            }
            next = FileDescriptor(::openat(current.get(), part.constData(), flags));
            if (!next.valid()) {
                setError(error,
                         QStringLiteral("could not open %1: %2")
                             .arg(QString::fromLocal8Bit(part), errnoText(errno)));
                return FileDescriptor();
            }
        }
        current = std::move(next);
    }
    return current;
}

// Restoring replaces nothing: what stood at the item's path was moved aside before, so anything
// in the way now is someone else's.
QString notPutInPlaceText(const QString &what, int code)
{
    if (code == EEXIST)
        return QStringLiteral("%1 is already there and is not replaced").arg(what);
    return QStringLiteral("could not put %1 in place: %2").arg(what, errnoText(code));
}

const QByteArray temporaryInfix = QByteArrayLiteral(".restore-");

QByteArray temporaryName(const QByteArray &name)
{
    return "." + name.left(100) + temporaryInfix
        + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
}

// A name temporaryName() makes: ".<name>.restore-" and up to 13 base-36 digits.
bool isTemporaryName(const QByteArray &name)
{
    const qsizetype infix = name.lastIndexOf(temporaryInfix);
    const QByteArray digits = name.mid(infix + temporaryInfix.size());
    return name.startsWith('.') && infix > 1 && !digits.isEmpty() && digits.size() <= 13
        && std::all_of(digits.cbegin(), digits.cend(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

// What a restore that was killed left in a folder it restores to: entries under its temporary
// names that are still this user's (a file is given its owner only once written whole). A
// user's own file of such a name is not ours and stays.
void removeLeftovers(int folderFd)
{
    const std::optional<QList<QByteArray>> names = FolderHandle::entryNames(folderFd);
    for (const QByteArray &name : names.value_or(QList<QByteArray>())) {
        struct stat info
        {
        };
        if (isTemporaryName(name)
            && ::fstatat(folderFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0
            && !S_ISDIR(info.st_mode) && info.st_uid == ::geteuid())
            ::unlinkat(folderFd, name.constData(), 0);
    }
}

// Owners are given back only when we may; otherwise the running user keeps them. A null name
// means the descriptor itself.
void applyOwner(int fd, const char *name, const Entry &entry)
{
    if (!entry.hasOwner || ::geteuid() != 0)
        return;
    if (name)
        ::fchownat(fd, name, entry.uid, entry.gid, AT_SYMLINK_NOFOLLOW);
    else
        ::fchown(fd, entry.uid, entry.gid);
}

// Extended attributes first, then times, then the immutable flag, which forbids both.
void applyExtras(int fd, const Entry &entry)
{
    for (const auto &[name, value] : entry.extras.xattrs)
        ::fsetxattr(fd, name.constData(), value.constData(), size_t(value.size()), 0);
}

void applyImmutable(int fd, const Entry &entry)
{
    int flags = 0;
    if (entry.extras.immutable && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags |= FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
}

void applyTimes(int fd, const char *name, const Entry &entry)
{
    const struct timespec times[2] = {{entry.modified, 0}, {entry.modified, 0}};
    ::utimensat(fd, name, times, AT_SYMLINK_NOFOLLOW);
}

// Where a restored file's bytes come from: read gives a count (0 at the end, less on failure),
// close says whether everything read was sound.
struct DataSource
{
    std::function<int(char *, unsigned)> read;
    std::function<bool()> close;
    std::function<bool()> longer = [] { return false; };
};

DataSource currentEntryData(const ZipReader &reader, const Entry &entry)
{
    auto stream = std::make_shared<EntryStream>(reader, entry);
    return {[stream](char *buffer, unsigned size) { return stream->read(buffer, size); },
            [stream] { return stream->close(); }, [stream] { return stream->longer(); }};
}

DataSource fileData(int fd)
{
    return {[fd](char *buffer, unsigned size) {
                for (;;) {
                    const ssize_t count = ::read(fd, buffer, size);
                    if (count >= 0 || errno != EINTR)
                        return int(count);
                }
            },
            [] { return true; }};
}

bool isZeros(const QByteArray &buffer)
{
    static const QByteArray zeros(chunkSize, '\0');
    return buffer.size() == zeros.size()
        && std::memcmp(buffer.constData(), zeros.constData(), size_t(zeros.size())) == 0;
}

// A file being restored: without a name until it is whole, so a kill leaves nothing of it;
// where the file system cannot make such a file, under a temporary name of its own.
struct NewFile
{
    FileDescriptor fd;
    QByteArray temporary;
};

NewFile createFile(int folderFd, const QByteArray &name)
{
    FileDescriptor unnamed(::openat(folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (unnamed.valid())
        return {std::move(unnamed), {}};
    QByteArray temporary = temporaryName(name);
    FileDescriptor named(::openat(folderFd, temporary.constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    return {std::move(named), std::move(temporary)};
}

// Gives the written file its name, never over another entry: one step for a file without a
// name (through its handle, or its /proc name where the handle alone is not allowed).
bool nameFile(const NewFile &file, int folderFd, const QByteArray &name)
{
    if (!file.temporary.isEmpty())
        return ::renameat2(folderFd, file.temporary.constData(), folderFd, name.constData(),
                           RENAME_NOREPLACE)
            == 0;
    if (::linkat(file.fd.get(), "", folderFd, name.constData(), AT_EMPTY_PATH) == 0)
        return true;
    if (errno != ENOENT && errno != EPERM)
        return false;
    const QByteArray own = "/proc/self/fd/" + QByteArray::number(file.fd.get());
    return ::linkat(AT_FDCWD, own.constData(), folderFd, name.constData(), AT_SYMLINK_FOLLOW) == 0;
}

bool writeFileEntry(const DataSource &source, int folderFd, const Entry &entry, QString *error,
                    const ItemApply *item = nullptr)
{
    const QByteArray &name = entry.components.last();
    const NewFile file = createFile(folderFd, name);
    const FileDescriptor &out = file.fd;
    if (!out.valid()) {
        setError(error,
                 QStringLiteral("could not create %1: %2")
                     .arg(QString::fromLocal8Bit(entry.name), errnoText(errno)));
        return false;
    }
    bool ok = true;
    QByteArray buffer(chunkSize, Qt::Uninitialized);
    int count = 0;
    qint64 total = 0;
    bool interrupted = false;
    bool endsInHole = false;
    while (ok && (count = source.read(buffer.data(), unsigned(buffer.size()))) > 0) {
        if (QuarantineInterruption::stopRequested()) {
            interrupted = true;
            ok = false;
            break;
        }
        total += count;
        // Runs of zeros become holes, as they most likely were: a sparse file stays sparse.
        endsInHole = count == chunkSize && isZeros(buffer);
        if (endsInHole) {
            ok = ::lseek(out.get(), count, SEEK_CUR) >= 0;
            continue;
        }
        const char *data = buffer.constData();
        qsizetype left = count;
        while (left > 0) {
            const ssize_t written = ::write(out.get(), data, size_t(left));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                ok = false;
                break;
            }
            data += written;
            left -= written;
        }
    }
    if (count < 0)
        ok = false;
    if (!source.close())
        ok = false;
    // Only a hole at the end leaves the new file shorter than what was read.
    if (ok && endsInHole && ::ftruncate(out.get(), off_t(total)) != 0)
        ok = false;
    if (ok) {
        // The owner before the mode: a change of owner clears set-user-ID and set-group-ID.
        applyOwner(out.get(), nullptr, entry);
        ::fchmod(out.get(), entry.mode);
        applyExtras(out.get(), entry);
        const struct timespec times[2] = {{entry.modified, 0}, {entry.modified, 0}};
        ::futimens(out.get(), times);
    }
    if (ok && nameFile(file, folderFd, name)) {
        // An immutable file could not be named: the flags come last, on the handle written.
        if (item)
            (*item)(out.get(), nullptr);
        applyImmutable(out.get(), entry);
        return true;
    }
    const int saved = errno;
    if (!file.temporary.isEmpty())
        ::unlinkat(folderFd, file.temporary.constData(), 0);
    setError(error,
             interrupted ? QuarantineInterruption::stoppedText()
                 : ok    ? notPutInPlaceText(QString::fromLocal8Bit(entry.name), saved)
                         : QuarantineZipReader::damagedEntryText(entry, source.longer()));
    return false;
}

// Renames the entry made under a temporary name to its own name, never over another entry; the
// temporary name is gone either way.
bool putInPlace(int folderFd, const QByteArray &temporary, const QByteArray &name,
                const QString &what, QString *error)
{
    const bool renamed
        = ::renameat2(folderFd, temporary.constData(), folderFd, name.constData(), RENAME_NOREPLACE)
        == 0;
    if (!renamed)
        setError(error, notPutInPlaceText(what, errno));
    ::unlinkat(folderFd, temporary.constData(), 0);
    return renamed;
}

// A hard link to the file an earlier entry restored; where the system refuses the link (an
// immutable file, too many links) the file's bytes are copied instead.
bool writeHardLinkEntry(int rootFd, int folderFd, const Entry &entry, QString *error)
{
    QList<QByteArray> parents = entry.hardLinkComponents;
    const QByteArray holderName = parents.takeLast();
    FileDescriptor holderFolder = openFolders(rootFd, parents, error, false);
    if (!holderFolder.valid())
        return false;
    const QByteArray &name = entry.components.last();
    const QByteArray temporary = temporaryName(name);
    struct stat holder
    {
    };
    if (::fstatat(holderFolder.get(), holderName.constData(), &holder, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISREG(holder.st_mode)
        && ::linkat(holderFolder.get(), holderName.constData(), folderFd, temporary.constData(), 0)
            == 0) {
        return putInPlace(folderFd, temporary, name, QString::fromLocal8Bit(entry.name), error);
    }
    FileDescriptor data(::openat(holderFolder.get(), holderName.constData(),
                                 O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!data.valid() || ::fstat(data.get(), &holder) != 0 || !S_ISREG(holder.st_mode)) {
        setError(error,
                 QStringLiteral("could not open %1 to restore its hard link %2")
                     .arg(QString::fromLocal8Bit(entry.extras.hardLinkOf),
                          QString::fromLocal8Bit(entry.name)));
        return false;
    }
    return writeFileEntry(fileData(data.get()), folderFd, entry, error);
}

bool writeLinkEntry(int folderFd, const Entry &entry, QString *error,
                    const ItemApply *item = nullptr)
{
    const QByteArray &name = entry.components.last();
    const QByteArray temporary = temporaryName(name);
    if (::symlinkat(entry.linkTarget.constData(), folderFd, temporary.constData()) != 0) {
        setError(error,
                 QStringLiteral("could not create the link %1: %2")
                     .arg(QString::fromLocal8Bit(entry.name), errnoText(errno)));
        return false;
    }
    applyOwner(folderFd, temporary.constData(), entry);
    applyTimes(folderFd, temporary.constData(), entry);
    if (item)
        (*item)(folderFd, temporary.constData());
    return putInPlace(folderFd, temporary, name,
                      QStringLiteral("the link ") + QString::fromLocal8Bit(entry.name), error);
}

// The FIFO is set up through a handle of its own: a name swapped for a link meanwhile is
// never followed.
bool writeFifoEntry(int folderFd, const Entry &entry, QString *error,
                    const ItemApply *item = nullptr)
{
    const QByteArray &name = entry.components.last();
    const QByteArray temporary = temporaryName(name);
    if (::mkfifoat(folderFd, temporary.constData(), 0600) != 0) {
        setError(error,
                 QStringLiteral("could not create the FIFO %1: %2")
                     .arg(QString::fromLocal8Bit(entry.name), errnoText(errno)));
        return false;
    }
    FileDescriptor fifo(
        ::openat(folderFd, temporary.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat info
    {
    };
    if (!fifo.valid() || ::fstat(fifo.get(), &info) != 0 || !S_ISFIFO(info.st_mode)) {
        setError(error,
                 QStringLiteral("could not open the FIFO %1: %2")
                     .arg(QString::fromLocal8Bit(entry.name), errnoText(errno)));
        ::unlinkat(folderFd, temporary.constData(), 0);
        return false;
    }
    applyOwner(fifo.get(), nullptr, entry);
    ::fchmod(fifo.get(), entry.mode);
    const struct timespec times[2] = {{entry.modified, 0}, {entry.modified, 0}};
    ::futimens(fifo.get(), times);
    if (item)
        (*item)(fifo.get(), nullptr);
    return putInPlace(folderFd, temporary, name,
                      QStringLiteral("the FIFO ") + QString::fromLocal8Bit(entry.name), error);
}

// A folder's own entry, set through its handle once everything in it is written: the owner
// before the mode (a change of owner clears set-ID bits), then extended attributes, times and
// last the immutable flag, which forbids the others.
void finishFolder(int folderFd, const Entry &entry)
{
    FileDescriptor folder(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
        return;
    applyOwner(folder.get(), nullptr, entry);
    ::fchmod(folder.get(), entry.mode);
    applyExtras(folder.get(), entry);
    const struct timespec times[2] = {{entry.modified, 0}, {entry.modified, 0}};
    ::futimens(folder.get(), times);
    applyImmutable(folder.get(), entry);
}

// A finished folder that an archive enters again (one not written depth first) is opened to
// its writer again; it is finished again when left.
void reopenFolder(int folderFd)
{
    FileDescriptor folder(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int flags = 0;
    if (!folder.valid() || ::ioctl(folder.get(), FS_IOC_GETFLAGS, &flags) != 0)
        return;
    if (flags & FS_IMMUTABLE_FL) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(folder.get(), FS_IOC_SETFLAGS, &flags);
    }
    struct stat info
    {
    };
    if (::geteuid() != 0 && ::fstat(folder.get(), &info) == 0)
        ::fchmod(folder.get(), (info.st_mode & 07777) | S_IRWXU);
}

// The folders from the target down to the one being written into, each held open. A folder
// takes its entry's owner, mode, attributes and times through its own handle as the walk
// leaves it, once everything below it is written, so nothing is set through a path that may
// have been swapped for a link since; a read-only folder does not block its contents. Archives
// list a folder's contents right after it, so few handles are open at a time: one per level.
class FolderWalk
{
public:
    explicit FolderWalk(FileDescriptor target)
    {
        m_levels.push_back({{}, std::move(target), std::nullopt});
    }

    int target() const { return m_levels.front().fd.get(); }

    // The handle of the folder at the components below the target (made where missing);
    // the folders left on the way there are finished. -1 (with the reason) when it cannot be.
    int enter(const QList<QByteArray> &components, QString *error)
    {
        qsizetype kept = 0;
        while (kept < components.size() && kept + 1 < qsizetype(m_levels.size())
               && m_levels[size_t(kept + 1)].name == components.at(kept))
            ++kept;
        leaveTo(size_t(kept + 1));
        for (qsizetype i = kept; i < components.size(); ++i) {
            struct stat existing
            {
            };
            const bool existed = ::fstatat(m_levels.back().fd.get(), components.at(i).constData(),
                                           &existing, AT_SYMLINK_NOFOLLOW)
                == 0;
            FileDescriptor next = openFolders(m_levels.back().fd.get(), {components.at(i)}, error);
            if (!next.valid())
                return -1;
            // Only a folder that was there may hold what an earlier restore left.
            const QByteArray path = QuarantineZipReader::joined(components.mid(0, i + 1));
            if (existed && !m_cleaned.contains(path)) {
                m_cleaned.insert(path);
                removeLeftovers(next.get());
            }
            Level level {components.at(i), std::move(next), std::nullopt};
            const auto finished
                = m_finished.find(QuarantineZipReader::joined(components.mid(0, i + 1)));
            if (finished != m_finished.end()) {
                reopenFolder(level.fd.get());
                level.entry = std::move(*finished);
                m_finished.erase(finished);
            }
            m_levels.push_back(std::move(level));
        }
        return m_levels.back().fd.get();
    }
    // The entry of the folder entered last, set on it when it is left.
    void setEntry(const Entry &entry) { m_levels.back().entry = entry; }
    // Leaves (and finishes) every folder below the target.
    void leaveAll() { leaveTo(1); }

private:
    struct Level
    {
        QByteArray name;
        FileDescriptor fd;
        std::optional<Entry> entry;
    };
    void leaveTo(size_t depth)
    {
        while (m_levels.size() > depth) {
            Level &level = m_levels.back();
            if (level.entry) {
                finishFolder(level.fd.get(), *level.entry);
                m_finished.insert(QuarantineZipReader::joined(level.entry->components),
                                  std::move(*level.entry));
            }
            m_levels.pop_back();
        }
    }

    std::vector<Level> m_levels;
    QHash<QByteArray, Entry> m_finished;
    QSet<QByteArray> m_cleaned;
};

using RecordedFolder = QuarantineZipArchive::ItemFinish::Folder;

// A folder made again below `parent` takes the owner and mode recorded for it, or else the
// parent's, through its own handle: made by root in a user's folder it would otherwise be root's
// and closed to her.
FileDescriptor makeFolderAgain(int parent, const QByteArray &name, const RecordedFolder *recorded)
{
    struct stat above
    {
    };
    if (::fstat(parent, &above) != 0
        || (::mkdirat(parent, name.constData(), 0700) != 0 && errno != EEXIST))
        return FileDescriptor();
    if (recorded) {
        above.st_uid = recorded->uid;
        above.st_gid = recorded->gid;
        above.st_mode = recorded->mode;
    }
    FileDescriptor made(
        ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info
    {
    };
    if (made.valid() && ::fstat(made.get(), &info) == 0 && info.st_uid == ::geteuid()
        && (info.st_mode & 07777) == 0700) {
        if (::geteuid() == 0)
            ::fchown(made.get(), above.st_uid, above.st_gid);
        ::fchmod(made.get(), above.st_mode & 07777);
    }
    return made;
}

// The target folder, never reached through a link; folders missing on the way are made again
// like the nearest folder above them that exists.
FileDescriptor openTarget(const QString &folder, const QHash<QString, RecordedFolder> &recorded,
                          QString *error)
{
    const QString absolute = QFileInfo(folder).absoluteFilePath();
    FileDescriptor fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    QString path;
    for (const QString &part : absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + part;
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            errno = EINVAL;
            fd.reset();
        }
        if (!fd.valid())
            break;
        const QByteArray name = QFile::encodeName(part);
        FileDescriptor next(
            ::openat(fd.get(), name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid() && errno == ENOENT) {
            const auto found = recorded.constFind(path);
            next = makeFolderAgain(fd.get(), name, found == recorded.cend() ? nullptr : &*found);
        }
        fd = std::move(next);
    }
    if (!fd.valid())
        setError(error,
                 SafeFileMove::unreachableFolderText(QStringLiteral("the folder %1").arg(absolute),
                                                     errno));
    return fd;
}

// Writes one checked entry below the target; a socket is only named in the notes. `item` is
// given the entry when it is the item itself.
bool writeEntry(const ZipReader &reader, FolderWalk &walk, Entry &entry, const ItemApply *item,
                QStringList *notes, QString *error)
{
    QList<QByteArray> parents = entry.components;
    if (!entry.folder())
        parents.removeLast();
    const int parent = walk.enter(parents, error);
    if (parent < 0)
        return false;
    switch (entry.kind) {
    case Entry::Kind::Folder:
        walk.setEntry(entry);
        return true;
    case Entry::Kind::Link:
        return writeLinkEntry(parent, entry, error, item);
    case Entry::Kind::Fifo:
        return writeFifoEntry(parent, entry, error, item);
    case Entry::Kind::Socket:
        // A socket is made by the program that listens on it; it holds nothing to give back.
        if (notes)
            notes->append(QStringLiteral("%1 is a socket and was not made again")
                              .arg(QString::fromLocal8Bit(entry.name)));
        return true;
    case Entry::Kind::File:
        break;
    }
    if (entry.extras.hardLinkOf.isEmpty())
        return writeFileEntry(currentEntryData(reader, entry), parent, entry, error, item);
    QuarantineZipReader::splitName(entry.extras.hardLinkOf, &entry.hardLinkComponents);
    return writeHardLinkEntry(walk.target(), parent, entry, error);
}

} // namespace

bool QuarantineZipUnpacker::unzip(QuarantineArchiveStorage &storage, const QString &folder,
                                  const QuarantineZipArchive::ItemFinish &finish,
                                  QStringList *notes, QString *error)
{
    ZipReader reader(storage);
    if (!reader.valid()) {
        setError(error, QStringLiteral("the data is no ZIP archive"));
        return false;
    }
    if (!QuarantineZipReader::checkEntries(reader, false, error))
        return false;
    FileDescriptor root = openTarget(folder, finish.recordedFolders, error);
    if (!root.valid())
        return false;
    removeLeftovers(root.get());
    const ItemApply *itemApply = finish.apply ? &finish.apply : nullptr;
    FolderWalk walk(std::move(root));
    for (qint64 i = 0; i < reader.count(); ++i) {
        if (QuarantineInterruption::stopRequested()) {
            walk.leaveAll();
            setError(error, QuarantineInterruption::stoppedText());
            return false;
        }
        Entry entry;
        if (!reader.goTo(i)
            || !QuarantineZipReader::readEntryHeader(reader.handle(), &entry, error)) {
            setError(error, QStringLiteral("the archive's directory is damaged"));
            return false;
        }
        const bool isItem = !finish.entryName.isEmpty()
            && QuarantineZipReader::joined(entry.components) == finish.entryName;
        if (!writeEntry(reader, walk, entry, isItem ? itemApply : nullptr, notes, error))
            return false;
    }
    walk.leaveAll();
    const FileDescriptor opened(::openat(walk.target(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder item is the target itself: it takes its own attributes last, through its handle.
    if (opened.valid() && itemApply && finish.entryName.isEmpty())
        (*itemApply)(opened.get(), nullptr);
    // Everything reaches the disk before the caller may let the archive go: one flush for the
    // whole item instead of one per file.
    if (!opened.valid() || ::syncfs(opened.get()) != 0) {
        setError(error,
                 QStringLiteral("could not flush what was restored: %1").arg(errnoText(errno)));
        return false;
    }
    return true;
}
