/*
 * Writes a quarantined file or folder tree into a ZIP archive kept in a QuarantineArchiveStorage,
 * with owner, time, extended attributes, the immutable flag and hard links carried in extra
 * fields. addFolderEntries walks the tree through FolderDescent, addEntryAt opens each entry
 * without following links and checks it is still the type first seen, and add writes it. add
 * compresses the first piece to pick stored or deflated, writes the data raw through minizip, and
 * gives the size and CRC computed here at the end. The hard-link map, read budget, digests and
 * attribute buffers are shared by all entries, and finish closes the archive and seals Taken.
 */
#include "QuarantineZipWriter.h"

#include "base/Utility.h"
#include "platform/FileDescriptor.h"
#include "platform/FolderDescent.h"
#include "quarantine/QuarantineChangeClock.h"
#include "quarantine/QuarantineItemSize.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <zlib.h>

using namespace QuarantineZipFormat;

namespace {

using EntryExtras = QuarantineZipFormat::Extras;

QString errnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// Little-endian, as ZIP fields are: 0x1234 appends 0x34 then 0x12.
void put16(QByteArray &field, quint16 value)
{
    field.append(char(value & 0xff));
    field.append(char(value >> 8));
}

// Appends the four bytes lowest first, so 0x01020304 becomes 04 03 02 01.
void put32(QByteArray &field, quint32 value)
{
    for (int shift = 0; shift < 32; shift += 8)
        field.append(char((value >> shift) & 0xff));
}

// The time as "UT" (where it fits in 32 bits, for other tools) and whole in our own field.
QByteArray timeExtraFields(std::time_t modified)
{
    // Both fields are id, length and a flag byte of 1 before the time: length 5 holds the flag and
    // 4 bytes, length 9 the flag and 8 bytes. A time of 2^32 seconds gets no UT field, and the
    // wide field holds a low word of 0 and a high word of 1.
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
    // A negative time keeps its two's-complement bits, so its high word is 0xffffffff.
    put32(field, quint32(quint64(seconds) >> 32));
    return field;
}

QByteArray hardLinkExtraField(const EntryExtras &extras)
{
    // Only entries that repeat an earlier hard link carry this field. The length counts the flag
    // byte plus the name, which earlierHardLink keeps within maxHardLinkNameSize.
    if (extras.hardLinkOf.isEmpty())
        return {};
    QByteArray field;
    put16(field, hardLinkExtraId);
    put16(field, quint16(extras.hardLinkOf.size() + 1));
    field.append(char(1));
    return field + extras.hardLinkOf;
}

// The body is a version byte of 1, a flag byte, a 16-bit count, then each name with a 16-bit
// length and each value with a 32-bit length. The field's length is cut to 16 bits here, and add
// rejects extras above maxExtraSize.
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

// The extended attributes and immutable flag of an open file or folder, read through the two
// buffers the caller keeps from entry to entry.
bool readExtras(int fd, EntryExtras *extras, QByteArray &names, QByteArray &value, QString *error)
{
    names.resize(65536);
    const ssize_t size = ::flistxattr(fd, names.data(), size_t(names.size()));
    // ENOTSUP is taken as no attributes: size stays negative, so the loop below does not run.
    if (size < 0 && errno != ENOTSUP) {
        setError(error, QStringLiteral("could not list extended attributes: ") + errnoText(errno));
        return false;
    }
    // Splits the NUL-separated list. A last name without a NUL runs to size, and empty names or
    // names over 0xffff bytes are skipped since their length would not fit the field.
    for (qsizetype at = 0, end = 0; at < size; at = end + 1) {
        end = names.indexOf('\0', at);
        if (end < 0 || end > size)
            end = size;
        if (end == at || end - at > 0xffff)
            continue;
        const QByteArray key(names.constData() + at, end - at);
        value.resize(65536);
        const ssize_t length = ::fgetxattr(fd, key.constData(), value.data(), size_t(value.size()));
        if (length < 0) {
            setError(error,
                     QStringLiteral("could not read the extended attribute %1: %2")
                         .arg(QString::fromLocal8Bit(key), errnoText(errno)));
            return false;
        }
        // Only the length bytes are kept, so the 64 KiB buffer can be reused for the next value.
        extras->xattrs.append({key, value.left(length)});
    }
    int flags = 0;
    // A failed ioctl counts as not immutable rather than as an error.
    extras->immutable = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL);
    return true;
}

