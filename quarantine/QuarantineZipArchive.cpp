#include "QuarantineZipArchive.h"

#include "platform/FileDescriptor.h"
#include "platform/FolderDescent.h"
#include "platform/FolderHandle.h"
#include "platform/SafeFileMove.h"
#include "quarantine/QuarantineItemSize.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <linux/fs.h>
#include <memory>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

constexpr int chunkSize = 64 * 1024;
constexpr qint64 maxLinkTargetSize = 4096;
constexpr quint16 unixOwnerExtraId = 0x7875; // Info-ZIP "ux": version, uid and gid sizes and values
constexpr quint16 timeExtraId = 0x5455; // Info-ZIP "UT": flags, then the modification time
// Ours: version 1, then the modification time in seconds as a signed 64-bit number (the "UT"
// field has 32 bits only, and is written besides it only where the time fits).
constexpr quint16 wideTimeExtraId = 0x544d;
// Ours: version 1, flags (bit 0: immutable), then count-prefixed extended attributes.
constexpr quint16 attributesExtraId = 0x4154;
constexpr quint8 immutableBit = 1;
// Ours: version 1, then the name of the earlier entry holding the data this one shares.
constexpr quint16 hardLinkExtraId = 0x4c48;
constexpr qsizetype maxHardLinkNameSize = 0x4000;
constexpr qsizetype maxExtraSize = 0xfff0;
constexpr uLong madeByUnix = (3 << 8) | 30;

QString errnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// ---- minizip over a storage ------------------------------------------------------------------

struct StorageStream
{
    QuarantineArchiveStorage *storage;
    qint64 position = 0;
    bool failed = false;
};

voidpf ZCALLBACK storageOpen(voidpf opaque, const void *, int)
{
    auto *stream = static_cast<StorageStream *>(opaque);
    stream->position = 0;
    return stream;
}

uLong ZCALLBACK storageRead(voidpf, voidpf handle, void *buffer, uLong size)
{
    auto *stream = static_cast<StorageStream *>(handle);
    const qint64 count
        = stream->storage->read(stream->position, static_cast<char *>(buffer), qint64(size));
    if (count < 0) {
        stream->failed = true;
        return 0;
    }
    stream->position += count;
    return static_cast<uLong>(count);
}

uLong ZCALLBACK storageWrite(voidpf, voidpf handle, const void *buffer, uLong size)
{
    auto *stream = static_cast<StorageStream *>(handle);
    if (!stream->storage->write(stream->position, static_cast<const char *>(buffer),
                                qint64(size))) {
        stream->failed = true;
        return 0;
    }
    stream->position += qint64(size);
    return size;
}

ZPOS64_T ZCALLBACK storageTell(voidpf, voidpf handle)
{
    return static_cast<ZPOS64_T>(static_cast<StorageStream *>(handle)->position);
}

long ZCALLBACK storageSeek(voidpf, voidpf handle, ZPOS64_T offset, int origin)
{
    auto *stream = static_cast<StorageStream *>(handle);
    qint64 base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        base = stream->position;
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        base = stream->storage->size();
    const qint64 target = base + static_cast<qint64>(offset);
    if (target < 0 || target > stream->storage->size())
        return -1;
    stream->position = target;
    return 0;
}

int ZCALLBACK storageClose(voidpf, voidpf)
{
    return 0;
}

int ZCALLBACK storageError(voidpf, voidpf handle)
{
    return static_cast<StorageStream *>(handle)->failed ? 1 : 0;
}

zlib_filefunc64_def storageFunctions(StorageStream *stream)
{
    zlib_filefunc64_def functions {};
    functions.zopen64_file = storageOpen;
    functions.zread_file = storageRead;
    functions.zwrite_file = storageWrite;
    functions.ztell64_file = storageTell;
    functions.zseek64_file = storageSeek;
    functions.zclose_file = storageClose;
    functions.zerror_file = storageError;
    functions.opaque = stream;
    return functions;
}

