/*
 * Unpacks archives held in memory with libarchive, either into a folder on disk or member by
 * member into memory for a visitor. Both paths open a reader on the buffer (openReader), walk the
 * headers in order and stream each entry's data through readDataBlocks, stopping at the entry and
 * byte caps read from the product settings. Extraction resolves every entry name against the
 * destination without the file system, and it makes folders and files only through descriptors
 * relative to the destination, with links below it never followed. Problems are logged as
 * scanned-item warnings. An entry that is passed over lets the walk continue, and a walk that
 * reaches the end then returns false.
 */
#include "base/Unarchiver.h"

#include "base/SystemLogger.h"
#include "base/Utility.h"
#include "platform/FileDescriptor.h"
#include "platform/ProductSettings.h"
#include "platform/RegularFile.h"

#include <QFile>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// These defaults apply when the settings hold no Archive/MaxEntries or Archive/MaxTotalBytes:
// 100000 entries and 1 GiB (1073741824 bytes).
constexpr qint64 defaultMaxEntries = 100000;
constexpr qint64 defaultMaxTotalBytes = 1024LL * 1024 * 1024;

struct Caps
{
    qint64 maxEntries;
    qint64 maxTotalBytes;
};

// The caps are read afresh on each call, so every reader object uses the caps in force when it is
// built. A setting that toLongLong cannot convert becomes 0, which fails on the first entry or on
// the first non-empty block.
Caps caps()
{
    return {ProductSettings::value(QStringLiteral("Archive/MaxEntries"), defaultMaxEntries)
                .toLongLong(),
            ProductSettings::value(QStringLiteral("Archive/MaxTotalBytes"), defaultMaxTotalBytes)
                .toLongLong()};
}