QByteArray ownerExtraField(uid_t uid, gid_t gid)
{
    QByteArray field;
    put16(field, unixOwnerExtraId);
    // 11 bytes: version 1, then a size byte of 4 and the 32-bit uid, then a size byte of 4 and the
    // 32-bit gid.
    put16(field, 11);
    field.append(char(1));
    field.append(char(4));
    put32(field, uid);
    field.append(char(4));
    put32(field, gid);
    return field;
}

// Whether the path's bytes decode to text that encodes back to them: the scan's listing leaves
// out any other name, and all below it.
bool namedAsText(const QByteArray &path)
{
    // Pure ASCII always round-trips, so the decoding is skipped.
    if (std::all_of(path.cbegin(), path.cend(), [](char c) { return uchar(c) < 0x80; }))
        return true;
    return QFile::encodeName(QFile::decodeName(path)) == path;
}

zip_fileinfo entryInfo(const struct stat &info)
{
    // The date is the local time of the modification time, with the full year.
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
    // The Unix mode goes in the high 16 bits, and folders also get the 0x10 directory bit. A 0644
    // regular file (mode 0x81A4) gives 0x81A40000.
    zipInfo.external_fa = (uLong(info.st_mode & 0xffff) << 16) | (S_ISDIR(info.st_mode) ? 0x10 : 0);
    return zipInfo;
}

} // namespace

QuarantineZipWriter::QuarantineZipWriter(QuarantineArchiveStorage &out,
                                         QuarantineZipArchive::Taken *taken, qint64 readBudget)
    : m_stream {&out}
    , m_taken(taken)
    , m_readBudget(readBudget)
{
    // These functions route minizip's reads and writes to the storage, so the "storage" name below
    // is only what minizip hands back to them.
    m_functions = m_stream.functions();
    // A raw stream (negative window bits), as ZIP entries hold deflate data without a zlib header.
    // On failure m_zip is never opened.
    if (deflateInit2(&m_deflate, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY)
        != Z_OK)
        return;
    m_deflateReady = true;
    m_buffer.resize(chunkSize);
    // Room for one chunk's worst-case output, so firstPieceCompresses can deflate the whole first
    // piece in one call.
    m_packed.resize(qsizetype(deflateBound(&m_deflate, chunkSize)) + 64);
    m_zip = zipOpen2_64("storage", APPEND_STATUS_CREATE, nullptr, &m_functions);
}

QuarantineZipWriter::~QuarantineZipWriter()
{
    // Closes an archive that finish was never called on.
    if (m_zip)
        zipClose(m_zip, nullptr);
    if (m_deflateReady)
        deflateEnd(&m_deflate);
}

QString QuarantineZipWriter::storageFailure() const
{
    // The storage's own message only when the stream recorded a failure; callers prefer it to
    // their generic texts.
    return m_stream.failed ? m_stream.storage->failure() : QString();
}

QByteArray QuarantineZipWriter::earlierHardLink(const struct stat &info,
                                                const QByteArray &entryName)
{
    // Files with one link are never recorded. The key is device and inode, so the first link seen
    // is recorded and stores the data, and later links return its entry name.
    if (info.st_nlink < 2)
        return {};
    const auto key = std::make_pair(quint64(info.st_dev), quint64(info.st_ino));
    const auto found = m_hardLinks.constFind(key);
    if (found != m_hardLinks.cend())
        return found->entryName.size() <= maxHardLinkNameSize ? found->entryName : QByteArray();
    m_hardLinks.insert(key, {entryName, {}, false});
    return {};
}