// An archive held in memory.
class MemoryStorage : public QuarantineArchiveStorage
{
public:
    explicit MemoryStorage(QByteArray bytes = {})
        : m_bytes(std::move(bytes))
    {
    }
    qint64 size() const override { return m_bytes.size(); }
    qint64 read(qint64 at, char *data, qint64 size) override
    {
        const qint64 count = std::clamp<qint64>(m_bytes.size() - at, 0, size);
        if (count > 0)
            std::memcpy(data, m_bytes.constData() + at, size_t(count));
        return count;
    }
    bool write(qint64 at, const char *data, qint64 size) override
    {
        if (at + size > m_bytes.size())
            m_bytes.resize(at + size);
        std::memcpy(m_bytes.data() + at, data, size_t(size));
        return true;
    }
    QString failure() const override { return {}; }
    const QByteArray &bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

// ---- writing ---------------------------------------------------------------------------------

void put16(QByteArray &field, quint16 value)
{
    field.append(char(value & 0xff));
    field.append(char(value >> 8));
}

void put32(QByteArray &field, quint32 value)
{
    for (int shift = 0; shift < 32; shift += 8)
        field.append(char((value >> shift) & 0xff));
}

// What an entry keeps besides its bytes: extended attributes and the immutable flag.
struct EntryExtras
{
    QList<std::pair<QByteArray, QByteArray>> xattrs;
    bool immutable = false;
    // The earlier entry this file is a hard link of; its data is stored there only.
    QByteArray hardLinkOf;
};

// The time as "UT" (where it fits in 32 bits, for other tools) and whole in our own field.
QByteArray timeExtraFields(std::time_t modified)
{
    QByteArray field;
    const qint64 seconds = qint64(modified);
    if (seconds >= std::numeric_limits<qint32>::min()
        && seconds <= std::numeric_limits<qint32>::max()) {
        put16(field, timeExtraId);
        put16(field, 5);
        field.append(char(1));
        put32(field, quint32(qint32(seconds)));
    }
    put16(field, wideTimeExtraId);
    put16(field, 9);
    field.append(char(1));
    put32(field, quint32(quint64(seconds) & 0xffffffffu));
    put32(field, quint32(quint64(seconds) >> 32));
    return field;
}

QByteArray hardLinkExtraField(const EntryExtras &extras)
{
    if (extras.hardLinkOf.isEmpty())
        return {};
    QByteArray field;
    put16(field, hardLinkExtraId);
    put16(field, quint16(extras.hardLinkOf.size() + 1));
    field.append(char(1));
    return field + extras.hardLinkOf;
}

QByteArray attributesExtraField(const EntryExtras &extras)
{
    if (extras.xattrs.isEmpty() && !extras.immutable)
        return {};
    QByteArray body;
    body.append(char(1));
    body.append(char(extras.immutable ? immutableBit : 0));
    put16(body, quint16(extras.xattrs.size()));
    for (const auto &[name, value] : extras.xattrs) {
        put16(body, quint16(name.size()));
        body.append(name);
        put32(body, quint32(value.size()));
        body.append(value);
    }
    QByteArray field;
    put16(field, attributesExtraId);
    put16(field, quint16(body.size()));
    return field + body;
}

// The extended attributes and immutable flag of an open file or folder.
bool readExtras(int fd, EntryExtras *extras, QString *error)
{
    QByteArray names(65536, Qt::Uninitialized);
    const ssize_t size = ::flistxattr(fd, names.data(), size_t(names.size()));
    if (size < 0 && errno != ENOTSUP) {
        setError(error, QStringLiteral("could not list extended attributes: ") + errnoText(errno));
        return false;
    }
    for (const QByteArray &name : names.left(std::max<ssize_t>(size, 0)).split('\0')) {
        if (name.isEmpty() || name.size() > 0xffff)
            continue;
        QByteArray value(65536, Qt::Uninitialized);
        const ssize_t length
            = ::fgetxattr(fd, name.constData(), value.data(), size_t(value.size()));
        if (length < 0) {
            setError(error,
                     QStringLiteral("could not read the extended attribute %1: %2")
                         .arg(QString::fromLocal8Bit(name), errnoText(errno)));
            return false;
        }
        value.truncate(length);
        extras->xattrs.append({name, value});
    }
    int flags = 0;
    extras->immutable = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL);
    return true;
}

QByteArray ownerExtraField(uid_t uid, gid_t gid)
{
    QByteArray field;
    put16(field, unixOwnerExtraId);
    put16(field, 11);
    field.append(char(1));
    field.append(char(4));
    put32(field, uid);
    field.append(char(4));
    put32(field, gid);
    return field;
}

zip_fileinfo entryInfo(const struct stat &info)
{
    zip_fileinfo zipInfo {};
    std::tm local {};
    const time_t modified = info.st_mtime;
    localtime_r(&modified, &local);
    zipInfo.tmz_date.tm_sec = local.tm_sec;
    zipInfo.tmz_date.tm_min = local.tm_min;
    zipInfo.tmz_date.tm_hour = local.tm_hour;
    zipInfo.tmz_date.tm_mday = local.tm_mday;
    zipInfo.tmz_date.tm_mon = local.tm_mon;
    zipInfo.tmz_date.tm_year = local.tm_year + 1900;
    zipInfo.external_fa = (uLong(info.st_mode & 0xffff) << 16) | (S_ISDIR(info.st_mode) ? 0x10 : 0);
    return zipInfo;
}

class ZipWriter
{
public:
    // At most `readBudget` bytes of file data (and a piece) are read, however the files grow.
    ZipWriter(QuarantineArchiveStorage &out, QuarantineZipArchive::Taken *taken, qint64 readBudget)
        : m_stream {&out}
        , m_taken(taken)
        , m_readBudget(readBudget)
    {
        m_functions = storageFunctions(&m_stream);
        m_zip = zipOpen2_64("storage", APPEND_STATUS_CREATE, nullptr, &m_functions);
    }
    ~ZipWriter()
    {
        if (m_zip)
            zipClose(m_zip, nullptr);
    }

    bool valid() const { return m_zip != nullptr; }
    // Why writing the archive failed (a full disk), when it did.
    QString storageFailure() const
    {
        return m_stream.failed ? m_stream.storage->failure() : QString();
    }

    // The entry that first stored the data of this file when it has other hard links; none the
    // first time (the entry name is then kept for the next links).
    QByteArray earlierHardLink(const struct stat &info, const QByteArray &entryName)
    {
        if (info.st_nlink < 2)
            return {};
        const auto key = std::make_pair(quint64(info.st_dev), quint64(info.st_ino));
        const auto found = m_hardLinks.constFind(key);
        if (found != m_hardLinks.cend())
            return found->size() <= maxHardLinkNameSize ? *found : QByteArray();
        m_hardLinks.insert(key, entryName);
        return {};
    }

