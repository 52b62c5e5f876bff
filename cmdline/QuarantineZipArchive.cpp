/*
 * Packs a folder's contents or a single file into a ZIP archive held in memory, and unpacks such
 * an archive into a target folder without ever following a link. Writing walks folders through
 * descriptors, depth first in sorted name order. Each entry gets extra fields for owner, time,
 * extended attributes, immutable flag and hard link, and its data is streamed through minizip into
 * a byte array capped by the archive size limit. Unpacking first reads and checks every entry
 * header, hard-link holder and link target, so a bad archive writes nothing. It then walks the
 * entries again in the same order, creating each under a temporary name and renaming it into
 * place, and sets folder attributes in a final pass from the last entry back. The size limit is
 * one module-wide value that both archiving functions read.
 */
#include "QuarantineZipArchive.h"

#include "cmdline/QuarantineItemSize.h"
#include "platform/FileDescriptor.h"
#include "platform/FolderHandle.h"
#include "platform/SafeFileMove.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <linux/fs.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Buffer size for each read while archiving and while unpacking: 64 KiB.
constexpr int chunkSize = 64 * 1024;
// When archiving, a link target that fills this buffer is refused as possibly cut short. When
// unpacking, a link entry with more data than this is refused as damaged.
constexpr qint64 maxLinkTargetSize = 4096;
constexpr quint16 unixOwnerExtraId = 0x7875; // Info-ZIP "ux": version, uid and gid sizes and values
constexpr quint16 timeExtraId = 0x5455; // Info-ZIP "UT": flags, then the modification time
// Ours: version 1, flags (bit 0: immutable), then count-prefixed extended attributes.
constexpr quint16 attributesExtraId = 0x4154;
constexpr quint8 immutableBit = 1;
// Ours: version 1, then the name of the earlier entry holding the data this one shares.
constexpr quint16 hardLinkExtraId = 0x4c48;
// An earlier holder name longer than this is not offered for sharing, so the later hard link
// stores its own data instead. This keeps the hard-link field far below maxExtraSize.
constexpr qsizetype maxHardLinkNameSize = 0x4000;
// Module-wide archive size cap. It starts at the default, and setArchiveSizeLimit can only lower
// it; each ZipWriter takes its value when constructed.
qint64 s_archiveSizeLimit = QuarantineZipArchive::defaultArchiveSizeLimit;
// ZIP stores an entry's extra length in 16 bits. add() refuses an entry whose combined extra
// fields pass this size rather than cutting them.
constexpr qsizetype maxExtraSize = 0xfff0;
// "Version made by": high byte 3 marks a Unix host, which readEntries checks before trusting the
// mode in the upper external attribute bits; low byte 30 is spec version 3.0.
constexpr uLong madeByUnix = (3 << 8) | 30;

// The system message for an errno value, decoded with the locale's encoding.
QString errnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Callers may pass null to discard the text. A later call replaces an earlier text, which failed()
// relies on to put the size limit above a generic write error.
void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// ---- minizip over a byte array ---------------------------------------------------------------

struct MemoryStream
{
    // Not owned: it points at the byte array member of the ZipWriter or ZipReader that holds this
    // stream.
    QByteArray *bytes;
    qint64 position = 0;
    // Writing past it fails (and says so here) instead of growing the buffer.
    qint64 limit = std::numeric_limits<qint64>::max();
    // Set once and never cleared, so failed() can tell a size overflow from other failures after
    // minizip has only reported a write error.
    bool overLimit = false;
};

// minizip opens "memory" through this and uses the stream itself as the handle for every later
// callback. Create mode empties the array so a new archive starts at offset 0.
voidpf ZCALLBACK memoryOpen(voidpf opaque, const void *, int mode)
{
    auto *stream = static_cast<MemoryStream *>(opaque);
    if (mode & ZLIB_FILEFUNC_MODE_CREATE)
        stream->bytes->clear();
    stream->position = 0;
    return stream;
}

// Copies up to `size` bytes from the current position. At or past the end it returns 0, which
// minizip sees as a short read.
uLong ZCALLBACK memoryRead(voidpf, voidpf handle, void *buffer, uLong size)
{
    auto *stream = static_cast<MemoryStream *>(handle);
    const qint64 available = std::max<qint64>(0, stream->bytes->size() - stream->position);
    const qint64 count = std::min<qint64>(available, static_cast<qint64>(size));
    if (count > 0)
        std::memcpy(buffer, stream->bytes->constData() + stream->position, count);
    stream->position += count;
    return static_cast<uLong>(count);
}

// All or nothing. For example, with limit 100, position 90 and size 20, end is 110, so nothing is
// written and 0 makes minizip report a write error. Otherwise the array grows to `end` if needed.
uLong ZCALLBACK memoryWrite(voidpf, voidpf handle, const void *buffer, uLong size)
{
    auto *stream = static_cast<MemoryStream *>(handle);
    const qint64 end = stream->position + static_cast<qint64>(size);
    if (end > stream->limit) {
        stream->overLimit = true;
        return 0;
    }
    if (end > stream->bytes->size())
        stream->bytes->resize(end);
    std::memcpy(stream->bytes->data() + stream->position, buffer, size);
    stream->position = end;
    return size;
}

ZPOS64_T ZCALLBACK memoryTell(voidpf, voidpf handle)
{
    return static_cast<ZPOS64_T>(static_cast<MemoryStream *>(handle)->position);
}