bool QuarantineZipWriter::add(const QByteArray &name, const struct stat &info, int dataFd,
                              const QByteArray &inlineData, const EntryExtras &extras,
                              QString *error)
{
    // The same extra bytes go into the local and the central header.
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
    // The first piece tells whether the file's data compresses: what does not is stored.
    qint64 first = 0;
    bool deflated = false;
    if (dataFd >= 0) {
        // Reading the first piece here leaves it in m_buffer, and a deflated piece in m_packed,
        // for copyData to continue from.
        first = readPiece(name, dataFd, error);
        if (first < 0)
            return false;
        deflated = firstPieceCompresses(first);
    }
    // A file may grow to the file-data limit after it was measured: ZIP64 from the start. The
    // data is written as it is made here (raw), with its size and check given at the end.
    if (zipOpenNewFileInZip4_64(m_zip, name.constData(), &zipInfo, extra.constData(),
                                uInt(extra.size()), extra.constData(), uInt(extra.size()), nullptr,
                                deflated ? Z_DEFLATED : 0, deflated ? Z_BEST_SPEED : 0, 1,
                                -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, madeByUnix, 0,
                                dataFd >= 0 ? 1 : 0)
        != ZIP_OK) {
        // Any failure of the storage itself replaces the generic message.
        setError(error,
                 storageFailure().isEmpty() ? QStringLiteral("could not add %1 to the archive")
                                                  .arg(QString::fromLocal8Bit(name))
                                            : storageFailure());
        return false;
    }
    Written written;
    bool ok = true;
    if (dataFd >= 0)
        ok = copyData(name, dataFd, first, deflated, &written, error);
    else if (!inlineData.isEmpty()) {
        account(inlineData.constData(), inlineData.size(), &written);
        ok = writeOut(inlineData.constData(), inlineData.size());
    }
    // The raw close is given the size and CRC gathered by account. The message is set only if
    // nothing failed before, so the first error is the one reported.
    if (zipCloseFileInZipRaw64(m_zip, written.size, written.crc) != ZIP_OK && ok) {
        setError(
            error,
            QStringLiteral("could not finish %1 in the archive").arg(QString::fromLocal8Bit(name)));
        ok = false;
    }
    if (!ok && !storageFailure().isEmpty())
        setError(error, storageFailure());
    if (!ok)
        return false;
    // Only regular files get a fingerprint; a later hard link, which has no data fd, takes its
    // hash from the record of the first.
    if (S_ISREG(info.st_mode))
        noteFileFingerprint(name, info, dataFd);
    // Taken gets folder names without their trailing '/'.
    if (m_taken)
        m_taken->add(name.endsWith('/') ? name.chopped(1) : name, info);
    return true;
}

bool QuarantineZipWriter::finish(QString *error)
{
    // zipClose writes the central directory. m_zip is cleared so the destructor does not close it
    // twice.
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

QString QuarantineZipWriter::folderFingerprint() const
{
    // Hex of the digest fed with each counted file hash, in archive order.
    return QString::fromLatin1(m_folderDigest.result().toHex());
}

qint64 QuarantineZipWriter::readPiece(const QByteArray &name, int dataFd, QString *error)
{
    for (;;) {
        // EINTR is retried. Every byte read is charged to the budget: with 100 left, pieces of 64
        // and 40 bytes leave -4, and the item is reported as grown.
        const ssize_t count = ::read(dataFd, m_buffer.data(), size_t(m_buffer.size()));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            setError(error,
                     QStringLiteral("could not read %1: %2")
                         .arg(QString::fromLocal8Bit(name), errnoText(errno)));
            return -1;
        }
        m_readBudget -= count;
        if (m_readBudget < 0) {
            setError(error, QuarantineItemSize::grewText());
            return -1;
        }
        return count;
    }
}

bool QuarantineZipWriter::firstPieceCompresses(qint64 size)
{
    // An empty piece is stored. Reset lets one stream serve every file.
    if (size == 0 || deflateReset(&m_deflate) != Z_OK)
        return false;
    m_deflate.next_in = reinterpret_cast<Bytef *>(m_buffer.data());
    m_deflate.avail_in = uInt(size);
    m_deflate.next_out = reinterpret_cast<Bytef *>(m_packed.data());
    m_deflate.avail_out = uInt(m_packed.size());
    // Sync flush makes all output for the piece appear now, and the stream continues with later
    // pieces. Input left over means the output did not fit, and the file is stored.
    if (deflate(&m_deflate, Z_SYNC_FLUSH) != Z_OK || m_deflate.avail_in != 0)
        return false;
    // A 1600-byte piece must pack to under 1500 bytes: 1500 * 16 = 24000 is not below 1600 * 15 =
    // 24000, so it would be stored.
    m_packedSize = m_packed.size() - qsizetype(m_deflate.avail_out);
    // Less than a sixteenth saved is not worth deflating the rest.
    return m_packedSize * 16 < size * 15;
}