    // Adds an entry whose data comes from the file descriptor (or the link target, or nothing).
    bool add(const QByteArray &name, const struct stat &info, int dataFd,
             const QByteArray &inlineData, const EntryExtras &extras, QString *error)
    {
        const zip_fileinfo zipInfo = entryInfo(info);
        const QByteArray extra = ownerExtraField(info.st_uid, info.st_gid)
            + timeExtraFields(info.st_mtime) + attributesExtraField(extras)
            + hardLinkExtraField(extras);
        if (extra.size() > maxExtraSize) {
            setError(error,
                     QStringLiteral("the extended attributes of %1 are too large to archive")
                         .arg(QString::fromLocal8Bit(name)));
            return false;
        }
        // A file may grow to the file-data limit after it was measured: ZIP64 from the start.
        const bool large = dataFd >= 0;
        if (zipOpenNewFileInZip4_64(m_zip, name.constData(), &zipInfo, extra.constData(),
                                    uInt(extra.size()), extra.constData(), uInt(extra.size()),
                                    nullptr, Z_DEFLATED, Z_BEST_SPEED, 0, -MAX_WBITS, 8,
                                    Z_DEFAULT_STRATEGY, nullptr, 0, madeByUnix, 0, large ? 1 : 0)
            != ZIP_OK) {
            setError(error,
                     storageFailure().isEmpty() ? QStringLiteral("could not add %1 to the archive")
                                                      .arg(QString::fromLocal8Bit(name))
                                                : storageFailure());
            return false;
        }
        bool ok = true;
        if (!inlineData.isEmpty())
            ok = zipWriteInFileInZip(m_zip, inlineData.constData(), unsigned(inlineData.size()))
                == ZIP_OK;
        if (dataFd >= 0)
            ok = copyData(name, dataFd, error);
        if (zipCloseFileInZip(m_zip) != ZIP_OK && ok) {
            setError(error,
                     QStringLiteral("could not finish %1 in the archive")
                         .arg(QString::fromLocal8Bit(name)));
            ok = false;
        }
        if (!ok && !storageFailure().isEmpty())
            setError(error, storageFailure());
        if (ok && m_taken)
            m_taken->add(info);
        return ok;
    }

    bool finish(QString *error)
    {
        const int result = zipClose(m_zip, nullptr);
        m_zip = nullptr;
        if (result != ZIP_OK || m_stream.failed) {
            setError(error,
                     storageFailure().isEmpty() ? QStringLiteral("could not finish the archive")
                                                : storageFailure());
            return false;
        }
        if (m_taken)
            m_taken->seal();
        return true;
    }

private:
    bool copyData(const QByteArray &name, int dataFd, QString *error)
    {
        QByteArray buffer(chunkSize, Qt::Uninitialized);
        for (;;) {
            const ssize_t count = ::read(dataFd, buffer.data(), buffer.size());
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0) {
                setError(error,
                         QStringLiteral("could not read %1: %2")
                             .arg(QString::fromLocal8Bit(name), errnoText(errno)));
                return false;
            }
            if (count == 0)
                return true;
            m_readBudget -= count;
            if (m_readBudget < 0) {
                setError(error, QuarantineItemSize::grewText());
                return false;
            }
            if (zipWriteInFileInZip(m_zip, buffer.constData(), unsigned(count)) != ZIP_OK) {
                setError(error,
                         QStringLiteral("could not write %1 to the archive")
                             .arg(QString::fromLocal8Bit(name)));
                return false;
            }
        }
    }

    StorageStream m_stream;
    zlib_filefunc64_def m_functions {};
    zipFile m_zip = nullptr;
    QuarantineZipArchive::Taken *m_taken;
    QHash<std::pair<quint64, quint64>, QByteArray> m_hardLinks;
    qint64 m_readBudget = 0;
};

// Adds one entry found in the folder handle: folders (whose handle is given back to walk),
// links as links, FIFOs and sockets as entries of their kind, regular files with their bytes;
// nothing is followed.
bool addEntryAt(ZipWriter &writer, int folderFd, const QByteArray &name,
                const QByteArray &entryName, FileDescriptor *folder, QString *error)
{
    struct stat info
    {
    };
    if (::fstatat(folderFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        setError(error,
                 QStringLiteral("could not read %1: %2")
                     .arg(QFile::decodeName(entryName), errnoText(errno)));
        return false;
    }
    EntryExtras extras;
    if (S_ISLNK(info.st_mode)) {
        QByteArray target(maxLinkTargetSize, Qt::Uninitialized);
        const ssize_t length
            = ::readlinkat(folderFd, name.constData(), target.data(), size_t(target.size()));
        if (length < 0 || length >= target.size()) {
            setError(
                error,
                QStringLiteral("could not read the link %1").arg(QFile::decodeName(entryName)));
            return false;
        }
        target.truncate(length);
        return writer.add(entryName, info, -1, target, extras, error);
    }
    if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))
        return writer.add(entryName, info, -1, {}, extras, error);
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        // A device is made only by the system's own installers; no archive brings one back.
        setError(error,
                 QStringLiteral("%1 is a special file and cannot be archived")
                     .arg(QFile::decodeName(entryName)));
        return false;
    }
    const int flags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC
        | (S_ISDIR(info.st_mode) ? O_DIRECTORY : 0);
    FileDescriptor fd(::openat(folderFd, name.constData(), flags));
    struct stat opened
    {
    };
    if (!fd.valid() || ::fstat(fd.get(), &opened) != 0
        || (opened.st_mode & S_IFMT) != (info.st_mode & S_IFMT)) {
        setError(error,
                 QStringLiteral("could not open %1: %2")
                     .arg(QFile::decodeName(entryName), errnoText(errno)));
        return false;
    }
    if (!readExtras(fd.get(), &extras, error))
        return false;
    if (S_ISREG(opened.st_mode)) {
        // Each hard link is an entry of its own, but the shared data is stored once.
        extras.hardLinkOf = writer.earlierHardLink(opened, entryName);
        return writer.add(entryName, opened, extras.hardLinkOf.isEmpty() ? fd.get() : -1, {},
                          extras, error);
    }
    if (!writer.add(entryName + '/', opened, -1, {}, extras, error))
        return false;
    *folder = std::move(fd);
    return true;
}