// Lets a unique_ptr own a reader; archive_read_free also closes a reader that is still open.
struct ArchiveReaderDeleter
{
    void operator()(archive *reader) const { archive_read_free(reader); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveReaderDeleter>;

// The entry's path below the folder, resolved without the file system: "." and empty components
// drop out, ".." takes one back. No value when the name climbs out of the folder.
std::optional<QStringList> componentsBelowFolder(const QString &entryName)
{
    QStringList components;
    // Splitting skips empty parts, so a leading or doubled slash drops out and "/etc/x" stays
    // below the folder as etc/x. "a/./b/../c" gives [a, c], "a/../../x" climbs out and gives no
    // value, and "./" gives an empty list.
    for (const QString &part : entryName.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (components.isEmpty())
                return std::nullopt;
            components.removeLast();
            continue;
        }
        components.append(part);
    }
    return components;
}

// Opens one name as a folder. O_NOFOLLOW makes a link there fail instead of being followed, and
// O_DIRECTORY makes anything but a folder fail.
int openFolderAt(int parentFd, const QByteArray &name)
{
    return ::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Opens the entry's parent folder below the destination, creating what is missing and never
// following a link. A regular file standing where the direct parent belongs (the empty file of
// an earlier folder entry) gives way to the folder. -1 when the folder cannot be had.
int openParentFolder(int destinationFd, const QStringList &folders)
{
    // The walk works on a duplicate, so it owns its own descriptor and leaves the caller's alone.
    // The loop stops as soon as one component cannot be opened.
    FileDescriptor current(::dup(destinationFd));
    for (qsizetype index = 0; index < folders.size() && current.valid(); ++index) {
        const QByteArray name = QFile::encodeName(folders.at(index));
        int next = openFolderAt(current.get(), name);
        // A missing folder is made and then opened again. The result of mkdirat is not checked,
        // because the reopen then fails instead. The umask narrows mode 0777.
        if (next < 0 && errno == ENOENT) {
            ::mkdirat(current.get(), name.constData(), 0777);
            next = openFolderAt(current.get(), name);
        } else if (next < 0 && errno == ENOTDIR && index == folders.size() - 1) {
            struct stat status;
            if (::fstatat(current.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISREG(status.st_mode) && ::unlinkat(current.get(), name.constData(), 0) == 0) {
                ::mkdirat(current.get(), name.constData(), 0777);
                next = openFolderAt(current.get(), name);
            }
        }
        current.reset(next);
    }
    // Hands the caller a descriptor of its own, apart from current's; with no folders it
    // duplicates the destination itself.
    return current.valid() ? ::dup(current.get()) : -1;
}

// Creates the entry's file afresh (an existing non-folder is replaced), never through a link.
int createEntryFile(int parentFd, const QByteArray &name)
{
    // An existing file or link of that name is unlinked so that O_EXCL can create a new one. An
    // existing folder stays, so O_EXCL fails and the -1 makes the caller skip the entry. O_EXCL
    // together with O_NOFOLLOW means no link at that name is ever written through.
    struct stat status;
    if (::fstatat(parentFd, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
        && !S_ISDIR(status.st_mode))
        ::unlinkat(parentFd, name.constData(), 0);
    return ::openat(parentFd, name.constData(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

// pwrite writes each block at its own offset, so the gaps of a sparse entry stay holes. EINTR is
// retried, and a zero-byte write counts as failure rather than looping forever.
bool writeFully(int fd, const char *data, size_t size, la_int64_t offset)
{
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, data, size, offset);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= size_t(written);
        offset += written;
    }
    return true;
}

// Hands each data block of the archive's current entry to visit until the entry ends (Ended), visit
// refuses a block (Refused), or the archive cannot be read (Unreadable).
enum class BlocksOutcome { Ended, Refused, Unreadable };

template<typename Visit> BlocksOutcome readDataBlocks(archive *reader, Visit visit)
{
    for (;;) {
        const void *block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        // Any status other than ARCHIVE_OK or ARCHIVE_EOF, ARCHIVE_WARN included, ends the entry
        // as Unreadable.
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF)
            return BlocksOutcome::Ended;
        if (status != ARCHIVE_OK)
            return BlocksOutcome::Unreadable;
        if (!visit(static_cast<const char *>(block), size, offset))
            return BlocksOutcome::Refused;
    }
}

// Unpacks every entry of one open reader below the destination descriptor, and keeps the entry and
// byte counts across the whole archive.
class Extraction
{
public:
    Extraction(archive *reader, int destinationFd, const QString &folder, qint64 byteLimit)
        : m_reader(reader)
        , m_destinationFd(destinationFd)
        , m_folder(folder)
        , m_caps(caps())
        , m_byteLimit(byteLimit)
    {
    }

    qint64 totalBytes() const { return m_totalBytes; }

    bool run()
    {
        for (;;) {
            archive_entry *entry = nullptr;
            const int status = archive_read_next_header(m_reader, &entry);
            if (status == ARCHIVE_EOF)
                return !m_passedOverOutsideEntry;
            if (status != ARCHIVE_OK)
                return fail("cannot read the next entry");
            // Entries are counted before they are unpacked. With the default cap, the 100001st
            // header fails the run, and the first 100000 entries are left on disk.
            if (++m_entryCount > m_caps.maxEntries)
                return fail("more entries than the cap allows");
            if (!unpackEntry(entry))
                return false;
        }
    }

private:
    // Every entry is written as a regular file from its data, whatever its type. When the file
    // cannot be created, the entry is skipped without failing the run and without a log line.
    bool unpackEntry(archive_entry *entry)
    {
        const char *utf8Name = archive_entry_pathname_utf8(entry);
        const char *rawName = utf8Name ? utf8Name : archive_entry_pathname(entry);
        if (!rawName)
            return fail("an entry has no path name");
        const QString name = QString::fromUtf8(rawName);
        const std::optional<QStringList> components = componentsBelowFolder(name);
        if (components && components->isEmpty())
            return skipData(); // "./" names the folder itself
        if (!components) {
            SystemLogger::instance().warnOfScannedItem(
                "archive", "Unarchiver: entry \"%s\" lies outside %s; passed over",
                qUtf8Printable(name), qUtf8Printable(m_folder));
            // The rest is still unpacked, but the archive as a whole counts as failed.
            m_passedOverOutsideEntry = true;
            return skipData();
        }
        QStringList folders = *components;
        // The last component names the file; the rest are the folders to open or make below the
        // destination.
        const QByteArray fileName = QFile::encodeName(folders.takeLast());
        const FileDescriptor parent(openParentFolder(m_destinationFd, folders));
        const FileDescriptor file(parent.valid() ? createEntryFile(parent.get(), fileName) : -1);
        if (!file.valid())
            return skipData();
        return copyData(file.get());
    }

    bool skipData()
    {
        if (archive_read_data_skip(m_reader) != ARCHIVE_OK)
            return fail("cannot skip an entry's data");
        return true;
    }

    // m_totalBytes counts all entries together, so both caps bound the whole archive, not one
    // entry. A block is counted before it is written. With byteLimit 100 and two blocks of 60, the
    // second makes 120, is refused and is never written.
    bool copyData(int fd)
    {
        const BlocksOutcome outcome
            = readDataBlocks(m_reader, [&](const char *block, size_t size, la_int64_t offset) {
                  m_totalBytes += qint64(size);
                  if (m_totalBytes > m_caps.maxTotalBytes)
                      return fail("more data than the cap allows");
                  if (m_totalBytes > m_byteLimit)
                      return fail("more data than the budget left for it allows");
                  if (!writeFully(fd, block, size, offset))
                      return fail("cannot write an entry's data");
                  return true;
              });
        if (outcome == BlocksOutcome::Unreadable)
            return fail("cannot read an entry's data");
        // A Refused outcome has already logged its reason through fail, so only Ended counts as
        // success.
        return outcome == BlocksOutcome::Ended;
    }

    // Logs the reason together with libarchive's last error text, or with empty text when there is
    // none. It returns false so that callers can return its result directly.
    bool fail(const char *reason)
    {
        const char *detail = archive_error_string(m_reader);
        SystemLogger::instance().warnOfScannedItem(
            "archive", "Unarchiver: extraction into %s stopped: %s (%s)", qUtf8Printable(m_folder),
            reason, detail ? detail : "");
        return false;
    }

    archive *m_reader;
    int m_destinationFd;
    QString m_folder;
    Caps m_caps;
    // The caller's budget for all entries together, checked after the settings cap.
    qint64 m_byteLimit;
    qint64 m_entryCount = 0;
    qint64 m_totalBytes = 0;
    bool m_passedOverOutsideEntry = false;
};

ArchiveReader openReader(const QByteArray &archive)
{
    // libarchive reads straight from the buffer, so the QByteArray must outlive the reader. When
    // the reader cannot be made or opened, an empty pointer comes back.
    ArchiveReader reader(archive_read_new());
    if (!reader)
        return reader;
    archive_read_support_format_gnutar(reader.get());
    archive_read_support_format_tar(reader.get());
    // Of the outer compression filters, only gzip is registered.
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_all(reader.get());
    archive_read_support_format_cpio(reader.get());
    if (archive_read_open_memory(reader.get(), archive.constData(), size_t(archive.size()))
        != ARCHIVE_OK)
        reader.reset();
    return reader;
}

// Reads members into memory, one at a time, each under its own cap.
class MemberReading
{
public:
    MemberReading(archive *reader, const QString &subject, qint64 memberCap)
        : m_reader(reader)
        , m_subject(subject)
        , m_caps(caps())
        , m_memberCap(memberCap)
    {
    }

    bool run(const Unarchiver::MemberFilter &wanted, const Unarchiver::MemberVisitor &visit)
    {
        // Counting starts at 1 and the cap is checked after each header is read, so the cap
        // matches Extraction's. An empty filter takes every regular member. When the visitor
        // returns false, the walk ends with true, whatever was passed over before.
        for (qint64 count = 1;; ++count) {
            archive_entry *entry = nullptr;
            const int status = archive_read_next_header(m_reader, &entry);
            if (status == ARCHIVE_EOF)
                return !m_passedOver;
            if (status != ARCHIVE_OK)
                return fail("cannot read the next entry");
            if (count > m_caps.maxEntries)
                return fail("more entries than the cap allows");
            const std::optional<QString> name = memberName(entry);
            if (!name) {
                SystemLogger::instance().warnOfScannedItem(
                    "archive",
                    "Unarchiver: a member of %s has no name below its "
                    "top; not read",
                    qUtf8Printable(m_subject));
                m_passedOver = true;
                continue;
            }
            if (archive_entry_filetype(entry) != AE_IFREG || (wanted && !wanted(*name)))
                continue; // the next header skips the data
            std::optional<QByteArray> data = readData(*name);
            // Having no data means either a hard failure (m_failed is set and the walk stops) or a
            // member over memberCap, which is passed over while the walk goes on.
            if (!data) {
                if (m_failed)
                    return false;
                continue;
            }
            if (!visit(*name, *data))
                return true;
        }
    }

private:
    static std::optional<QString> memberName(archive_entry *entry)
    {
        const char *utf8Name = archive_entry_pathname_utf8(entry);
        const char *rawName = utf8Name ? utf8Name : archive_entry_pathname(entry);
        if (!rawName)
            return std::nullopt;
        const std::optional<QStringList> components
            = componentsBelowFolder(QString::fromUtf8(rawName));
        if (!components)
            return std::nullopt;
        return components->join(QLatin1Char('/')); // "" for the top itself: no regular file
    }

    std::optional<QByteArray> readData(const QString &name)
    {
        QByteArray data;
        const BlocksOutcome outcome = readDataBlocks(
            m_reader, [&](const char *block, size_t size, la_int64_t offset) {
                // Only members that are actually read add to this total, which spans all of them.
                m_totalBytes += qint64(size);
                if (m_totalBytes > m_caps.maxTotalBytes)
                    return fail("more data than the cap allows");
                // memberCap bounds the end of the member's furthest block. With memberCap 1000, a
                // first block of 1024 bytes at offset 0 is refused, and the member's remaining
                // data is left for the next header to skip.
                if (offset < 0 || offset + qint64(size) > m_memberCap) {
                    SystemLogger::instance().warnOfScannedItem(
                        "archive", "Unarchiver: %s of %s is larger than %lld bytes; not read",
                        qUtf8Printable(name), qUtf8Printable(m_subject),
                        static_cast<long long>(m_memberCap));
                    m_passedOver = true;
                    return false;
                }
                // Blocks may leave gaps. If data is empty and a 100-byte block arrives at offset
                // 4096, data grows to 4196 and bytes 0 to 4095 are zeroed, because resize leaves
                // the new bytes uninitialised. A block of size zero still extends data to its
                // offset, so a trailing hole is kept.
                const qsizetype end = qsizetype(offset) + qsizetype(size);
                if (data.size() < end) {
                    const qsizetype old = data.size();
                    data.resize(end);
                    std::memset(data.data() + old, 0, size_t(end - old)); // a sparse member's hole
                }
                if (size > 0)
                    std::memcpy(data.data() + offset, block, size);
                return true;
            });
        // A cap refusal logged through fail has also set m_failed, so run stops. A memberCap
        // refusal leaves m_failed clear, and run moves on.
        if (outcome == BlocksOutcome::Unreadable)
            fail("cannot read an entry's data");
        if (outcome != BlocksOutcome::Ended)
            return std::nullopt;
        return data;
    }

    bool fail(const char *reason)
    {
        const char *detail = archive_error_string(m_reader);
        SystemLogger::instance().warnOfScannedItem(
            "archive", "Unarchiver: reading %s stopped: %s (%s)", qUtf8Printable(m_subject), reason,
            detail ? detail : "");
        // Unlike Extraction's fail, this one records the failure, which tells run that a missing
        // result means stop rather than skip.
        m_failed = true;
        return false;
    }

    archive *m_reader;
    QString m_subject;
    Caps m_caps;
    qint64 m_memberCap;
    qint64 m_totalBytes = 0;
    bool m_passedOver = false;
    bool m_failed = false;
};
} // namespace

bool Unarchiver::readMembers(const QByteArray &archive, const QString &subject, qint64 memberCap,
                             const MemberFilter &wanted, const MemberVisitor &visit)
{
    // An input that does not open as an archive is logged and gives false.
    const ArchiveReader reader = openReader(archive);
    if (!reader) {
        SystemLogger::instance().warnOfScannedItem("archive", "Unarchiver: %s is no archive",
                                                   qUtf8Printable(subject));
        return false;
    }
    MemberReading reading(reader.get(), subject, memberCap);
    return reading.run(wanted, visit);
}

bool Unarchiver::unzip(const QString &archivePath, const QString &folder)
{
    // A path that does not exist, or a read that fails, gives false without a log line here.
    if (!Utility::fileExists(archivePath))
        return false;
    // Only a regular file within the size cap is read whole.
    const RegularFile::Contents archive = RegularFile::read(archivePath, caps().maxTotalBytes);
    if (!archive.ok())
        return false;
    return unpackArchive(archive.data, folder);
}

bool Unarchiver::unxar(const QString &archivePath, const QString &folder)
{
    // The reader's format detection, not this method, decides which formats are accepted.
    return unzip(archivePath, folder);
}

bool Unarchiver::unpackArchive(const QByteArray &archive, const QString &folder)
{
    qint64 written = 0;
    // With the largest qint64 as the budget, only the settings caps apply, and the byte count is
    // dropped.
    return unpackArchive(archive, folder, std::numeric_limits<qint64>::max(), &written);
}

bool Unarchiver::unpackArchive(const QByteArray &archive, const QString &folder, qint64 byteLimit,
                               qint64 *bytesWritten)
{
    *bytesWritten = 0;
    // The destination is made if it is missing and then opened as the anchor for every relative
    // open, mkdir and unlink below it. The folder itself is opened without O_NOFOLLOW.
    Utility::ensureFolderPathExists(folder);
    const FileDescriptor destination(
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!destination.valid())
        return false;

    const ArchiveReader reader = openReader(archive);
    if (!reader)
        return false;

    Extraction extraction(reader.get(), destination.get(), folder, byteLimit);
    const bool unpacked = extraction.run();
    *bytesWritten = extraction.totalBytes();
    // A failure to close makes the result false even when every entry was unpacked.
    const bool closed = archive_read_close(reader.get()) == ARCHIVE_OK;
    return unpacked && closed;
}
