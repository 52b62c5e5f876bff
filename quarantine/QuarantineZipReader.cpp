/*
 * Reads a ZIP archive's directory through minizip over an archive storage and turns each header
 * into a QuarantineZipEntry. It splits and checks the name, takes the kind and mode from the Unix
 * attributes, replaces 32-bit sizes with their ZIP64 values, and reads owner, time, extended
 * attributes and hard-link target from the extra fields. checkEntries goes through the entries in
 * directory order, applying the checks unpacking relies on before anything is written, and can
 * stream each file's data through QuarantineZipEntryStream to check size and CRC. The reader keeps
 * one spare StreamParts so successive streams share a zlib state.
 */
#include "QuarantineZipReader.h"

#include "quarantine/QuarantineZipEntryStream.h"

#include <QCryptographicHash>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <limits>
#include <sys/stat.h>

using namespace QuarantineZipFormat;

namespace {

using Entry = QuarantineZipEntry;
using ZipReader = QuarantineZipReader;
using EntryStream = QuarantineZipEntryStream;

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

quint32 byteAt(const QByteArray &bytes, qsizetype at)
{
    return quint32(quint8(bytes.at(at)));
}

// Little-endian, as ZIP fields are: bytes 0x34 0x12 give 0x1234. Callers check the bounds first.
quint32 word16(const QByteArray &bytes, qsizetype at)
{
    return byteAt(bytes, at) | (byteAt(bytes, at + 1) << 8);
}

quint32 word32(const QByteArray &bytes, qsizetype at)
{
    return word16(bytes, at) | (word16(bytes, at + 2) << 16);
}

// Layout: version byte (1), flags byte, 16-bit count, then for each attribute a 16-bit name size,
// the name, a 32-bit value size and the value. An unknown version is ignored; a truncated field
// keeps the attributes read so far.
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
        // Compared against the remaining room rather than added to valueAt, so a huge 32-bit size
        // cannot overflow the sum.
        if (valueSize > end - valueAt)
            return;
        entry->extras.xattrs.append({name, extra.mid(valueAt, valueSize)});
        at = valueAt + valueSize;
    }
}

// Owner, whole-second modification time and extras from the entry's extra fields; whether a
// modification time was among them.
bool readExtraFields(const QByteArray &extra, Entry *entry)
{
    bool timeRead = false;
    qsizetype offset = 0;
    // Each field is a 16-bit id, a 16-bit size and its data. A field running past the end stops
    // the walk, and what was read before it stands.
    while (offset + 4 <= extra.size()) {
        const quint16 id = quint16(word16(extra, offset));
        const quint16 size = quint16(word16(extra, offset + 2));
        const qsizetype data = offset + 4;
        if (data + size > extra.size())
            return timeRead;
        // "ux" with 4-byte IDs: version, size, uid, size, gid makes 1+1+4+1+4 = 11 bytes; any
        // other layout is ignored.
        if (id == unixOwnerExtraId && size == 11 && byteAt(extra, data) == 1
            && byteAt(extra, data + 1) == 4 && byteAt(extra, data + 6) == 4) {
            entry->uid = word32(extra, data + 2);
            entry->gid = word32(extra, data + 7);
            entry->hasOwner = true;
        } else if (id == timeExtraId && size >= 5 && (byteAt(extra, data) & 1)
                   && !entry->wideTime) {
            entry->modified = std::time_t(qint32(word32(extra, data + 1)));
            timeRead = true;
        } else if (id == wideTimeExtraId && size >= 9 && byteAt(extra, data) == 1) {
            const quint64 low = word32(extra, data + 1);
            const quint64 high = word32(extra, data + 5);
            // Low word first: low 0 and high 1 give 4294967296 seconds. The signed cast lets
            // negative times through.
            entry->modified = std::time_t(qint64(low | (high << 32)));
            entry->wideTime = true;
            timeRead = true;
        } else if (id == attributesExtraId) {
            readAttributesField(extra, data, size, entry);
        } else if (id == hardLinkExtraId && size >= 2 && byteAt(extra, data) == 1) {
            // Everything after the version byte is the name; size >= 2 keeps it non-empty.
            entry->extras.hardLinkOf = extra.mid(data + 1, size - 1);
        }
        offset = data + size;
    }
    return timeRead;
}

