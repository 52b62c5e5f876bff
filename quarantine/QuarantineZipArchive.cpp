/*
 * Builds, checks and unpacks the ZIP archive of a quarantined item by handing the work to the
 * writer, reader and unpacker. Zipping opens the item's parent folder without following links,
 * then zipInto runs a writer over the given storage and fills an optional Taken record and
 * fingerprint. The in-memory overloads wrap the same calls around a memory storage. Taken keeps
 * 128-bit digests of each entry's name and identity in a vector; seal must run after the last add
 * and before holds or renew, because both rely on it being sorted. The reading calls each build a
 * fresh reader and run the same entry checks that unpacking applies.
 */
#include "QuarantineZipArchive.h"

#include "platform/FileDescriptor.h"
#include "platform/HandleLimit.h"
#include "platform/SafeFileMove.h"
#include "platform/Utf8Text.h"
#include "quarantine/QuarantineItemSize.h"
#include "quarantine/QuarantineMemoryStorage.h"
#include "quarantine/QuarantineZipReader.h"
#include "quarantine/QuarantineZipUnpacker.h"
#include "quarantine/QuarantineZipWriter.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <functional>

namespace {

using Entry = QuarantineZipEntry;
using ZipReader = QuarantineZipReader;
using ZipWriter = QuarantineZipWriter;

// The error pointer may be null; the text is then dropped.
void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// The writer is capped at the quarantine's file-data limit. Because of the &&, finish runs only
// when add succeeded, so a failed add returns with add's own error text in place.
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

// Appends without sorting; holds and renew see the entry correctly only after seal has sorted the
// vector.
void QuarantineZipArchive::Taken::add(const QByteArray &name, const struct stat &info)
{
    m_entries.push_back(digest(name, info));
}

void QuarantineZipArchive::Taken::seal()
{
    std::sort(m_entries.begin(), m_entries.end());
}

bool QuarantineZipArchive::Taken::holds(const QByteArray &name, const struct stat &info) const
{
    // A binary search, so this is only correct after seal. Each lookup costs one SHA-256 over the
    // identity fields and the name.
    return std::binary_search(m_entries.cbegin(), m_entries.cend(), digest(name, info));
}

bool QuarantineZipArchive::Taken::renew(const QByteArray &name, const struct stat &before,
                                        const struct stat &after)
{
    // The digest as archived must be present; otherwise nothing changes and false is returned.
    // When found, the old digest is erased and the new one inserted at its upper bound, so the
    // vector stays sorted for later holds and renew calls.
    const auto found = std::lower_bound(m_entries.begin(), m_entries.end(), digest(name, before));
    if (found == m_entries.end() || *found != digest(name, before))
        return false;
    m_entries.erase(found);
    m_entries.insert(std::upper_bound(m_entries.begin(), m_entries.end(), digest(name, after)),
                     digest(name, after));
    return true;
}

QuarantineZipArchive::Taken::Digest QuarantineZipArchive::Taken::digest(const QByteArray &name,
                                                                        const struct stat &info)
{
    // Folders change size and times as entries come and go; their contents tell what changed.
    const bool folder = S_ISDIR(info.st_mode);
    // Only the file-type bits of the mode are kept, so permission changes never alter a folder's
    // digest. A file's ctime changes on any chmod or chown, so the program's own changes to a
    // file's group or flags alter its digest; that is what renew accounts for.
    const qint64 fields[] = {qint64(info.st_dev),
                             qint64(info.st_ino),
                             qint64(info.st_mode & S_IFMT),
                             folder ? 0 : qint64(info.st_size),
                             folder ? 0 : qint64(info.st_mtim.tv_sec),
                             folder ? 0 : qint64(info.st_mtim.tv_nsec),
                             folder ? 0 : qint64(info.st_ctim.tv_sec),
                             folder ? 0 : qint64(info.st_ctim.tv_nsec)};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The array is hashed as raw host-order bytes, followed by the name. The same name with any
    // differing field (for example, an mtime one nanosecond later) gives a different digest.
    hash.addData(QByteArrayView(reinterpret_cast<const char *>(fields), sizeof fields));
    hash.addData(name);
    const QByteArrayView result = hash.resultView();
    Digest value;
    // The first 16 of the 32 hash bytes fill the pair. The pair's ordering (first, then second) is
    // what sort, binary_search and the bounds in renew use.
    std::memcpy(&value.first, result.data(), sizeof value.first);
    std::memcpy(&value.second, result.data() + sizeof value.first, sizeof value.second);
    return value;
}

bool QuarantineZipArchive::zipFolderContents(const QString &folder, QuarantineArchiveStorage &out,
                                             Taken *taken, QString *error)
{
    // The path is made absolute first, so a relative folder such as "item" still has a parent to
    // open. fileName is then its last component, which zipEntryAt opens relative to that parent
    // without following a link.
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
    // Only the file's folder is opened here; the file itself is reached by name inside it in
    // zipEntryAt, so a link in the file's place is stored as a link.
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
        // O_PATH with O_DIRECTORY and O_NOFOLLOW: a link or non-folder in the item's place fails
        // here, before any archive is started.
        FileDescriptor fd(
            ::openat(folderFd, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid()) {
            setError(error,
                     SafeFileMove::unreachableFolderText(
                         QStringLiteral("the folder %1").arg(QFile::decodeName(name)), errno));
            return false;
        }
        // The lambda moves fd into addFolderEntries, which takes ownership. The fingerprint is
        // recorded only once every entry has been added.
        return zipInto(
            out, taken,
            [&](ZipWriter &writer) {
                if (!ZipWriter::addFolderEntries(writer, std::move(fd), error))
                    return false;
                if (taken)
                    taken->setFingerprint(writer.folderFingerprint());
                return true;
            },
            error);
    }
    return zipInto(
        out, taken,
        [&](ZipWriter &writer) {
            FileDescriptor opened;
            if (!ZipWriter::addEntryAt(writer, folderFd, name, name, &opened, error))
                return false;
            // addEntryAt fills opened when the named entry is a folder. A file item refuses that
            // instead of archiving a folder tree under a file's name.
            if (opened.valid()) {
                setError(error, QStringLiteral("%1 is a folder").arg(QFile::decodeName(name)));
                return false;
            }
            if (taken)
                taken->setFingerprint(writer.fileFingerprint());
            return true;
        },
        error);
}

// Unlike the other readers, this reports the storage's own failure text when there is one, so a
// read error is not shown as a format error.
std::optional<qint64> QuarantineZipArchive::verify(QuarantineArchiveStorage &zip, QString *error)
{
    ZipReader reader(zip);
    if (!reader.valid()) {
        setError(error,
                 zip.failure().isEmpty() ? QStringLiteral("the data is no ZIP archive")
                                         : zip.failure());
        return std::nullopt;
    }
    // With withData true, every file entry's data is streamed and its size and CRC are checked.
    return QuarantineZipReader::checkEntries(reader, true, error);
}

std::optional<quint64> QuarantineZipArchive::statedDataSize(QuarantineArchiveStorage &zip,
                                                            QString *error)
{
    ZipReader reader(zip);
    if (!reader.valid()) {
        setError(error, QStringLiteral("the data is no ZIP archive"));
        return std::nullopt;
    }
    // checkEntries adds to this total, so it must start at zero.
    quint64 size = 0;
    if (!QuarantineZipReader::checkEntries(reader, false, error, &size))
        return std::nullopt;
    return size;
}

std::optional<quint64> QuarantineZipArchive::statedDataSize(const QByteArray &zip, QString *error)
{
    QuarantineMemoryStorage storage(zip);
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
    if (!QuarantineZipReader::checkEntries(reader, false, error))
        return std::nullopt;
    QStringList names;
    // A second pass, run only after checkEntries accepted every entry. Each header is read again
    // in archive order, including a link entry's target data.
    for (qint64 i = 0; i < reader.count(); ++i) {
        Entry entry;
        if (!reader.goTo(i)
            || !QuarantineZipReader::readEntryHeader(reader.handle(), &entry, error))
            return std::nullopt;
        // Compared with the item's own name: a leading U+FEFF must stay.
        names.append(Utf8Text::decode(entry.name));
    }
    return names;
}

bool QuarantineZipArchive::unzip(QuarantineArchiveStorage &zip, const QString &folder,
                                 QStringList *notes, QString *error, const ItemFinish &finish)
{
    // Unpacking holds a handle per level of the item.
    HandleLimit::raiseToHardLimit();
    return QuarantineZipUnpacker::unzip(zip, folder, finish, notes, error);
}

std::optional<QByteArray> QuarantineZipArchive::zipFolderContents(const QString &folder,
                                                                  QString *error)
{
    // No Taken record is kept for in-memory archives; the whole archive is returned as bytes.
    QuarantineMemoryStorage storage;
    if (!zipFolderContents(folder, storage, nullptr, error))
        return std::nullopt;
    return storage.bytes();
}

std::optional<QByteArray> QuarantineZipArchive::zipFile(const QString &file, QString *error)
{
    QuarantineMemoryStorage storage;
    if (!zipFile(file, storage, nullptr, error))
        return std::nullopt;
    return storage.bytes();
}

std::optional<QStringList> QuarantineZipArchive::entryNames(const QByteArray &zip, QString *error)
{
    QuarantineMemoryStorage storage(zip);
    return entryNames(storage, error);
}

bool QuarantineZipArchive::unzipData(const QByteArray &zip, const QString &folder, QString *error,
                                     QStringList *notes, const ItemFinish &finish)
{
    QuarantineMemoryStorage storage(zip);
    return unzip(storage, folder, notes, error, finish);
}