// Adds the entries below the folder handle depth first, in name order, without recursion: one
// open handle and one listing per level on the way down.
bool addFolderEntries(ZipWriter &writer, FileDescriptor root, QString *error)
{
    FolderDescent descent;
    const auto enter = [&](FileDescriptor folder, const QByteArray &path) {
        if (descent.enter(std::move(folder), path))
            return true;
        setError(error,
                 QStringLiteral("could not list %1: %2")
                     .arg(QFile::decodeName(path.isEmpty() ? path : path + '/'), errnoText(errno)));
        return false;
    };
    if (!enter(std::move(root), {}))
        return false;
    while (const std::optional<FolderDescent::Entry> entry = descent.next()) {
        FileDescriptor folder;
        if (!addEntryAt(writer, entry->folder, entry->name, entry->path, &folder, error))
            return false;
        if (folder.valid() && !enter(std::move(folder), entry->path))
            return false;
    }
    return true;
}

// ---- reading ---------------------------------------------------------------------------------

using ItemApply = QuarantineZipArchive::ItemFinish::Apply;

struct Entry
{
    enum class Kind { File, Folder, Link, Fifo, Socket };
    QByteArray name;
    QList<QByteArray> components;
    Kind kind = Kind::File;
    mode_t mode = 0;
    std::time_t modified = 0;
    bool wideTime = false;
    bool hasOwner = false;
    uid_t uid = 0;
    gid_t gid = 0;
    quint64 size = 0;
    quint64 compressedSize = 0;
    quint32 crc = 0;
    int method = 0;
    QByteArray linkTarget;
    EntryExtras extras;
    // For a hard link of an earlier entry: that entry's name split into components.
    QList<QByteArray> hardLinkComponents;

    bool folder() const { return kind == Kind::Folder; }
    // A file whose data is stored in this entry.
    bool holdsData() const { return kind == Kind::File && extras.hardLinkOf.isEmpty(); }
};

class ZipReader
{
public:
    explicit ZipReader(QuarantineArchiveStorage &storage)
        : m_stream {&storage}
    {
        m_functions = storageFunctions(&m_stream);
        m_zip = unzOpen2_64("storage", &m_functions);
        unz_global_info64 info {};
        if (m_zip && unzGetGlobalInfo64(m_zip, &info) == UNZ_OK)
            m_count = qint64(info.number_entry);
        // 65,535 in the short directory end means "see the ZIP64 one", which the library writes
        // only past 4 GiB: the directory itself is then counted, to where its entries end.
        if (m_count == 0xffff) {
            m_count = 0;
            for (int status = unzGoToFirstFile(m_zip); status == UNZ_OK;
                 status = unzGoToNextFile(m_zip))
                ++m_count;
        }
    }
    ~ZipReader()
    {
        if (m_zip)
            unzClose(m_zip);
    }
    bool valid() const { return m_zip != nullptr && m_count >= 0; }
    unzFile handle() const { return m_zip; }
    QuarantineArchiveStorage &storage() const { return *m_stream.storage; }
    // The directory's count (the ZIP64 one where there is one): entries are visited by count,
    // never by looking for the end, which a count of 65,535 makes ambiguous.
    qint64 count() const { return m_count; }
    bool goTo(qint64 index) const
    {
        return (index == 0 ? unzGoToFirstFile(m_zip) : unzGoToNextFile(m_zip)) == UNZ_OK;
    }

private:
    StorageStream m_stream;
    zlib_filefunc64_def m_functions {};
    unzFile m_zip = nullptr;
    qint64 m_count = -1;
};

quint32 byteAt(const QByteArray &bytes, qsizetype at)
{
    return quint32(quint8(bytes.at(at)));
}

quint32 word16(const QByteArray &bytes, qsizetype at)
{
    return byteAt(bytes, at) | (byteAt(bytes, at + 1) << 8);
}

quint32 word32(const QByteArray &bytes, qsizetype at)
{
    return word16(bytes, at) | (word16(bytes, at + 2) << 16);
}

void readAttributesField(const QByteArray &extra, qsizetype data, qsizetype size, Entry *entry)
{
    if (size < 4 || byteAt(extra, data) != 1)
        return;
    entry->extras.immutable = byteAt(extra, data + 1) & immutableBit;
    const quint32 count = word16(extra, data + 2);
    qsizetype at = data + 4;
    const qsizetype end = data + size;
    for (quint32 i = 0; i < count; ++i) {
        if (at + 2 > end)
            return;
        const qsizetype nameSize = word16(extra, at);
        if (at + 2 + nameSize + 4 > end)
            return;
        const QByteArray name = extra.mid(at + 2, nameSize);
        const qsizetype valueSize = word32(extra, at + 2 + nameSize);
        const qsizetype valueAt = at + 2 + nameSize + 4;
        if (valueSize > end - valueAt)
            return;
        entry->extras.xattrs.append({name, extra.mid(valueAt, valueSize)});
        at = valueAt + valueSize;
    }
}

// Owner, whole-second modification time and extras from the entry's extra fields.
void readExtraFields(const QByteArray &extra, Entry *entry)
{
    qsizetype offset = 0;
    while (offset + 4 <= extra.size()) {
        const quint16 id = quint16(word16(extra, offset));
        const quint16 size = quint16(word16(extra, offset + 2));
        const qsizetype data = offset + 4;
        if (data + size > extra.size())
            return;
        if (id == unixOwnerExtraId && size == 11 && byteAt(extra, data) == 1
            && byteAt(extra, data + 1) == 4 && byteAt(extra, data + 6) == 4) {
            entry->uid = word32(extra, data + 2);
            entry->gid = word32(extra, data + 7);
            entry->hasOwner = true;
        } else if (id == timeExtraId && size >= 5 && (byteAt(extra, data) & 1)
                   && !entry->wideTime) {
            entry->modified = std::time_t(qint32(word32(extra, data + 1)));
        } else if (id == wideTimeExtraId && size >= 9 && byteAt(extra, data) == 1) {
            const quint64 low = word32(extra, data + 1);
            const quint64 high = word32(extra, data + 5);
            entry->modified = std::time_t(qint64(low | (high << 32)));
            entry->wideTime = true;
        } else if (id == attributesExtraId) {
            readAttributesField(extra, data, size, entry);
        } else if (id == hardLinkExtraId && size >= 2 && byteAt(extra, data) == 1) {
            entry->extras.hardLinkOf = extra.mid(data + 1, size - 1);
        }
        offset = data + size;
    }
}