// The local time of the entry's DOS date, for archives without a time field of their own.
std::time_t dosTime(const tm_unz &date)
{
    std::tm local {};
    local.tm_sec = int(date.tm_sec);
    local.tm_min = int(date.tm_min);
    local.tm_hour = int(date.tm_hour);
    local.tm_mday = int(date.tm_mday);
    local.tm_mon = int(date.tm_mon);
    local.tm_year = int(date.tm_year) - 1900;
    // tm_unz holds the full year, hence the 1900 subtracted. A value of -1 lets mktime decide
    // daylight saving.
    local.tm_isdst = -1;
    return std::mktime(&local);
}

// A cap of 4096 refuses a 4097-byte target. It succeeds only when reading ended with 0 rather than
// an error and the close reported no error, such as a CRC mismatch.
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
    // In the ZIP64 field (id 1), 64-bit values appear only for sizes whose 32-bit value is
    // 0xffffffff, uncompressed first. data advances only when one is taken, so a lone wide
    // compressed size is read from the field's first 8 bytes. Only the first such field is used.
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

// Reads every entry's data and checks its size and its check value.
bool verifyData(const ZipReader &reader, const Entry &entry, QString *error)
{
    // Reads until read returns 0 (end) or -1 (failure). Only a clean end plus a passing close
    // counts as sound.
    EntryStream stream(reader, entry);
    QByteArray buffer(chunkSize, Qt::Uninitialized);
    int count = 0;
    while ((count = stream.read(buffer.data(), unsigned(buffer.size()))) > 0) { }
    if (count == 0 && stream.close())
        return true;
    setError(error, QuarantineZipReader::damagedEntryText(entry, stream.longer()));
    return false;
}

} // namespace

QuarantineZipReader::StreamParts::~StreamParts()
{
    // inflateEnd only when inflateInit2 succeeded on this object.
    if (zlibReady)
        inflateEnd(&zlib);
}

std::unique_ptr<QuarantineZipReader::StreamParts> QuarantineZipReader::takeStreamParts() const
{
    if (m_spareParts)
        return std::move(m_spareParts);
    return std::make_unique<StreamParts>();
}

void QuarantineZipReader::giveBackStreamParts(std::unique_ptr<StreamParts> parts) const
{
    // Only one spare is kept; parts returned while one is already spare are destroyed here, ending
    // their zlib state.
    if (!m_spareParts)
        m_spareParts = std::move(parts);
}