// The target is measured from the start (SEEK_SET), the position or the end of the data. A target
// before 0 or past the data returns -1, so seeking never grows the array.
long ZCALLBACK memorySeek(voidpf, voidpf handle, ZPOS64_T offset, int origin)
{
    auto *stream = static_cast<MemoryStream *>(handle);
    qint64 base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        base = stream->position;
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        base = stream->bytes->size();
    const qint64 target = base + static_cast<qint64>(offset);
    if (target < 0 || target > stream->bytes->size())
        return -1;
    stream->position = target;
    return 0;
}

// Nothing to release: the byte array belongs to the writer or reader and outlives the minizip
// handle.
int ZCALLBACK memoryClose(voidpf, voidpf)
{
    return 0;
}

// Always 0; failures surface only through the short counts of read and write.
int ZCALLBACK memoryError(voidpf, voidpf)
{
    return 0;
}

// Every callback receives this stream as its opaque value and, through memoryOpen, as its handle.
zlib_filefunc64_def memoryFunctions(MemoryStream *stream)
{
    zlib_filefunc64_def functions {};
    functions.zopen64_file = memoryOpen;
    functions.zread_file = memoryRead;
    functions.zwrite_file = memoryWrite;
    functions.ztell64_file = memoryTell;
    functions.zseek64_file = memorySeek;
    functions.zclose_file = memoryClose;
    functions.zerror_file = memoryError;
    functions.opaque = stream;
    return functions;
}

// ---- writing ---------------------------------------------------------------------------------

void put16(QByteArray &field, quint16 value)
{
    // Little-endian, as ZIP fields require: 0x7875 is appended as 0x75 then 0x78.
    field.append(char(value & 0xff));
    field.append(char(value >> 8));
}

// Four bytes, lowest first.
void put32(QByteArray &field, quint32 value)
{
    for (int shift = 0; shift < 32; shift += 8)
        field.append(char((value >> shift) & 0xff));
}

// What an entry keeps besides its bytes: extended attributes and the immutable flag.
struct EntryExtras
{
    // Name and value pairs, in the order the file system listed them.
    QList<std::pair<QByteArray, QByteArray>> xattrs;
    bool immutable = false;
    // The earlier entry this file is a hard link of; its data is stored there only.
    QByteArray hardLinkOf;
};

// "UT" field: data size 5, flag byte 1 (modification time present), then the time as a signed
// 32-bit second count.
QByteArray timeExtraField(std::time_t modified)
{
    QByteArray field;
    put16(field, timeExtraId);
    put16(field, 5);
    field.append(char(1));
    put32(field, quint32(qint32(modified)));
    return field;
}

// Empty when the entry is not a later hard link. Otherwise the size covers the version byte plus
// the holder's name without a terminator; "a/b" gives size 4.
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

// Left out when there is nothing to keep. A body too long for its 16-bit size also makes the whole
// extra pass maxExtraSize, so add() refuses it.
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
    // flistxattr writes NUL-separated names. A file system without attributes (ENOTSUP) counts as
    // having none; any other failure, including a list too large for 64 KiB, fails the archive.
    QByteArray names(65536, Qt::Uninitialized);
    const ssize_t size = ::flistxattr(fd, names.data(), size_t(names.size()));
    if (size < 0 && errno != ENOTSUP) {
        setError(error, QStringLiteral("could not list extended attributes: ") + errnoText(errno));
        return false;
    }
    // The trailing NUL leaves an empty last piece, which is skipped. A name over 0xffff bytes
    // could not carry its 16-bit length and is skipped too.
    for (const QByteArray &name : names.left(std::max<ssize_t>(size, 0)).split('\0')) {
        if (name.isEmpty() || name.size() > 0xffff)
            continue;
        // A value larger than this buffer makes fgetxattr fail, and the whole archive fails with
        // it.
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
    // If the flags cannot be read, for example on a file system without them, the file counts as
    // not immutable rather than as an error.
    extras->immutable = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL);
    return true;
}

// "ux" field of 11 bytes: version 1, uid size 4, uid, gid size 4, gid. readExtraFields accepts
// only this exact layout.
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

// The header's DOS date comes from mtime in local time with the full year. The external attributes
// carry the Unix mode in the upper 16 bits plus the DOS folder bit 0x10; readEntries reads both
// back.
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

// Builds one archive in m_bytes: call valid(), then add() once per entry, then finish() once. The
// destructor closes the archive only when finish() was never reached.
class ZipWriter
{
public:
    // At most `readBudget` bytes of file data (and a piece) are read, however the files grow.
    ZipWriter(qint64 limit, qint64 readBudget)
        : m_readBudget(readBudget)
    {
        // Set before zipOpen so that every byte minizip writes, headers and central directory
        // included, counts against the limit.
        m_stream.limit = limit;
        m_functions = memoryFunctions(&m_stream);
        // Create mode reaches memoryOpen, which empties m_bytes; the name is never read by the
        // callbacks.
        m_zip = zipOpen2_64("memory", APPEND_STATUS_CREATE, nullptr, &m_functions);
    }
    ~ZipWriter()
    {
        if (m_zip)
            zipClose(m_zip, nullptr);
    }

    bool valid() const { return m_zip != nullptr; }
    bool overLimit() const { return m_stream.overLimit; }