// The entry's name split into components; false for names that could leave the target.
bool splitName(const QByteArray &name, QList<QByteArray> *components)
{
    if (name.isEmpty() || name.startsWith('/') || name.contains('\0'))
        return false;
    for (const QByteArray &part : name.split('/')) {
        if (part == "..")
            return false;
        if (!part.isEmpty() && part != ".")
            components->append(part);
    }
    return !components->isEmpty();
}

bool readCurrentData(unzFile zip, QByteArray *data, qint64 cap)
{
    if (unzOpenCurrentFile(zip) != UNZ_OK)
        return false;
    QByteArray buffer(chunkSize, Qt::Uninitialized);
    int count = 0;
    while ((count = unzReadCurrentFile(zip, buffer.data(), unsigned(buffer.size()))) > 0) {
        data->append(buffer.constData(), count);
        if (data->size() > cap) {
            unzCloseCurrentFile(zip);
            return false;
        }
    }
    return unzCloseCurrentFile(zip) == UNZ_OK && count == 0;
}

// The 64-bit sizes of the ZIP64 field, for the 32-bit ones that only say "see there": the
// library does not always take them from it.
void readWideSizes(const QByteArray &extra, Entry *entry)
{
    constexpr quint64 seeWide = 0xffffffffu;
    for (qsizetype offset = 0; offset + 4 <= extra.size();) {
        const quint32 id = word16(extra, offset);
        const qsizetype size = word16(extra, offset + 2);
        qsizetype data = offset + 4;
        const qsizetype end = data + size;
        if (end > extra.size())
            return;
        if (id == 1) {
            const auto wide = [&](quint64 *value) {
                if (*value != seeWide || data + 8 > end)
                    return;
                *value = quint64(word32(extra, data)) | (quint64(word32(extra, data + 4)) << 32);
                data += 8;
            };
            wide(&entry->size);
            wide(&entry->compressedSize);
            return;
        }
        offset = end;
    }
}

// Reads the current entry's header (and a link's target) and checks its name; writes nothing.
bool readEntryHeader(unzFile zip, Entry *entry, QString *error)
{
    unz_file_info64 info {};
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
        setError(error, QStringLiteral("the archive's directory is damaged"));
        return false;
    }
    QByteArray name(qsizetype(info.size_filename), Qt::Uninitialized);
    QByteArray extra(qsizetype(info.size_file_extra), Qt::Uninitialized);
    if (unzGetCurrentFileInfo64(zip, &info, name.data(), uLong(name.size()), extra.data(),
                                uLong(extra.size()), nullptr, 0)
        != UNZ_OK) {
        setError(error, QStringLiteral("the archive's directory is damaged"));
        return false;
    }
    entry->name = name;
    if (!splitName(name, &entry->components)) {
        setError(error,
                 QStringLiteral("refused the entry \"%1\": it leaves the target folder")
                     .arg(QString::fromLocal8Bit(name)));
        return false;
    }
    const bool unixEntry = (info.version >> 8) == 3;
    const mode_t mode = unixEntry ? mode_t(info.external_fa >> 16) : 0;
    using Kind = Entry::Kind;
    entry->kind = name.endsWith('/') || S_ISDIR(mode) || (info.external_fa & 0x10) ? Kind::Folder
        : S_ISLNK(mode)                                                            ? Kind::Link
        : S_ISFIFO(mode)                                                           ? Kind::Fifo
        : S_ISSOCK(mode)                                                           ? Kind::Socket
                                                                                   : Kind::File;
    entry->mode = mode ? (mode & 07777) : (entry->folder() ? 0755 : 0644);
    entry->size = info.uncompressed_size;
    entry->compressedSize = info.compressed_size;
    entry->crc = quint32(info.crc);
    entry->method = int(info.compression_method);
    readWideSizes(extra, entry);
    std::tm local {};
    local.tm_sec = int(info.tmu_date.tm_sec);
    local.tm_min = int(info.tmu_date.tm_min);
    local.tm_hour = int(info.tmu_date.tm_hour);
    local.tm_mday = int(info.tmu_date.tm_mday);
    local.tm_mon = int(info.tmu_date.tm_mon);
    local.tm_year = int(info.tmu_date.tm_year) - 1900;
    local.tm_isdst = -1;
    entry->modified = std::mktime(&local);
    readExtraFields(extra, entry);
    if (entry->kind == Kind::Link && !readCurrentData(zip, &entry->linkTarget, maxLinkTargetSize)) {
        setError(
            error,
            QStringLiteral("the link entry \"%1\" is damaged").arg(QString::fromLocal8Bit(name)));
        return false;
    }
    return true;
}

QByteArray joined(const QList<QByteArray> &components)
{
    QByteArray path;
    for (const QByteArray &part : components)
        path += (path.isEmpty() ? QByteArray() : QByteArrayLiteral("/")) + part;
    return path;
}