QuarantineZipReader::QuarantineZipReader(QuarantineArchiveStorage &storage)
    : m_stream {&storage}
{
    m_functions = m_stream.functions();
    // Opened through the storage's I/O functions. When opening or reading the global info fails,
    // m_count stays 0 and the loops over entries do nothing.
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

QuarantineZipReader::~QuarantineZipReader()
{
    if (m_zip)
        unzClose(m_zip);
}

// "a/./b//c" gives a, b, c. "a/../b", "/etc", a name holding NUL, and names such as "./" that
// leave no component are refused.
bool QuarantineZipReader::splitName(const QByteArray &name, QList<QByteArray> *components)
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

bool QuarantineZipReader::readEntryHeader(unzFile zip, Entry *entry, QString *error)
{
    unz_file_info64 info {};
    // The first call learns the name and extra sizes; the second fills buffers of exactly those
    // sizes.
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
    // The upper byte of version-made-by is 3 for Unix; only then do the upper 16 bits of the
    // external attributes hold the mode. Otherwise mode is 0 and defaults apply. 0x10 is the DOS
    // folder bit.
    const bool unixEntry = (info.version >> 8) == 3;
    const mode_t mode = unixEntry ? mode_t(info.external_fa >> 16) : 0;
    using Kind = Entry::Kind;
    // A folder wins over every other kind, so a trailing "/" makes a folder whatever the mode
    // says. For example, external 0xA1FF0000 gives mode 0120777, a link with permissions 0777.
    entry->kind = name.endsWith('/') || S_ISDIR(mode) || (info.external_fa & 0x10) ? Kind::Folder
        : S_ISLNK(mode)                                                            ? Kind::Link
        : S_ISFIFO(mode)                                                           ? Kind::Fifo
        : S_ISSOCK(mode)                                                           ? Kind::Socket
                                                                                   : Kind::File;
    // 07777 keeps the set-ID and sticky bits along with the permissions.
    entry->mode = mode ? (mode & 07777) : (entry->folder() ? 0755 : 0644);
    entry->size = info.uncompressed_size;
    entry->compressedSize = info.compressed_size;
    entry->crc = quint32(info.crc);
    entry->method = int(info.compression_method);
    // Runs after the library's sizes are copied, so ZIP64 values replace any 0xffffffff
    // placeholders left in them.
    readWideSizes(extra, entry);
    // mktime reads the zone file again on every call: only archives without a time field pay it.
    if (!readExtraFields(extra, entry))
        entry->modified = dosTime(info.tmu_date);
    // A link's target is its stored data, read through the library and capped; reading the header
    // of a link entry therefore reads its data too.
    if (entry->kind == Kind::Link && !readCurrentData(zip, &entry->linkTarget, maxLinkTargetSize)) {
        setError(
            error,
            QStringLiteral("the link entry \"%1\" is damaged").arg(QString::fromLocal8Bit(name)));
        return false;
    }
    return true;
}

// Components [a, b] give "a/b", so "./a" and "a//" both map to the same path "a".
QByteArray QuarantineZipReader::joined(const QList<QByteArray> &components)
{
    QByteArray path;
    for (const QByteArray &part : components)
        path += (path.isEmpty() ? QByteArray() : QByteArrayLiteral("/")) + part;
    return path;
}

QString QuarantineZipReader::damagedEntryText(const Entry &entry, bool longer)
{
    const QString name = QString::fromLocal8Bit(entry.name);
    if (longer)
        return QStringLiteral("the entry \"%1\" holds more than the %2 bytes it states")
            .arg(name)
            .arg(entry.size);
    return QStringLiteral("the entry \"%1\" is damaged").arg(name);
}

// Entries are taken in directory order, so a hard link may only name a data-holding file that
// appears before it and is not itself. The target is compared by its normalised path digest.
std::optional<qint64> QuarantineZipReader::checkEntries(QuarantineZipReader &reader, bool withData,
                                                        QString *error, quint64 *statedSize)
{
    // The files holding data so far, by a digest of their path: 16 bytes each, whatever the path.
    QSet<std::pair<quint64, quint64>> plainFiles;
    const auto digest = [](const QByteArray &path) {
        const QByteArray hash = QCryptographicHash::hash(path, QCryptographicHash::Sha256);
        std::pair<quint64, quint64> value;
        std::memcpy(&value.first, hash.constData(), sizeof value.first);
        std::memcpy(&value.second, hash.constData() + sizeof value.first, sizeof value.second);
        return value;
    };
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
                || !plainFiles.contains(digest(joined(target))) || joined(target) == path) {
                setError(error,
                         QStringLiteral("the hard link entry \"%1\" names no earlier file")
                             .arg(QString::fromLocal8Bit(entry.name)));
                return std::nullopt;
            }
        }
        // statedSize saturates: adding any size that would pass the quint64 maximum leaves the
        // maximum.
        if (entry.holdsData()) {
            plainFiles.insert(digest(path));
            if (statedSize)
                *statedSize = entry.size > std::numeric_limits<quint64>::max() - *statedSize
                    ? std::numeric_limits<quint64>::max()
                    : *statedSize + entry.size;
            if (withData && !verifyData(reader, entry, error))
                return std::nullopt;
        }
    }
    // The count is returned only after every entry passed.
    return reader.count();
}