    // The entry that first stored the data of this file when it has other hard links; none the
    // first time (the entry name is then kept for the next links).
    QByteArray earlierHardLink(const struct stat &info, const QByteArray &entryName)
    {
        // A file with a single name is never recorded, so the table holds only files that can be
        // shared.
        if (info.st_nlink < 2)
            return {};
        // Device and inode identify one file across all of its names.
        const auto key = std::make_pair(quint64(info.st_dev), quint64(info.st_ino));
        const auto found = m_hardLinks.constFind(key);
        if (found != m_hardLinks.cend())
            return found->size() <= maxHardLinkNameSize ? *found : QByteArray();
        // The first name seen becomes the holder. Because entries are added in walk order, the
        // holder always precedes its later links in the archive, which readEntries requires.
        m_hardLinks.insert(key, entryName);
        return {};
    }

    // Adds an entry whose data comes from the file descriptor (or the link target, or nothing).
    bool add(const QByteArray &name, const struct stat &info, int dataFd,
             const QByteArray &inlineData, const EntryExtras &extras, QString *error)
    {
        // The same extra bytes go into both the local and the central header.
        const zip_fileinfo zipInfo = entryInfo(info);
        const QByteArray extra = ownerExtraField(info.st_uid, info.st_gid)
            + timeExtraField(info.st_mtime) + attributesExtraField(extras)
            + hardLinkExtraField(extras);
        if (extra.size() > maxExtraSize) {
            setError(error,
                     QStringLiteral("the extended attributes of %1 are too large to archive")
                         .arg(QString::fromLocal8Bit(name)));
            return false;
        }
        // Only a regular file of 0xffffffff bytes or more gets zip64 from the start, since minizip
        // must know before any data is written.
        const bool large = S_ISREG(info.st_mode) && info.st_size >= 0xffffffffLL;
        // Raw deflate (-MAX_WBITS) with memory level 8, no password, and a Unix "made by" value so
        // that readEntries trusts the mode bits.
        if (zipOpenNewFileInZip4_64(m_zip, name.constData(), &zipInfo, extra.constData(),
                                    uInt(extra.size()), extra.constData(), uInt(extra.size()),
                                    nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, 8,
                                    Z_DEFAULT_STRATEGY, nullptr, 0, madeByUnix, 0, large ? 1 : 0)
            != ZIP_OK) {
            setError(error,
                     QStringLiteral("could not add %1 to the archive")
                         .arg(QString::fromLocal8Bit(name)));
            return false;
        }
        bool ok = true;
        // Only a symlink passes inline data, its target, which readEntries reads back as
        // linkTarget.
        if (!inlineData.isEmpty())
            ok = zipWriteInFileInZip(m_zip, inlineData.constData(), unsigned(inlineData.size()))
                == ZIP_OK;
        // -1 for links, folders and later hard links, which store no bytes of their own.
        if (dataFd >= 0) {
            QByteArray buffer(chunkSize, Qt::Uninitialized);
            for (;;) {
                const ssize_t count = ::read(dataFd, buffer.data(), buffer.size());
                if (count < 0 && errno == EINTR)
                    continue;
                if (count < 0) {
                    setError(error,
                             QStringLiteral("could not read %1: %2")
                                 .arg(QString::fromLocal8Bit(name), errnoText(errno)));
                    ok = false;
                    break;
                }
                if (count == 0)
                    break;
                // The budget is shared by all entries and is charged before writing. With 102400
                // bytes left, a first 64 KiB chunk leaves 36864 and the next drives it to -28672,
                // so at most one chunk beyond the budget is read and none of it is written.
                m_readBudget -= count;
                if (m_readBudget < 0) {
                    setError(error, QuarantineItemSize::grewText());
                    ok = false;
                    break;
                }
                // This includes the memory stream refusing bytes past the size limit; failed()
                // then reports the limit instead.
                if (zipWriteInFileInZip(m_zip, buffer.constData(), unsigned(count)) != ZIP_OK) {
                    setError(error,
                             QStringLiteral("could not write %1 to the archive")
                                 .arg(QString::fromLocal8Bit(name)));
                    ok = false;
                    break;
                }
            }
        }
        // The entry is closed even after a failure so minizip's state stays consistent, but only
        // the first error text is kept.
        if (zipCloseFileInZip(m_zip) != ZIP_OK && ok) {
            setError(error,
                     QStringLiteral("could not finish %1 in the archive")
                         .arg(QString::fromLocal8Bit(name)));
            ok = false;
        }
        return ok;
    }

    // Closing writes the central directory, which can itself cross the limit. Clearing m_zip keeps
    // the destructor from closing a second time.
    std::optional<QByteArray> finish(QString *error)
    {
        const int result = zipClose(m_zip, nullptr);
        m_zip = nullptr;
        if (result != ZIP_OK) {
            setError(error, QStringLiteral("could not finish the archive"));
            return std::nullopt;
        }
        return m_bytes;
    }

private:
    QByteArray m_bytes;
    MemoryStream m_stream {&m_bytes};
    zlib_filefunc64_def m_functions {};
    zipFile m_zip = nullptr;
    // Maps device and inode to the name of the entry that first stored the file's data.
    QHash<std::pair<quint64, quint64>, QByteArray> m_hardLinks;
    qint64 m_readBudget = 0;
};