// An entry's data read straight from the storage and inflated here, so sizes past 32 bits are
// taken from the entry, not from the library; close() says whether the size and check value
// came out as the entry says.
class EntryStream
{
public:
    EntryStream(const ZipReader &reader, const Entry &entry)
        : m_storage(reader.storage())
        , m_entry(entry)
    {
        int method = 0;
        int level = 0;
        if (unzOpenCurrentFile2(reader.handle(), &method, &level, 1) != UNZ_OK)
            return;
        m_position = qint64(unzGetCurrentFileZStreamPos64(reader.handle()));
        unzCloseCurrentFile(reader.handle());
        m_left = qint64(entry.compressedSize);
        m_deflated = entry.method == Z_DEFLATED;
        if (m_deflated && inflateInit2(&m_zlib, -MAX_WBITS) != Z_OK)
            return;
        m_open = (m_deflated || entry.method == 0) && m_position > 0;
        m_input.resize(chunkSize);
    }
    ~EntryStream()
    {
        if (m_deflated)
            inflateEnd(&m_zlib);
    }
    EntryStream(const EntryStream &) = delete;
    EntryStream &operator=(const EntryStream &) = delete;

    int read(char *buffer, unsigned size)
    {
        if (!m_open || m_failed)
            return -1;
        // One byte past the stated size is asked for, to tell a longer entry at once: its data
        // never reaches the disk beyond what the entry states.
        const quint64 stated = m_entry.size - std::min(m_total, m_entry.size);
        const unsigned want = unsigned(std::min<quint64>(size, stated + 1));
        int produced = m_deflated ? inflateSome(buffer, want) : copySome(buffer, want);
        if (produced > 0 && quint64(produced) > stated) {
            m_failed = m_longer = true;
            return -1;
        }
        if (produced > 0) {
            m_crc = quint32(crc32(m_crc, reinterpret_cast<const Bytef *>(buffer), uInt(produced)));
            m_total += quint64(produced);
        }
        return produced;
    }
    // Whether the data ran past the entry's stated size.
    bool longer() const { return m_longer; }
    bool close() const
    {
        return m_open && !m_failed && (!m_deflated || m_ended) && m_total == m_entry.size
            && m_crc == m_entry.crc;
    }

private:
    // Fills the input from the storage when it ran dry; false when it cannot.
    bool refill()
    {
        if (m_zlib.avail_in > 0 || m_left == 0)
            return true;
        const qint64 want = std::min<qint64>(m_left, m_input.size());
        const qint64 got = m_storage.read(m_position, m_input.data(), want);
        if (got <= 0)
            return false;
        m_position += got;
        m_left -= got;
        m_zlib.next_in = reinterpret_cast<Bytef *>(m_input.data());
        m_zlib.avail_in = uInt(got);
        return true;
    }
    int inflateSome(char *buffer, unsigned size)
    {
        m_zlib.next_out = reinterpret_cast<Bytef *>(buffer);
        m_zlib.avail_out = size;
        while (!m_ended && m_zlib.avail_out == size) {
            if (!refill() || (m_zlib.avail_in == 0 && m_left == 0)) {
                m_failed = true;
                return -1;
            }
            const int result = inflate(&m_zlib, Z_NO_FLUSH);
            if (result == Z_STREAM_END)
                m_ended = true;
            else if (result != Z_OK) {
                m_failed = true;
                return -1;
            }
        }
        return int(size - m_zlib.avail_out);
    }
    int copySome(char *buffer, unsigned size)
    {
        const qint64 want = std::min<qint64>(m_left, size);
        if (want == 0)
            return 0;
        const qint64 got = m_storage.read(m_position, buffer, want);
        if (got <= 0) {
            m_failed = true;
            return -1;
        }
        m_position += got;
        m_left -= got;
        return int(got);
    }

    QuarantineArchiveStorage &m_storage;
    const Entry &m_entry;
    z_stream m_zlib {};
    QByteArray m_input;
    qint64 m_position = 0;
    qint64 m_left = 0;
    quint64 m_total = 0;
    quint32 m_crc = 0;
    bool m_deflated = false;
    bool m_open = false;
    bool m_ended = false;
    bool m_failed = false;
    bool m_longer = false;
};

QString damagedEntryText(const Entry &entry, bool longer)
{
    const QString name = QString::fromLocal8Bit(entry.name);
    if (longer)
        return QStringLiteral("the entry \"%1\" holds more than the %2 bytes it states")
            .arg(name)
            .arg(entry.size);
    return QStringLiteral("the entry \"%1\" is damaged").arg(name);
}

// Reads every entry's data and checks its size and its check value.
bool verifyData(const ZipReader &reader, const Entry &entry, QString *error)
{
    EntryStream stream(reader, entry);
    QByteArray buffer(chunkSize, Qt::Uninitialized);
    int count = 0;
    while ((count = stream.read(buffer.data(), unsigned(buffer.size()))) > 0) { }
    if (count == 0 && stream.close())
        return true;
    setError(error, damagedEntryText(entry, stream.longer()));
    return false;
}