bool QuarantineZipWriter::writeOut(const char *data, qint64 size)
{
    // Empty writes are skipped; every caller passes at most one buffer's worth, so the size fits
    // unsigned.
    return size == 0 || zipWriteInFileInZip(m_zip, data, unsigned(size)) == ZIP_OK;
}

void QuarantineZipWriter::account(const char *data, qint64 size, Written *written)
{
    // The CRC and size are chained over the uncompressed bytes across pieces.
    written->crc = crc32(written->crc, reinterpret_cast<const Bytef *>(data), uInt(size));
    written->size += quint64(size);
}

bool QuarantineZipWriter::deflateOut(qint64 size, int flush)
{
    m_deflate.next_in = reinterpret_cast<Bytef *>(m_buffer.data());
    m_deflate.avail_in = uInt(size);
    int result = Z_OK;
    // Keeps deflating while the output buffer comes back full, meaning more output is pending, and
    // on Z_FINISH until the stream ends.
    do {
        m_deflate.next_out = reinterpret_cast<Bytef *>(m_packed.data());
        m_deflate.avail_out = uInt(m_packed.size());
        result = deflate(&m_deflate, flush);
        if (result == Z_STREAM_ERROR)
            return false;
        if (!writeOut(m_packed.constData(), m_packed.size() - qsizetype(m_deflate.avail_out)))
            return false;
    } while (m_deflate.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
    return true;
}

bool QuarantineZipWriter::copyData(const QByteArray &name, int dataFd, qint64 first, bool deflated,
                                   Written *written, QString *error)
{
    const auto failed = [&] {
        setError(
            error,
            QStringLiteral("could not write %1 to the archive").arg(QString::fromLocal8Bit(name)));
        return false;
    };
    // Each piece is read once: checked, hashed and archived from the one buffer.
    const QByteArray head = QByteArray::fromRawData(m_buffer.constData(), first);
    // The alias check looks only at the first piece, through a view of the buffer with no copy.
    m_fileIsAlias = Utility::isOpenFileAlias(dataFd, &head);
    account(m_buffer.constData(), first, written);
    m_fileDigest.add(QByteArrayView(m_buffer.constData(), first));
    // A deflated first piece is already packed in m_packed, and a stored one is written as read.
    if (!(deflated ? writeOut(m_packed.constData(), m_packedSize)
                   : writeOut(m_buffer.constData(), first)))
        return failed();
    // Starting from first means an empty file skips the loop. Otherwise reading goes on until read
    // returns 0.
    for (qint64 count = first; count > 0;) {
        count = readPiece(name, dataFd, error);
        if (count < 0)
            return false;
        account(m_buffer.constData(), count, written);
        m_fileDigest.add(QByteArrayView(m_buffer.constData(), count));
        if (count > 0
            && !(deflated ? deflateOut(count, Z_NO_FLUSH) : writeOut(m_buffer.constData(), count)))
            return failed();
    }
    // Ends the deflate stream only after the last piece, flushing what zlib still holds.
    if (deflated && !deflateOut(0, Z_FINISH))
        return failed();
    return true;
}

void QuarantineZipWriter::noteFileFingerprint(const QByteArray &entryName, const struct stat &info,
                                              int dataFd)
{
    const auto key = std::make_pair(quint64(info.st_dev), quint64(info.st_ino));
    QByteArray hash;
    bool alias = false;
    if (dataFd >= 0) {
        // An unfinished digest gives an empty hash.
        hash = m_fileDigest.hex().value_or(QString()).toLatin1();
        alias = m_fileIsAlias;
        // The first link's record takes the hash and alias flag so later links can reuse them.
        if (const auto linked = m_hardLinks.find(key); linked != m_hardLinks.end())
            *linked = {linked->entryName, hash, alias};
    } else if (const auto linked = m_hardLinks.constFind(key); linked != m_hardLinks.cend()) {
        hash = linked->md5;
        alias = linked->alias;
    }
    // Set for every regular file, including links without data.
    m_fileFingerprint = QString::fromLatin1(hash);
    // A folder's fingerprint leaves out aliases, and files the scan cannot name (a name below
    // the item that is no UTF-8), as the scan's does.
    if (!alias && namedAsText(entryName))
        m_folderDigest.addData(hash);
}

bool QuarantineZipWriter::addEntryAt(QuarantineZipWriter &writer, int folderFd,
                                     const QByteArray &name, const QByteArray &entryName,
                                     FileDescriptor *folder, QString *error)
{
    struct stat info
    {
    };
    // Not following links, so a symbolic link is described as itself.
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
        // A length that fills the buffer may be cut short, so it is refused.
        if (length < 0 || length >= target.size()) {
            setError(
                error,
                QStringLiteral("could not read the link %1").arg(QFile::decodeName(entryName)));
            return false;
        }
        target.truncate(length);
        return writer.add(entryName, info, -1, target, extras, error);
    }
    // FIFOs and sockets are archived with no data.
    if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))
        return writer.add(entryName, info, -1, {}, extras, error);
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        // A device is made only by the system's own installers; no archive brings one back.
        setError(error,
                 QStringLiteral("%1 is a special file and cannot be archived")
                     .arg(QFile::decodeName(entryName)));
        return false;
    }
    // O_NOFOLLOW refuses a link swapped in after fstatat, and O_NONBLOCK keeps a swapped-in FIFO
    // from blocking the open. The type check below then rejects any swap.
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
    // Its identity is what decides later whether it may be removed: taken where a rewrite
    // during the read cannot leave it as it was.
    if (S_ISREG(opened.st_mode) && !QuarantineChangeClock::settle(fd.get(), &opened)) {
        setError(
            error,
            QStringLiteral("%1 kept changing while it was read").arg(QFile::decodeName(entryName)));
        return false;
    }
    // Attributes are read through the opened handle, so they belong to the same file as the data.
    if (!readExtras(fd.get(), &extras, writer.m_xattrNames, writer.m_xattrValue, error))
        return false;
    if (S_ISREG(opened.st_mode)) {
        // Each hard link is an entry of its own, but the shared data is stored once.
        extras.hardLinkOf = writer.earlierHardLink(opened, entryName);
        // Only the first link of a file passes its data fd.
        return writer.add(entryName, opened, extras.hardLinkOf.isEmpty() ? fd.get() : -1, {},
                          extras, error);
    }
    // The folder's own entry is written before its contents, and its handle goes back to the
    // caller to be listed.
    if (!writer.add(entryName + '/', opened, -1, {}, extras, error))
        return false;
    *folder = std::move(fd);
    return true;
}

bool QuarantineZipWriter::addFolderEntries(QuarantineZipWriter &writer, FileDescriptor root,
                                           QString *error)
{
    // In listing order, as the scan's deep listing: the folder's fingerprint is the one the
    // results file gives it, and no folder's whole listing is held beside the archive's names.
    FolderDescent descent(FolderDescent::Order::Listing);
    // Listing a folder that cannot be opened or read stops the whole archive with its path in the
    // message.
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
    // A folder returned by addEntryAt is entered right after its entry, so its contents follow it
    // in the archive.
    while (const std::optional<FolderDescent::Entry> entry = descent.next()) {
        FileDescriptor folder;
        if (!addEntryAt(writer, entry->folder, entry->name, entry->path, &folder, error))
            return false;
        if (folder.valid() && !enter(std::move(folder), entry->path))
            return false;
    }
    // A listing error that ends next() early shows here rather than inside the loop.
    if (descent.failed()) {
        const QByteArray path = descent.failedPath();
        setError(error,
                 QStringLiteral("could not list %1: %2")
                     .arg(QFile::decodeName(path.isEmpty() ? path : path + '/'), errnoText(errno)));
        return false;
    }
    return true;
}