// Adds one entry found in the folder handle: folders with their contents, links as links,
// regular files with their bytes; nothing is followed.
bool addFolderEntries(ZipWriter &writer, int folderFd, const QByteArray &prefix, QString *error);

// The fstatat type is checked again after opening with O_NOFOLLOW, so a name replaced by a link or
// another type in between is refused.
bool addEntryAt(ZipWriter &writer, int folderFd, const QByteArray &name,
                const QByteArray &entryName, QString *error)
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
        // A result that fills the whole buffer may be cut short, so it is refused rather than
        // stored.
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
        // No extras are read for a link; only its target, owner and time are kept.
        return writer.add(entryName, info, -1, target, extras, error);
    }
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        // Pipes, sockets and devices hold no content to keep; the archive cannot carry them.
        setError(error,
                 QStringLiteral("%1 is a special file and cannot be archived")
                     .arg(QFile::decodeName(entryName)));
        return false;
    }
    // O_NONBLOCK keeps the open from hanging if a pipe took the name after the stat; the type
    // check below then refuses it.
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
    // Extras are read from the opened descriptor, so they belong to the object that was checked.
    if (!readExtras(fd.get(), &extras, error))
        return false;
    if (S_ISREG(opened.st_mode)) {
        // Each hard link is an entry of its own, but the shared data is stored once.
        extras.hardLinkOf = writer.earlierHardLink(opened, entryName);
        return writer.add(entryName, opened, extras.hardLinkOf.isEmpty() ? fd.get() : -1, {},
                          extras, error);
    }
    // The folder entry ends in '/', and its contents follow with that prefix. The folder's
    // descriptor stays open during the recursion, one per level of depth.
    return writer.add(entryName + '/', opened, -1, {}, extras, error)
        && addFolderEntries(writer, fd.get(), entryName + '/', error);
}

// Adds the entries of the folder handle (relative name prefix) depth first.
bool addFolderEntries(ZipWriter &writer, int folderFd, const QByteArray &prefix, QString *error)
{
    std::optional<QList<QByteArray>> names = FolderHandle::entryNames(folderFd);
    if (!names) {
        setError(error,
                 QStringLiteral("could not list %1: %2")
                     .arg(QFile::decodeName(prefix), errnoText(errno)));
        return false;
    }
    // Sorting makes the archive order independent of the order in which the directory lists its
    // names.
    std::sort(names->begin(), names->end());
    for (const QByteArray &name : std::as_const(*names)) {
        if (!addEntryAt(writer, folderFd, name, prefix + name, error))
            return false;
    }
    return true;
}

// ---- reading ---------------------------------------------------------------------------------

struct Entry
{
    QByteArray name;
    QList<QByteArray> components;
    bool folder = false;
    bool link = false;
    // Permission and special bits only (07777); file type bits are dropped when reading.
    mode_t mode = 0;
    std::time_t modified = 0;
    // True only when a well-formed "ux" field was found; otherwise the restored entry keeps the
    // running user as its owner.
    bool hasOwner = false;
    uid_t uid = 0;
    gid_t gid = 0;
    QByteArray linkTarget;
    EntryExtras extras;
    // For a hard link of an earlier entry: that entry's name split into components.
    QList<QByteArray> hardLinkComponents;
};

// Holds the archive in its own member so the memory stream stays valid as long as the minizip
// handle does.
class ZipReader
{
public:
    explicit ZipReader(const QByteArray &zip)
        : m_bytes(zip)
    {
        m_functions = memoryFunctions(&m_stream);
        // Reads the central directory through the callbacks; null when the bytes are not a ZIP
        // archive.
        m_zip = unzOpen2_64("memory", &m_functions);
    }
    ~ZipReader()
    {
        if (m_zip)
            unzClose(m_zip);
    }
    bool valid() const { return m_zip != nullptr; }
    unzFile handle() const { return m_zip; }

private:
    QByteArray m_bytes;
    MemoryStream m_stream {&m_bytes};
    zlib_filefunc64_def m_functions {};
    unzFile m_zip = nullptr;
};

// The quint8 cast stops bytes of 0x80 and above from being sign-extended.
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

// Ignored unless the field has at least 4 bytes and version 1. Each name and value is checked
// against the field's end, and the first one that does not fit ends the list, keeping those before
// it. For instance, size 4 with count 2 yields no attributes.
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
        // Checks that the name and its 4-byte value length both fit before either is read.
        if (at + 2 + nameSize + 4 > end)
            return;
        const QByteArray name = extra.mid(at + 2, nameSize);
        const qsizetype valueSize = word32(extra, at + 2 + nameSize);
        const qsizetype valueAt = at + 2 + nameSize + 4;
        // Compared as a difference, so a huge 32-bit value size cannot overflow the sum.
        if (valueSize > end - valueAt)
            return;
        entry->extras.xattrs.append({name, extra.mid(valueAt, valueSize)});
        at = valueAt + valueSize;
    }
}

// Owner, whole-second modification time and extras from the entry's extra fields.
void readExtraFields(const QByteArray &extra, Entry *entry)
{
    // Walks id and size headers, skipping unknown ids. A field that runs past the end stops the
    // walk, and a repeated id overrides the earlier one.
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
        } else if (id == timeExtraId && size >= 5 && (byteAt(extra, data) & 1)) {
            // Replaces the DOS time readEntries set earlier with the exact second count.
            entry->modified = std::time_t(qint32(word32(extra, data + 1)));
        } else if (id == attributesExtraId) {
            readAttributesField(extra, data, size, entry);
        } else if (id == hardLinkExtraId && size >= 2 && byteAt(extra, data) == 1) {
            // The holder's name is everything after the version byte.
            entry->extras.hardLinkOf = extra.mid(data + 1, size - 1);
        }
        offset = data + size;
    }
}

