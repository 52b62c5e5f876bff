#include "QuarantineZipUnpacker.h"

#include "base/StringExtensions.h"
#include "platform/FileDescriptor.h"
#include "platform/FolderHandle.h"
#include "platform/SafeFileMove.h"
#include "quarantine/QuarantineInterruption.h"
#include "quarantine/QuarantineRestoreLeftovers.h"
#include "quarantine/QuarantineZipEntryStream.h"
#include "quarantine/QuarantineZipFormat.h"
#include "quarantine/QuarantineZipReader.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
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

using Leftovers = QuarantineRestoreLeftovers;

// An entry made under a temporary name is made only where it can carry the leftover mark: one
// that could not would stay for good after a kill, since the sweep takes marked entries alone.
QString unmarkableText(const QString &what, int code)
{
    return QStringLiteral("%1 could not be marked as unfinished (%2), so a stopped restore "
                          "would leave it behind")
        .arg(what, errnoText(code));
}

// Marks the entry just made; where it cannot be marked it goes again, and false says why.
bool markOrRemove(int folderFd, const QByteArray &temporary, int removeFlags, const QString &what,
                  QString *error)
{
    if (Leftovers::mark(folderFd, temporary))
        return true;
    const int saved = errno;
    ::unlinkat(folderFd, temporary.constData(), removeFlags);
    setError(error, unmarkableText(what, saved));
    return false;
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

// An invalid handle (with the reason) where neither can be made.
NewFile createFile(int folderFd, const QByteArray &name, const QString &what, QString *error)
{
    FileDescriptor unnamed(::openat(folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (unnamed.valid())
        return {std::move(unnamed), {}};
    QByteArray temporary = Leftovers::temporaryName(name);
    FileDescriptor named(::openat(folderFd, temporary.constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!named.valid()) {
        setError(error, QStringLiteral("could not create %1: %2").arg(what, errnoText(errno)));
        return {};
    }
    if (!markOrRemove(folderFd, temporary, 0, what, error))
        return {};
    return {std::move(named), std::move(temporary)};
}

// Gives the written file its name, never over another entry: one step for a file without a
// name (through its handle, or its /proc name where the handle alone is not allowed).
bool nameFile(const NewFile &file, int folderFd, const QByteArray &name)
{
    if (!file.temporary.isEmpty()) {
        Leftovers::unmarkOpened(file.fd.get());
        return ::renameat2(folderFd, file.temporary.constData(), folderFd, name.constData(),
                           RENAME_NOREPLACE)
            == 0;
    }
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
    const NewFile file = createFile(folderFd, name, QString::fromLocal8Bit(entry.name), error);
    const FileDescriptor &out = file.fd;
    if (!out.valid())
        return false;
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
    Leftovers::unmark(folderFd, temporary);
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
    struct stat holder
    {
    };
    // A link never replaces what has the name: no temporary name is needed.
    if (::fstatat(holderFolder.get(), holderName.constData(), &holder, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISREG(holder.st_mode)) {
        if (::linkat(holderFolder.get(), holderName.constData(), folderFd, name.constData(), 0)
            == 0)
            return true;
        if (errno == EEXIST) {
            setError(error, notPutInPlaceText(QString::fromLocal8Bit(entry.name), errno));
            return false;
        }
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
    const QByteArray temporary = Leftovers::temporaryName(name);
    if (::symlinkat(entry.linkTarget.constData(), folderFd, temporary.constData()) != 0) {
        setError(error,
                 QStringLiteral("could not create the link %1: %2")
                     .arg(QString::fromLocal8Bit(entry.name), errnoText(errno)));
        return false;
    }
    if (!markOrRemove(folderFd, temporary, 0,
                      QStringLiteral("the link ") + QString::fromLocal8Bit(entry.name), error))
        return false;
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
    const QByteArray temporary = Leftovers::temporaryName(name);
    if (::mkfifoat(folderFd, temporary.constData(), 0600) != 0) {
        setError(error,
                 QStringLiteral("could not create the FIFO %1: %2")
                     .arg(QString::fromLocal8Bit(entry.name), errnoText(errno)));
        return false;
    }
    if (!markOrRemove(folderFd, temporary, 0,
                      QStringLiteral("the FIFO ") + QString::fromLocal8Bit(entry.name), error))
        return false;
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
                Leftovers::removeFrom(next.get());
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

// The folders a restore made on its way to the item, in the order made: a restore that stops
// takes them back, each only while it is the very folder made and still empty.
class MadeFolders
{
public:
    void add(int parent, const QByteArray &name, const struct stat &made)
    {
        m_made.push_back({FileDescriptor(::fcntl(parent, F_DUPFD_CLOEXEC, 0)), name, made});
    }
    void takeBack()
    {
        for (auto made = m_made.rbegin(); made != m_made.rend(); ++made) {
            struct stat now
            {
            };
            if (::fstatat(made->parent.get(), made->name.constData(), &now, AT_SYMLINK_NOFOLLOW)
                    == 0
                && now.st_dev == made->info.st_dev && now.st_ino == made->info.st_ino)
                ::unlinkat(made->parent.get(), made->name.constData(), AT_REMOVEDIR);
        }
        m_made.clear();
    }

private:
    struct Made
    {
        FileDescriptor parent;
        QByteArray name;
        struct stat info;
    };
    std::vector<Made> m_made;
};

// A folder made below `parent` takes the owner and mode recorded for it, or else the parent's,
// through its own handle: made by root in a user's folder it would otherwise be root's and
// closed to her. Only a folder still as it was made (this user's, 0700) is changed.
void giveOwner(int parent, int made, const RecordedFolder *recorded)
{
    struct stat above
    {
    }, info {};
    if (::fstat(parent, &above) != 0 || ::fstat(made, &info) != 0 || info.st_uid != ::geteuid()
        || (info.st_mode & 07777) != 0700)
        return;
    if (recorded) {
        above.st_uid = recorded->uid;
        above.st_gid = recorded->gid;
        above.st_mode = recorded->mode;
    }
    if (::geteuid() == 0)
        ::fchown(made, above.st_uid, above.st_gid);
    ::fchmod(made, above.st_mode & 07777);
}

FileDescriptor makeFolderAgain(int parent, const QByteArray &name, const RecordedFolder *recorded,
                               MadeFolders *made)
{
    const bool created = ::mkdirat(parent, name.constData(), 0700) == 0;
    if (!created && errno != EEXIST)
        return FileDescriptor();
    FileDescriptor folder(
        ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info
    {
    };
    if (created && folder.valid() && ::fstat(folder.get(), &info) == 0)
        made->add(parent, name, info);
    if (folder.valid())
        giveOwner(parent, folder.get(), recorded);
    return folder;
}

// Why a folder that is there again may not take the item: it is no longer the owner's it was
// when the item was quarantined ("" when it is, or nothing was recorded for it).
QString ownerChanged(int fd, const QString &path, const QHash<QString, RecordedFolder> &recorded)
{
    const auto found = recorded.constFind(path);
    struct stat info
    {
    };
    if (found == recorded.cend() || ::fstat(fd, &info) != 0 || info.st_uid == found->uid)
        return {};
    return QStringLiteral("the folder %1 belongs to user %2, and to user %3 when the item was "
                          "quarantined")
        .arg(StringExtensions::escapingControlCharacters(path))
        .arg(info.st_uid)
        .arg(found->uid);
}

// The folder at the absolute path, never reached through a link; folders missing on the way are
// made again like the nearest folder above them that exists, and one that is there must still
// be its recorded owner's.
FileDescriptor openTarget(const QString &absolute, const QHash<QString, RecordedFolder> &recorded,
                          MadeFolders *made, QString *error)
{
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
            next = makeFolderAgain(fd.get(), name, found == recorded.cend() ? nullptr : &*found,
                                   made);
        } else if (const QString why
                   = next.valid() ? ownerChanged(next.get(), path, recorded) : QString();
                   !why.isEmpty()) {
            setError(error, why);
            return FileDescriptor();
        }
        fd = std::move(next);
    }
    if (!fd.valid())
        setError(error,
                 SafeFileMove::unreachableFolderText(QStringLiteral("the folder %1").arg(absolute),
                                                     errno));
    return fd;
}

// Where an item is unpacked: into its folder where that is there (a file item's), else into a
// folder made under a temporary name that takes the folder's name once the item is whole, so a
// restore that stops leaves nothing of it.
struct Destination
{
    FileDescriptor parent;
    FileDescriptor folder;
    QByteArray name;
    QByteArray temporary;
    MadeFolders made;

    // Takes back all that was made; `error` is kept.
    bool abandon()
    {
        struct stat info
        {
        };
        const bool known = folder.valid()
            ? ::fstat(folder.get(), &info) == 0
            : ::fstatat(parent.get(), temporary.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0;
        if (!temporary.isEmpty() && known)
            Leftovers::removeTree(parent.get(), temporary, info.st_dev, info.st_ino);
        temporary.clear();
        made.takeBack();
        return false;
    }
};

bool openDestination(const QString &folder, const QHash<QString, RecordedFolder> &recorded,
                     Destination *to, QString *error)
{
    QString absolute = QFileInfo(folder).absoluteFilePath();
    while (absolute.size() > 1 && absolute.endsWith(QLatin1Char('/')))
        absolute.chop(1);
    const QFileInfo info(absolute);
    const QString above = info.path();
    to->name = QFile::encodeName(info.fileName());
    if (to->name.isEmpty() || to->name == "." || to->name == "..") {
        setError(error, QStringLiteral("%1 names no folder").arg(folder));
        return false;
    }
    to->parent = openTarget(above, recorded, &to->made, error);
    if (!to->parent.valid())
        return to->abandon();
    // What a killed run left beside the item: a marked folder it was putting together.
    Leftovers::removeFrom(to->parent.get());
    const int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    to->folder = FileDescriptor(::openat(to->parent.get(), to->name.constData(), flags));
    const int openError = errno;
    if (to->folder.valid()) {
        const QString why = ownerChanged(to->folder.get(), absolute, recorded);
        if (!why.isEmpty()) {
            setError(error, why);
            return to->abandon();
        }
        Leftovers::removeFrom(to->folder.get());
        return true;
    }
    struct stat existing
    {
    };
    if (openError != ENOENT
        || ::fstatat(to->parent.get(), to->name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        setError(error,
                 SafeFileMove::unreachableFolderText(QStringLiteral("the folder %1").arg(folder),
                                                     openError == ENOENT ? ENOTDIR : openError));
        return to->abandon();
    }
    to->temporary = Leftovers::temporaryName(to->name);
    if (::mkdirat(to->parent.get(), to->temporary.constData(), 0700) != 0) {
        setError(error, QStringLiteral("could not create %1: %2").arg(folder, errnoText(errno)));
        to->temporary.clear();
        return to->abandon();
    }
    if (!markOrRemove(to->parent.get(), to->temporary, AT_REMOVEDIR, folder, error)) {
        to->temporary.clear();
        return to->abandon();
    }
    to->folder = FileDescriptor(::openat(to->parent.get(), to->temporary.constData(), flags));
    if (!to->folder.valid()) {
        setError(error, QStringLiteral("could not open %1: %2").arg(folder, errnoText(errno)));
        return to->abandon();
    }
    return true;
}

// The folder put together under a temporary name takes its own, never over another entry,
// and then the owner and mode a folder made again takes.
bool putFolderInPlace(Destination &to, const QHash<QString, RecordedFolder> &recorded,
                      const QString &path, QString *error)
{
    if (to.temporary.isEmpty())
        return true;
    Leftovers::unmark(to.parent.get(), to.temporary);
    if (::renameat2(to.parent.get(), to.temporary.constData(), to.parent.get(), to.name.constData(),
                    RENAME_NOREPLACE)
        != 0) {
        setError(error, notPutInPlaceText(path, errno));
        return to.abandon();
    }
    to.temporary.clear();
    // The new name reaches the disk too before the archive may go (the folder's contents were
    // flushed before it took the name).
    const FileDescriptor parent(::openat(to.parent.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.valid())
        ::fsync(parent.get());
    const FileDescriptor opened(::openat(to.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const auto found = recorded.constFind(path);
    if (opened.valid())
        giveOwner(to.parent.get(), opened.get(), found == recorded.cend() ? nullptr : &*found);
    return true;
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
    Destination to;
    if (!openDestination(folder, finish.recordedFolders, &to, error))
        return false;
    const ItemApply *itemApply = finish.apply ? &finish.apply : nullptr;
    {
        FolderWalk walk(FileDescriptor(::fcntl(to.folder.get(), F_DUPFD_CLOEXEC, 0)));
        for (qint64 i = 0; i < reader.count(); ++i) {
            if (QuarantineInterruption::stopRequested()) {
                walk.leaveAll();
                setError(error, QuarantineInterruption::stoppedText());
                return to.abandon();
            }
            Entry entry;
            if (!reader.goTo(i)
                || !QuarantineZipReader::readEntryHeader(reader.handle(), &entry, error)) {
                setError(error, QStringLiteral("the archive's directory is damaged"));
                walk.leaveAll();
                return to.abandon();
            }
            const bool isItem = !finish.entryName.isEmpty()
                && QuarantineZipReader::joined(entry.components) == finish.entryName;
            if (!writeEntry(reader, walk, entry, isItem ? itemApply : nullptr, notes, error)) {
                walk.leaveAll();
                return to.abandon();
            }
        }
        walk.leaveAll();
    }
    // Everything reaches the disk before the item takes its name and the caller may let the
    // archive go: one flush for the whole item instead of one per file.
    const FileDescriptor opened(::openat(to.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!opened.valid() || ::syncfs(opened.get()) != 0) {
        setError(error,
                 QStringLiteral("could not flush what was restored: %1").arg(errnoText(errno)));
        return to.abandon();
    }
    if (!putFolderInPlace(to, finish.recordedFolders,
                          QDir::cleanPath(QFileInfo(folder).absoluteFilePath()), error))
        return false;
    // A folder item is the target itself: it takes its own attributes last, through its handle.
    if (itemApply && finish.entryName.isEmpty())
        (*itemApply)(opened.get(), nullptr);
    return true;
}