// Checks every entry as unpacking would, in one pass that keeps only the names of the files
// that hold data (a hard link must name an earlier one); with `withData`, every file's data is
// read and checked too. The number of entries, or none.
std::optional<qint64> checkEntries(ZipReader &reader, bool withData, QString *error,
                                   quint64 *statedSize = nullptr)
{
    QSet<QByteArray> plainFiles;
    for (qint64 i = 0; i < reader.count(); ++i) {
        Entry entry;
        if (!reader.goTo(i)) {
            setError(error, QStringLiteral("the archive's directory is damaged"));
            return std::nullopt;
        }
        if (!readEntryHeader(reader.handle(), &entry, error))
            return std::nullopt;
        const QByteArray path = joined(entry.components);
        if (!entry.extras.hardLinkOf.isEmpty()) {
            QList<QByteArray> target;
            if (entry.kind != Entry::Kind::File || !splitName(entry.extras.hardLinkOf, &target)
                || !plainFiles.contains(joined(target)) || joined(target) == path) {
                setError(error,
                         QStringLiteral("the hard link entry \"%1\" names no earlier file")
                             .arg(QString::fromLocal8Bit(entry.name)));
                return std::nullopt;
            }
        }
        if (entry.holdsData()) {
            plainFiles.insert(path);
            if (statedSize)
                *statedSize = entry.size > std::numeric_limits<quint64>::max() - *statedSize
                    ? std::numeric_limits<quint64>::max()
                    : *statedSize + entry.size;
            if (withData && !verifyData(reader, entry, error))
                return std::nullopt;
        }
    }
    return reader.count();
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

QByteArray temporaryName(const QByteArray &name)
{
    return "." + name.left(100) + ".restore-"
        + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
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

bool writeFileEntry(const DataSource &source, int folderFd, const Entry &entry, QString *error,
                    const ItemApply *item = nullptr)
{
    const QByteArray &name = entry.components.last();
    const QByteArray temporary = temporaryName(name);
    FileDescriptor out(::openat(folderFd, temporary.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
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
    while (ok && (count = source.read(buffer.data(), unsigned(buffer.size()))) > 0) {
        total += count;
        // Runs of zeros become holes, as they most likely were: a sparse file stays sparse.
        if (count == chunkSize && isZeros(buffer)) {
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
    if (ok && ::ftruncate(out.get(), off_t(total)) != 0)
        ok = false;
    if (ok) {
        // The owner before the mode: a change of owner clears set-user-ID and set-group-ID.
        applyOwner(out.get(), nullptr, entry);
        ::fchmod(out.get(), entry.mode);
        applyExtras(out.get(), entry);
        const struct timespec times[2] = {{entry.modified, 0}, {entry.modified, 0}};
        ::futimens(out.get(), times);
    }
    if (ok
        && ::renameat2(folderFd, temporary.constData(), folderFd, name.constData(),
                       RENAME_NOREPLACE)
            == 0) {
        // An immutable file could not be renamed: the flags come last, on the handle written.
        if (item)
            (*item)(out.get(), nullptr);
        applyImmutable(out.get(), entry);
        return true;
    }
    const int saved = errno;
    ::unlinkat(folderFd, temporary.constData(), 0);
    setError(error,
             ok ? notPutInPlaceText(QString::fromLocal8Bit(entry.name), saved)
                : damagedEntryText(entry, source.longer()));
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
            FileDescriptor next = openFolders(m_levels.back().fd.get(), {components.at(i)}, error);
            if (!next.valid())
                return -1;
            Level level {components.at(i), std::move(next), std::nullopt};
            const auto finished = m_finished.find(joined(components.mid(0, i + 1)));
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
                m_finished.insert(joined(level.entry->components), std::move(*level.entry));
            }
            m_levels.pop_back();
        }
    }

    std::vector<Level> m_levels;
    QHash<QByteArray, Entry> m_finished;
};

// The target folder, created when missing; never reached through a link.
FileDescriptor openTarget(const QString &folder, QString *error)
{
    const QString absolute = QFileInfo(folder).absoluteFilePath();
    FileDescriptor fd(SafeFileMove::openFolderNoFollow(absolute, true));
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
    splitName(entry.extras.hardLinkOf, &entry.hardLinkComponents);
    return writeHardLinkEntry(walk.target(), parent, entry, error);
}

bool unzipFrom(QuarantineArchiveStorage &storage, const QString &folder,
               const QuarantineZipArchive::ItemFinish &finish, QStringList *notes, QString *error)
{
    ZipReader reader(storage);
    if (!reader.valid()) {
        setError(error, QStringLiteral("the data is no ZIP archive"));
        return false;
    }
    if (!checkEntries(reader, false, error))
        return false;
    FileDescriptor root = openTarget(folder, error);
    if (!root.valid())
        return false;
    const ItemApply *itemApply = finish.apply ? &finish.apply : nullptr;
    FolderWalk walk(std::move(root));
    for (qint64 i = 0; i < reader.count(); ++i) {
        Entry entry;
        if (!reader.goTo(i) || !readEntryHeader(reader.handle(), &entry, error)) {
            setError(error, QStringLiteral("the archive's directory is damaged"));
            return false;
        }
        const bool isItem
            = !finish.entryName.isEmpty() && joined(entry.components) == finish.entryName;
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

bool zipInto(QuarantineArchiveStorage &out, QuarantineZipArchive::Taken *taken,
             const std::function<bool(ZipWriter &)> &add, QString *error)
{
    ZipWriter writer(out, taken, QuarantineItemSize::fileDataLimit());
    if (!writer.valid()) {
        setError(error, QStringLiteral("could not start an archive"));
        return false;
    }
    return add(writer) && writer.finish(error);
}

} // namespace

void QuarantineZipArchive::Taken::add(const struct stat &info)
{
    m_entries.push_back(identity(info));
}

void QuarantineZipArchive::Taken::seal()
{
    std::sort(m_entries.begin(), m_entries.end(),
              [](const Identity &a, const Identity &b) { return a.key() < b.key(); });
}

bool QuarantineZipArchive::Taken::holds(const struct stat &info) const
{
    const Identity wanted = identity(info);
    auto found
        = std::lower_bound(m_entries.cbegin(), m_entries.cend(), wanted,
                           [](const Identity &a, const Identity &b) { return a.key() < b.key(); });
    for (; found != m_entries.cend() && found->key() == wanted.key(); ++found) {
        if (found->type == wanted.type && found->size == wanted.size
            && found->seconds == wanted.seconds && found->nanoseconds == wanted.nanoseconds)
            return true;
    }
    return false;
}

QuarantineZipArchive::Taken::Identity QuarantineZipArchive::Taken::identity(const struct stat &info)
{
    // Folders change size and time as entries come and go; their contents tell what changed.
    const bool folder = S_ISDIR(info.st_mode);
    return {quint64(info.st_dev),
            quint64(info.st_ino),
            quint32(info.st_mode & S_IFMT),
            folder ? 0 : qint64(info.st_size),
            folder ? 0 : qint64(info.st_mtim.tv_sec),
            folder ? 0 : qint64(info.st_mtim.tv_nsec)};
}

bool QuarantineZipArchive::zipFolderContents(const QString &folder, QuarantineArchiveStorage &out,
                                             Taken *taken, QString *error)
{
    const QFileInfo info(QFileInfo(folder).absoluteFilePath());
    FileDescriptor parent(SafeFileMove::openFolderNoFollow(info.absolutePath()));
    if (!parent.valid()) {
        setError(error,
                 SafeFileMove::unreachableFolderText(QStringLiteral("the folder %1").arg(folder),
                                                     errno));
        return false;
    }
    return zipEntryAt(parent.get(), QFile::encodeName(info.fileName()), true, out, taken, error);
}

bool QuarantineZipArchive::zipFile(const QString &file, QuarantineArchiveStorage &out, Taken *taken,
                                   QString *error)
{
    const QFileInfo info(file);
    FileDescriptor folder(SafeFileMove::openFolderNoFollow(info.absolutePath()));
    if (!folder.valid()) {
        setError(error,
                 SafeFileMove::unreachableFolderText(QStringLiteral("the folder of %1").arg(file),
                                                     errno));
        return false;
    }
    return zipEntryAt(folder.get(), QFile::encodeName(info.fileName()), false, out, taken, error);
}

bool QuarantineZipArchive::zipEntryAt(int folderFd, const QByteArray &name, bool folder,
                                      QuarantineArchiveStorage &out, Taken *taken, QString *error)
{
    if (folder) {
        FileDescriptor fd(
            ::openat(folderFd, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid()) {
            setError(error,
                     SafeFileMove::unreachableFolderText(
                         QStringLiteral("the folder %1").arg(QFile::decodeName(name)), errno));
            return false;
        }
        return zipInto(
            out, taken,
            [&](ZipWriter &writer) { return addFolderEntries(writer, std::move(fd), error); },
            error);
    }
    return zipInto(
        out, taken,
        [&](ZipWriter &writer) {
            FileDescriptor opened;
            if (!addEntryAt(writer, folderFd, name, name, &opened, error))
                return false;
            if (opened.valid()) {
                setError(error, QStringLiteral("%1 is a folder").arg(QFile::decodeName(name)));
                return false;
            }
            return true;
        },
        error);
}

std::optional<qint64> QuarantineZipArchive::verify(QuarantineArchiveStorage &zip, QString *error)
{
    ZipReader reader(zip);
    if (!reader.valid()) {
        setError(error,
                 zip.failure().isEmpty() ? QStringLiteral("the data is no ZIP archive")
                                         : zip.failure());
        return std::nullopt;
    }
    return checkEntries(reader, true, error);
}

std::optional<quint64> QuarantineZipArchive::statedDataSize(QuarantineArchiveStorage &zip,
                                                            QString *error)
{
    ZipReader reader(zip);
    if (!reader.valid()) {
        setError(error, QStringLiteral("the data is no ZIP archive"));
        return std::nullopt;
    }
    quint64 size = 0;
    if (!checkEntries(reader, false, error, &size))
        return std::nullopt;
    return size;
}

std::optional<quint64> QuarantineZipArchive::statedDataSize(const QByteArray &zip, QString *error)
{
    MemoryStorage storage(zip);
    return statedDataSize(storage, error);
}

std::optional<QStringList> QuarantineZipArchive::entryNames(QuarantineArchiveStorage &zip,
                                                            QString *error)
{
    ZipReader reader(zip);
    if (!reader.valid()) {
        setError(error, QStringLiteral("the data is no ZIP archive"));
        return std::nullopt;
    }
    if (!checkEntries(reader, false, error))
        return std::nullopt;
    QStringList names;
    for (qint64 i = 0; i < reader.count(); ++i) {
        Entry entry;
        if (!reader.goTo(i) || !readEntryHeader(reader.handle(), &entry, error))
            return std::nullopt;
        names.append(QFile::decodeName(entry.name));
    }
    return names;
}

bool QuarantineZipArchive::unzip(QuarantineArchiveStorage &zip, const QString &folder,
                                 QStringList *notes, QString *error, const ItemFinish &finish)
{
    return unzipFrom(zip, folder, finish, notes, error);
}

std::optional<QByteArray> QuarantineZipArchive::zipFolderContents(const QString &folder,
                                                                  QString *error)
{
    MemoryStorage storage;
    if (!zipFolderContents(folder, storage, nullptr, error))
        return std::nullopt;
    return storage.bytes();
}

std::optional<QByteArray> QuarantineZipArchive::zipFile(const QString &file, QString *error)
{
    MemoryStorage storage;
    if (!zipFile(file, storage, nullptr, error))
        return std::nullopt;
    return storage.bytes();
}

std::optional<QStringList> QuarantineZipArchive::entryNames(const QByteArray &zip, QString *error)
{
    MemoryStorage storage(zip);
    return entryNames(storage, error);
}

bool QuarantineZipArchive::unzipData(const QByteArray &zip, const QString &folder, QString *error,
                                     QStringList *notes, const ItemFinish &finish)
{
    MemoryStorage storage(zip);
    return unzip(storage, folder, notes, error, finish);
}