// The entry's name split into components; false for names that could leave the target.
bool splitName(const QByteArray &name, QList<QByteArray> *components)
{
    // Empty parts and "." are dropped, so "a//./b/" gives ["a", "b"]. A ".." anywhere refuses the
    // name, and so does "./", which leaves no component.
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

// Appends the whole entry and fails as soon as it exceeds `cap`. A final count of 0 means a clean
// end and a negative one a read error; closing also reports a CRC mismatch.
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

// A hard link names an earlier entry that holds its data: a plain file, not itself a link.
bool findHardLinkTarget(const QList<Entry> &earlier, const QHash<QByteArray, qsizetype> &plainFiles,
                        Entry *entry, QString *error)
{
    // -1 when no earlier plain file has that exact name.
    const qsizetype holder = plainFiles.value(entry->extras.hardLinkOf, -1);
    // Refuses a hard-link flag on a folder or symlink, and also a holder whose components equal
    // the entry's own, such as "a/b" against "a//b", which would link a file to itself.
    if (entry->folder || entry->link || holder < 0
        || earlier.at(holder).components == entry->components) {
        setError(error,
                 QStringLiteral("the hard link entry \"%1\" names no earlier file")
                     .arg(QString::fromLocal8Bit(entry->name)));
        return false;
    }
    entry->hardLinkComponents = earlier.at(holder).components;
    return true;
}

// Reads every entry's header (and each link's target) and checks it; writes nothing.
bool readEntries(unzFile zip, QList<Entry> *entries, QString *error)
{
    // Maps each plain file's name to its index in `entries`. Hard links themselves are never
    // added, so a link naming another link is refused.
    QHash<QByteArray, qsizetype> plainFiles;
    // An archive with no entries is accepted and yields an empty list.
    int status = unzGoToFirstFile(zip);
    if (status == UNZ_END_OF_LIST_OF_FILE)
        return true;
    while (status == UNZ_OK) {
        unz_file_info64 info {};
        // The first call learns only the sizes; the second fills buffers of those sizes.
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
        Entry entry;
        entry.name = name;
        if (!splitName(name, &entry.components)) {
            setError(error,
                     QStringLiteral("refused the entry \"%1\": it leaves the target folder")
                         .arg(QString::fromLocal8Bit(name)));
            return false;
        }
        // The mode is trusted only from a Unix host. Otherwise it is 0, and a folder is recognised
        // by a trailing '/' or the DOS folder bit.
        const bool unixEntry = (info.version >> 8) == 3;
        const mode_t mode = unixEntry ? mode_t(info.external_fa >> 16) : 0;
        entry.folder = name.endsWith('/') || S_ISDIR(mode) || (info.external_fa & 0x10);
        entry.link = !entry.folder && S_ISLNK(mode);
        // Without a mode, folders get 0755 and files 0644.
        entry.mode = mode ? (mode & 07777) : (entry.folder ? 0755 : 0644);
        std::tm local {};
        local.tm_sec = int(info.tmu_date.tm_sec);
        local.tm_min = int(info.tmu_date.tm_min);
        local.tm_hour = int(info.tmu_date.tm_hour);
        local.tm_mday = int(info.tmu_date.tm_mday);
        local.tm_mon = int(info.tmu_date.tm_mon);
        local.tm_year = int(info.tmu_date.tm_year) - 1900;
        // -1 lets mktime decide daylight saving for the local DOS time; a "UT" field read next
        // replaces the result.
        local.tm_isdst = -1;
        entry.modified = std::mktime(&local);
        readExtraFields(extra, &entry);
        if (!entry.extras.hardLinkOf.isEmpty()
            && !findHardLinkTarget(*entries, plainFiles, &entry, error))
            return false;
        if (entry.link) {
            // The link target is read now, so a damaged link fails before anything is written.
            if (!readCurrentData(zip, &entry.linkTarget, maxLinkTargetSize)) {
                setError(error,
                         QStringLiteral("the link entry \"%1\" is damaged")
                             .arg(QString::fromLocal8Bit(name)));
                return false;
            }
        }
        // Only plain, non-link files may hold data for later hard links.
        if (!entry.folder && !entry.link && entry.extras.hardLinkOf.isEmpty())
            plainFiles.insert(entry.name, entries->size());
        entries->append(entry);
        status = unzGoToNextFile(zip);
    }
    // UNZ_END_OF_LIST_OF_FILE is the only normal way out of the loop; any other status means
    // damage.
    if (status != UNZ_END_OF_LIST_OF_FILE) {
        setError(error, QStringLiteral("the archive's directory is damaged"));
        return false;
    }
    return true;
}

// Opens (creating or replacing links with folders) the folders of components below rootFd.
FileDescriptor openFolders(int rootFd, const QList<QByteArray> &components, QString *error)
{
    // Starts from a duplicate, so the caller's descriptor is never consumed; with no components
    // that duplicate is what returns.
    FileDescriptor current(::fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
    for (const QByteArray &part : components) {
        // O_PATH handles serve only as anchors for the *at calls made relative to them.
        const int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        FileDescriptor next(::openat(current.get(), part.constData(), flags));
        if (!next.valid()) {
            struct stat info
            {
            };
            const bool exists
                = ::fstatat(current.get(), part.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0;
            // A link in the way is removed and replaced by a real folder, so restoring never
            // passes through a link.
            if (exists && S_ISLNK(info.st_mode)) {
                if (::unlinkat(current.get(), part.constData(), 0) != 0) {
                    setError(error,
                             QStringLiteral("could not replace the link %1: %2")
                                 .arg(QString::fromLocal8Bit(part), errnoText(errno)));
                    return FileDescriptor();
                }
            } else if (exists) {
                setError(error,
                         QStringLiteral("%1 is in the way of a folder")
                             .arg(QString::fromLocal8Bit(part)));
                return FileDescriptor();
            }
            // EEXIST is tolerated because the reopen below, still with O_NOFOLLOW, decides. New
            // folders are 0700 until finishFolder sets the archived mode.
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

QByteArray temporaryName(const QByteArray &name)
{
    // Hidden, at most 100 bytes of the name, with a random base-36 suffix. The O_EXCL create and
    // symlinkat both fail rather than overwrite if the name is taken.
    return "." + name.left(100) + ".restore-"
        + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
}

// Owners are given back only when we may; otherwise the running user keeps them. A null name
// means the descriptor itself.
void applyOwner(int fd, const char *name, const Entry &entry)
{
    // Only an effective uid of 0 gives files away; otherwise nothing changes, and a failing chown
    // is ignored.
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
    // A failing attribute is ignored; flags 0 creates or replaces.
    for (const auto &[name, value] : entry.extras.xattrs)
        ::fsetxattr(fd, name.constData(), value.constData(), size_t(value.size()), 0);
}

// Adds the immutable flag to the flags already set instead of replacing them; failures are
// ignored.
void applyImmutable(int fd, const Entry &entry)
{
    int flags = 0;
    if (entry.extras.immutable && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags |= FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
}

// Sets both access and modification time to the archived time; AT_SYMLINK_NOFOLLOW changes a
// link's own times.
void applyTimes(int fd, const char *name, const Entry &entry)
{
    const struct timespec times[2] = {{entry.modified, 0}, {entry.modified, 0}};
    ::utimensat(fd, name, times, AT_SYMLINK_NOFOLLOW);
}

// Where a restored file's bytes come from: read gives a count (0 at the end, less on failure),
// close says whether everything read was sound.
struct DataSource
{
    // Returns the byte count: 0 at the end, negative on failure.
    std::function<int(char *, unsigned)> read;
    std::function<bool()> close;
};

// Opens the reader's current entry at once. If that fails, read returns -1 and close false, so
// writeFileEntry reports the entry as damaged.
DataSource currentEntryData(unzFile zip)
{
    const bool opened = unzOpenCurrentFile(zip) == UNZ_OK;
    return {[zip, opened](char *buffer, unsigned size) {
                return opened ? unzReadCurrentFile(zip, buffer, size) : -1;
            },
            [zip, opened] { return opened && unzCloseCurrentFile(zip) == UNZ_OK; }};
}

// Retries reads cut short by a signal. close is always true because the caller keeps the
// descriptor.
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

// Writes a 0600 temporary file, copies the data, sets owner, mode, extras and times, syncs it and
// renames it over the entry's name. On any failure the temporary file is removed and an existing
// file of that name is left untouched.
bool writeFileEntry(const DataSource &source, int folderFd, const Entry &entry, QString *error)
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
    // Ends at the source's end, on a read failure, or once a write has failed.
    while (ok && (count = source.read(buffer.data(), unsigned(buffer.size()))) > 0) {
        const char *data = buffer.constData();
        qsizetype left = count;
        // Partial writes continue from where they stopped.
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
    // A negative count is a read failure from the source.
    if (count < 0)
        ok = false;
    // Closed even after a failure, so the archive entry is always closed.
    if (!source.close())
        ok = false;
    if (ok) {
        // The owner before the mode: a change of owner clears set-user-ID and set-group-ID.
        applyOwner(out.get(), nullptr, entry);
        ::fchmod(out.get(), entry.mode);
        applyExtras(out.get(), entry);
        // Times are set after the data and attributes.
        const struct timespec times[2] = {{entry.modified, 0}, {entry.modified, 0}};
        ::futimens(out.get(), times);
        // Only data that reached the disk is renamed into place.
        ok = ::fsync(out.get()) == 0;
    }
    // The rename replaces an existing file of that name in one step; a folder in the way makes it
    // fail.
    if (ok && ::renameat(folderFd, temporary.constData(), folderFd, name.constData()) == 0) {
        applyImmutable(out.get(), entry); // an immutable file could not be renamed
        return true;
    }
    // Saved before unlinkat can change errno.
    const int saved = errno;
    ::unlinkat(folderFd, temporary.constData(), 0);
    setError(
        error,
        ok ? QStringLiteral("could not put %1 in place: %2")
                 .arg(QString::fromLocal8Bit(entry.name), errnoText(saved))
           : QStringLiteral("the entry \"%1\" is damaged").arg(QString::fromLocal8Bit(entry.name)));
    return false;
}

// Renames the entry made under a temporary name to its own name; the temporary name is gone
// either way (renaming onto another link of the same file leaves both names).
bool putInPlace(int folderFd, const QByteArray &temporary, const QByteArray &name,
                const QString &what, QString *error)
{
    const bool renamed
        = ::renameat(folderFd, temporary.constData(), folderFd, name.constData()) == 0;
    // A rename onto another name for the same file reports success yet leaves the temporary name,
    // so the unlink that follows removes it.
    if (!renamed)
        setError(error,
                 QStringLiteral("could not put %1 in place: %2").arg(what, errnoText(errno)));
    ::unlinkat(folderFd, temporary.constData(), 0);
    return renamed;
}

// A hard link to the file an earlier entry restored; where the system refuses the link (an
// immutable file, too many links) the file's bytes are copied instead.
bool writeHardLinkEntry(int rootFd, int folderFd, const Entry &entry, QString *error)
{
    // The holder's folder is reopened from the root, because the holder may sit in another folder.
    QList<QByteArray> parents = entry.hardLinkComponents;
    const QByteArray holderName = parents.takeLast();
    FileDescriptor holderFolder = openFolders(rootFd, parents, error);
    if (!holderFolder.valid())
        return false;
    const QByteArray &name = entry.components.last();
    const QByteArray temporary = temporaryName(name);
    struct stat holder
    {
    };
    // Links only while the holder is still a regular file, under a temporary name first so an
    // existing entry is replaced in one rename.
    if (::fstatat(holderFolder.get(), holderName.constData(), &holder, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISREG(holder.st_mode)
        && ::linkat(holderFolder.get(), holderName.constData(), folderFd, temporary.constData(), 0)
            == 0) {
        return putInPlace(folderFd, temporary, name, QString::fromLocal8Bit(entry.name), error);
    }
    // The copy path opens the holder with the same O_NONBLOCK and type check used when archiving.
    FileDescriptor data(::openat(holderFolder.get(), holderName.constData(),
                                 O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!data.valid() || ::fstat(data.get(), &holder) != 0 || !S_ISREG(holder.st_mode)) {
        setError(error,
                 QStringLiteral("could not open %1 to restore its hard link %2")
                     .arg(QString::fromLocal8Bit(entry.extras.hardLinkOf),
                          QString::fromLocal8Bit(entry.name)));
        return false;
    }
    // The copy gets this entry's own mode, owner and times from the archive.
    return writeFileEntry(fileData(data.get()), folderFd, entry, error);
}

// The target is written exactly as stored, relative or absolute. Later steps replace a link in the
// way rather than follow it.
bool writeLinkEntry(int folderFd, const Entry &entry, QString *error)
{
    const QByteArray &name = entry.components.last();
    const QByteArray temporary = temporaryName(name);
    if (::symlinkat(entry.linkTarget.constData(), folderFd, temporary.constData()) != 0) {
        setError(error,
                 QStringLiteral("could not create the link %1: %2")
                     .arg(QString::fromLocal8Bit(entry.name), errnoText(errno)));
        return false;
    }
    // fchownat with AT_SYMLINK_NOFOLLOW changes the link itself, not what it points to.
    applyOwner(folderFd, temporary.constData(), entry);
    applyTimes(folderFd, temporary.constData(), entry);
    return putInPlace(folderFd, temporary, name,
                      QStringLiteral("the link ") + QString::fromLocal8Bit(entry.name), error);
}

// Reopens the folder from the root, then opens it O_RDONLY, since the O_PATH handles from
// openFolders do not accept fchmod, attribute or flag calls. Each failure is ignored.
void finishFolder(int rootFd, const Entry &entry)
{
    QList<QByteArray> parents = entry.components;
    const QByteArray last = parents.takeLast();
    QString ignored;
    FileDescriptor parent = openFolders(rootFd, parents, &ignored);
    if (!parent.valid())
        return;
    FileDescriptor folder(
        ::openat(parent.get(), last.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid())
        return;
    applyOwner(folder.get(), nullptr, entry);
    ::fchmod(folder.get(), entry.mode);
    applyExtras(folder.get(), entry);
    const struct timespec times[2] = {{entry.modified, 0}, {entry.modified, 0}};
    ::futimens(folder.get(), times);
    // The immutable flag comes last, once nothing else needs changing.
    applyImmutable(folder.get(), entry);
}

// The target folder, created when missing; never reached through a link.
FileDescriptor openTarget(const QString &folder, QString *error)
{
    // A relative folder is resolved against the current working directory.
    const QString absolute = QFileInfo(folder).absoluteFilePath();
    FileDescriptor fd(SafeFileMove::openFolderNoFollow(absolute, true));
    if (!fd.valid())
        setError(error,
                 SafeFileMove::unreachableFolderText(QStringLiteral("the folder %1").arg(absolute),
                                                     errno));
    return fd;
}

// Why the archive could not be made: above all, that it outgrew the limit.
std::nullopt_t failed(const ZipWriter &writer, QString *error)
{
    // Crossing the limit surfaces as a write or close failure, so its text replaces the one set
    // there. The limit is shown in MiB: 104857600 >> 20 gives 100.
    if (writer.overLimit())
        setError(error,
                 QStringLiteral("its archive would be larger than the quarantine keeps (%1 MiB)")
                     .arg(s_archiveSizeLimit >> 20));
    return std::nullopt;
}

} // namespace

qint64 QuarantineZipArchive::archiveSizeLimit()
{
    return s_archiveSizeLimit;
}

void QuarantineZipArchive::setArchiveSizeLimit(qint64 bytes)
{
    // Values above the default are clamped to it, and the new limit applies to every archive made
    // afterwards.
    s_archiveSizeLimit = std::min(bytes, defaultArchiveSizeLimit);
}

std::optional<QByteArray> QuarantineZipArchive::zipFolderContents(const QString &folder,
                                                                  QString *error)
{
    // The read budget comes from QuarantineItemSize::fileDataLimit.
    ZipWriter writer(s_archiveSizeLimit, QuarantineItemSize::fileDataLimit());
    if (!writer.valid()) {
        setError(error, QStringLiteral("could not start an archive"));
        return std::nullopt;
    }
    FileDescriptor fd(SafeFileMove::openFolderNoFollow(QFileInfo(folder).absoluteFilePath()));
    if (!fd.valid()) {
        setError(error,
                 SafeFileMove::unreachableFolderText(QStringLiteral("the folder %1").arg(folder),
                                                     errno));
        return std::nullopt;
    }
    // An empty prefix gives top-level entries bare names; the folder's own name is not stored.
    if (!addFolderEntries(writer, fd.get(), {}, error))
        return failed(writer, error);
    std::optional<QByteArray> zip = writer.finish(error);
    return zip ? zip : failed(writer, error);
}

// One entry named by the file's last component. A folder brings its contents, and a link is stored
// as a link.
std::optional<QByteArray> QuarantineZipArchive::zipFile(const QString &file, QString *error)
{
    ZipWriter writer(s_archiveSizeLimit, QuarantineItemSize::fileDataLimit());
    if (!writer.valid()) {
        setError(error, QStringLiteral("could not start an archive"));
        return std::nullopt;
    }
    const QFileInfo info(file);
    FileDescriptor folder(SafeFileMove::openFolderNoFollow(info.absolutePath()));
    if (!folder.valid()) {
        setError(error,
                 SafeFileMove::unreachableFolderText(QStringLiteral("the folder of %1").arg(file),
                                                     errno));
        return std::nullopt;
    }
    const QByteArray name = QFile::encodeName(info.fileName());
    if (!addEntryAt(writer, folder.get(), name, name, error))
        return failed(writer, error);
    std::optional<QByteArray> zip = writer.finish(error);
    return zip ? zip : failed(writer, error);
}

// Runs the same header checks as unzipData, so a listing succeeds only for archives that would
// pass them.
std::optional<QStringList> QuarantineZipArchive::entryNames(const QByteArray &zip, QString *error)
{
    ZipReader reader(zip);
    if (!reader.valid()) {
        setError(error, QStringLiteral("the data is no ZIP archive"));
        return std::nullopt;
    }
    QList<Entry> entries;
    if (!readEntries(reader.handle(), &entries, error))
        return std::nullopt;
    QStringList names;
    for (const Entry &entry : entries)
        names.append(QFile::decodeName(entry.name));
    return names;
}

// Nothing is written unless every header passes. A failure during the writing pass leaves the
// entries written before it in place.
bool QuarantineZipArchive::unzipData(const QByteArray &zip, const QString &folder, QString *error)
{
    ZipReader reader(zip);
    if (!reader.valid()) {
        setError(error, QStringLiteral("the data is no ZIP archive"));
        return false;
    }
    QList<Entry> entries;
    if (!readEntries(reader.handle(), &entries, error))
        return false;
    // The target is opened, and possibly created, only after the checks have passed.
    FileDescriptor root = openTarget(folder, error);
    if (!root.valid())
        return false;

    // Rewinds for the second walk, whose order matches readEntries. An empty archive has no first
    // file and is still accepted.
    if (unzGoToFirstFile(reader.handle()) != UNZ_OK && !entries.isEmpty()) {
        setError(error, QStringLiteral("the archive's directory is damaged"));
        return false;
    }
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const Entry &entry = entries.at(i);
        // Advances the archive in step with the list, so the current entry is always `entry`.
        if (i > 0 && unzGoToNextFile(reader.handle()) != UNZ_OK) {
            setError(error, QStringLiteral("the archive's directory is damaged"));
            return false;
        }
        QList<QByteArray> parents = entry.components;
        // A file's last component is its own name; a folder's whole path is created here.
        if (!entry.folder)
            parents.removeLast();
        FileDescriptor parent = openFolders(root.get(), parents, error);
        if (!parent.valid())
            return false;
        // Folders keep mode 0700 until the final pass.
        if (entry.folder)
            continue;
        // A symlink is made from its target, a plain file takes the current entry's data, and a
        // hard link links to or copies its holder.
        const bool written = entry.link ? writeLinkEntry(parent.get(), entry, error)
            : entry.hardLinkComponents.isEmpty()
            ? writeFileEntry(currentEntryData(reader.handle()), parent.get(), entry, error)
            : writeHardLinkEntry(root.get(), parent.get(), entry, error);
        if (!written)
            return false;
    }
    // Folder modes and times last, deepest first, so read-only folders do not block their
    // contents and writing the contents does not change the times again.
    for (qsizetype i = entries.size() - 1; i >= 0; --i) {
        if (entries.at(i).folder)
            finishFolder(root.get(), entries.at(i));
    }
    return true;
}
