#include "QuarantineCatalog.h"

#include "base/AES256Cipher.h"
#include "base/ExtendedFileAttributes.h"
#include "base/FileMD5Hash.h"
#include "base/FolderPaths.h"
#include "base/Logger.h"
#include "base/ProtectedFolders.h"
#include "base/RC4Encrypt.h"
#include "base/StringExtensions.h"
#include "base/SystemLogger.h"
#include "base/Utility.h"
#include "cmdline/CommandLineAppSettings.h"
#include "cmdline/ConsoleApplication.h"
#include "platform/FileDescriptor.h"
#include "platform/FolderChain.h"
#include "platform/FolderHandle.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/RegularFile.h"
#include "platform/SafeFileMove.h"
#include "platform/SafeFileWrite.h"
#include "quarantine/QuarantineArchivedRemoval.h"
#include "quarantine/QuarantineFileAttributes.h"
#include "quarantine/QuarantineItemSize.h"
#include "quarantine/QuarantineRestoreBounds.h"
#include "quarantine/QuarantineSealedFile.h"
#include "quarantine/QuarantineZipArchive.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace {

const QString catalogFileName = QStringLiteral("catalog.dat");
const QString recoveredFilesName = QStringLiteral("Recovered Files");
const QString defaultFolderMacPath
    = QStringLiteral("/Library/Application Support/com.tessaly.quarantine/");
const QStringList reservedNames {QStringLiteral("RestoreList.xml"), recoveredFilesName,
                                 catalogFileName, QStringLiteral(".DS_Store")};
// Archives of earlier versions are read whole: they stopped at 256 MiB (the last ones) or at
// what the cipher takes in one piece (2 GiB), each plus its seal. Today's are read in place.
constexpr qint64 archiveReadCap = (qint64(1) << 31) + (qint64(1) << 20);

// Each line names items by their paths, which may hold any character.
void statusOut(const QString &text)
{
    ConsoleApplication::statusOut(StringExtensions::escapingControlCharacters(text));
}

void errorOut(const QString &text)
{
    ConsoleApplication::errorOut(StringExtensions::escapingControlCharacters(text));
}

void debugLog(const QString &text)
{
    SystemLogger::instance().debug("%s", qUtf8Printable(text));
}

void warnLog(const QString &text)
{
    SystemLogger::instance().warn("%s", qUtf8Printable(text));
}

void errorLog(const QString &text)
{
    SystemLogger::instance().error("%s", qUtf8Printable(text));
}

void scanLog(const QString &text)
{
    Logger::instance().writeLog(StringExtensions::escapingControlCharacters(text));
}

bool containsReservedName(const QString &name)
{
    for (const QString &reserved : reservedNames) {
        if (name.contains(reserved))
            return true;
    }
    return false;
}

QString joinPath(const QString &folder, const QString &name)
{
    return QDir(folder).filePath(name);
}

QString errnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

QuarantineFileError fileError(int code, const QString &description)
{
    return {QStringLiteral("NSPOSIXErrorDomain"), code, description};
}

// One level of the folder, hidden entries included; false (errno kept) when it cannot be read.
bool listFolder(const QString &folder, QStringList *names)
{
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return false;
    errno = 0;
    while (dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names->append(QFile::decodeName(name));
    }
    const int saved = errno;
    ::closedir(dir);
    errno = saved;
    return saved == 0;
}

// Removes a file, a link or a whole folder tree from its parent's folder handle; no link on the
// way or inside is followed.
bool removeEntry(const QString &path, QString *error)
{
    return SafeFileMove::removeEntry(path, error);
}

// The quarantine's files are root's business: readable and writable by their owner only.
bool writeAtomically(const QString &path, const QByteArray &data, QString *error)
{
    const SafeFileWrite::Options options = SafeFileWrite::Options::ownerOnly();
    return SafeFileWrite::replaceContents(path, data, options, error);
}

// Run as root, an archive that someone else could have written is refused unread.
QString untrustedReason(const struct stat &info)
{
    if (::geteuid() != 0)
        return {};
    if (info.st_uid != 0)
        return QStringLiteral("not owned by root");
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("writable by other users");
    return {};
}

// Why root must not read the archive at the path ("" when it may, or when it is not there).
QString untrustedArchive(const QString &path)
{
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("a symbolic link");
    return untrustedReason(info);
}

// A file of the quarantine opened for reading by the link rule its writes take, after the trust
// checks; invalid (error set) when it is missing, a link, unreadable or not to be trusted.
FileDescriptor openArchive(const QString &path, QString *error)
{
    QString refusedLink;
    const FileDescriptor folder = RegularFile::openFolderOf(path, &refusedLink);
    FileDescriptor fd(folder.valid() ? ::openat(
                          folder.get(), QFile::encodeName(QFileInfo(path).fileName()).constData(),
                          O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)
                                     : -1);
    struct stat info
    {
    };
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0) {
        if (error)
            *error = !refusedLink.isEmpty() ? refusedLink
                : errno == ENOENT           ? QStringLiteral("missing")
                : errno == ELOOP            ? QStringLiteral("a symbolic link")
                                 : QStringLiteral("unreadable: %1").arg(errnoText(errno));
        return FileDescriptor();
    }
    if (const QString why = untrustedReason(info); !why.isEmpty()) {
        if (error)
            *error = why;
        warnLog(QStringLiteral("Quarantine file %1 refused: %2").arg(path, why));
        return FileDescriptor();
    }
    return fd;
}

std::optional<QByteArray> readOpenedArchive(int fd, const QString &path, QString *error)
{
    const RegularFile::Contents contents = RegularFile::readOpened(fd, path, archiveReadCap);
    if (contents.ok())
        return contents.data;
    if (error) {
        switch (contents.status) {
        case RegularFile::Status::NotRegular:
            *error = QStringLiteral("not a regular file");
            break;
        case RegularFile::Status::TooLarge:
            *error = QStringLiteral("too large");
            break;
        default:
            *error = QStringLiteral("unreadable");
        }
    }
    return std::nullopt;
}

std::optional<QByteArray> readArchive(const QString &path, QString *error)
{
    const FileDescriptor fd = openArchive(path, error);
    if (!fd.valid())
        return std::nullopt;
    return readOpenedArchive(fd.get(), path, error);
}

// What binds an archive to its catalog entry: deciphering it under another entry fails.
QByteArray archiveBinding(const QuarantineItem &item)
{
    return item.uuid().toUtf8() + '\n' + item.filePath().toUtf8();
}

// A sealed archive: "TQAB", the binding's length (4 bytes, big-endian), the binding, then the
// enciphered ZIP with the binding as associated data. The binding is kept in the clear so the
// archive can still be deciphered when the catalog is lost; a changed binding fails the tag.
const QByteArray sealMagic = QByteArrayLiteral("TQAB");

// The binding of a sealed archive, unchecked; none when the bytes are not sealed or cut short.
std::optional<QByteArray> sealedBinding(const QByteArray &data)
{
    if (!data.startsWith(sealMagic) || data.size() < 8)
        return std::nullopt;
    quint32 size = 0;
    for (int i = 4; i < 8; ++i)
        size = (size << 8) | quint8(data.at(i));
    if (size > quint32(data.size() - 8))
        return std::nullopt;
    return data.mid(8, size);
}

// The ZIP of a sealed (or older, unbound) archive. With an expected binding, an archive bound to
// another entry is refused.
std::optional<QByteArray> unsealArchive(const QByteArray &data, const QByteArray *expected,
                                        QString *why = nullptr)
{
    if (!data.startsWith(sealMagic))
        return AES256Cipher::AES256DecryptWithKey(data, RC4Encrypt::mainKey());
    const std::optional<QByteArray> binding = sealedBinding(data);
    if (!binding)
        return std::nullopt;
    if (expected && *binding != *expected) {
        if (why)
            *why = QStringLiteral("the archive belongs to another catalog entry");
        return std::nullopt;
    }
    // A view of the enciphered part: an archive is held once more only as its plain ZIP.
    const qsizetype offset = 8 + binding->size();
    const QByteArray enciphered
        = QByteArray::fromRawData(data.constData() + offset, data.size() - offset);
    return AES256Cipher::decryptBound(enciphered, RC4Encrypt::mainKey(), *binding);
}

// An item's archive opened for reading, after the trust checks: today's sealed files are read
// in place a piece at a time; earlier forms (sealed whole, enciphered whole, plain ZIP) are
// read whole and deciphered in memory, as they always were.
class ItemArchive
{
public:
    bool open(const QString &path, QString *error)
    {
        m_fd = openArchive(path, error);
        if (!m_fd.valid())
            return false;
        struct stat info
        {
        };
        if (::fstat(m_fd.get(), &info) != 0) {
            if (error)
                *error = QStringLiteral("unreadable: %1").arg(errnoText(errno));
            return false;
        }
        if (!S_ISREG(info.st_mode)) {
            if (error)
                *error = QStringLiteral("not a regular file");
            return false;
        }
        char head[4] = {};
        if (::pread(m_fd.get(), head, sizeof head, 0) == sizeof head
            && QuarantineSealedFile::isSealedFile(QByteArray(head, sizeof head))) {
            m_sealed = QuarantineSealedFile::open(m_fd.get(), error);
            return m_sealed != nullptr;
        }
        m_data = readOpenedArchive(m_fd.get(), path, error);
        return m_data.has_value();
    }

    // The binding the archive names, unchecked; none for archives that name none.
    std::optional<QByteArray> binding() const
    {
        if (m_sealed)
            return m_sealed->binding();
        return m_data ? sealedBinding(*m_data) : std::nullopt;
    }
    QString originalPath() const
    {
        const std::optional<QByteArray> bound = binding();
        const qsizetype newline = bound ? bound->indexOf('\n') : -1;
        return newline < 0 ? QString() : QString::fromUtf8(bound->mid(newline + 1));
    }

    // Deciphers what must be deciphered whole; with an expected binding, an archive bound to
    // another entry is refused (why says so). Plain ZIP archives are taken as they are only
    // when `plainToo` says so.
    bool decipher(const QByteArray *expected, QString *why, bool plainToo = false)
    {
        if (m_sealed) {
            if (expected && m_sealed->binding() != *expected) {
                if (why)
                    *why = QStringLiteral("the archive belongs to another catalog entry");
                return false;
            }
            // Damage shows here, before anything is unpacked, as it does for older forms.
            return m_sealed->checkAll();
        }
        if (!m_data)
            return false;
        m_zip = unsealArchive(*m_data, expected, why);
        m_deciphered = m_zip.has_value();
        if (!m_zip && plainToo && (!why || why->isEmpty()))
            m_zip = m_data;
        m_data.reset();
        return m_zip.has_value();
    }
    bool deciphered() const { return m_sealed || m_deciphered; }

    std::optional<quint64> statedDataSize(QString *error)
    {
        return m_sealed ? QuarantineZipArchive::statedDataSize(*m_sealed, error)
                        : QuarantineZipArchive::statedDataSize(*m_zip, error);
    }
    std::optional<QStringList> entryNames(QString *error)
    {
        return m_sealed ? QuarantineZipArchive::entryNames(*m_sealed, error)
                        : QuarantineZipArchive::entryNames(*m_zip, error);
    }
    bool unzip(const QString &folder, QStringList *notes, QString *error,
               const QuarantineZipArchive::ItemFinish &finish = {})
    {
        return m_sealed ? QuarantineZipArchive::unzip(*m_sealed, folder, notes, error, finish)
                        : QuarantineZipArchive::unzipData(*m_zip, folder, error, notes, finish);
    }

    // The plain ZIP written to the open file, a piece at a time.
    bool writePlain(int out)
    {
        if (!m_sealed)
            return m_zip
                && ::write(out, m_zip->constData(), size_t(m_zip->size())) == m_zip->size();
        QByteArray buffer(int(QuarantineSealedFile::pieceSize), Qt::Uninitialized);
        for (qint64 at = 0; at < m_sealed->size();) {
            const qint64 count = m_sealed->read(at, buffer.data(), buffer.size());
            if (count <= 0 || ::write(out, buffer.constData(), size_t(count)) != count)
                return false;
            at += count;
        }
        return true;
    }

private:
    FileDescriptor m_fd;
    std::unique_ptr<QuarantineSealedFile> m_sealed;
    std::optional<QByteArray> m_data;
    std::optional<QByteArray> m_zip;
    bool m_deciphered = false;
};

// The quarantine folder, created when missing without following anyone else's link
// (FolderChain); as root it is root's and closed to everyone else (unless it is, or lies in, a
// user's folder, which stays theirs). The folder itself is made 0700, so it is never open to
// others, not even for a moment.
FileDescriptor openQuarantineFolder(const QString &folder)
{
    QString absolute = QFileInfo(folder).absoluteFilePath();
    while (absolute.size() > 1 && absolute.endsWith(QLatin1Char('/')))
        absolute.chop(1);
    const qsizetype slash = absolute.lastIndexOf(QLatin1Char('/'));
    const QString name = absolute.mid(slash + 1);
    FileDescriptor fd;
    if (!name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")) {
        const FileDescriptor parent(
            FolderChain::open(absolute.left(std::max<qsizetype>(slash, 1)), true));
        if (!parent.valid())
            return fd;
        const QByteArray encoded = QFile::encodeName(name);
        if (::mkdirat(parent.get(), encoded.constData(), 0700) != 0 && errno != EEXIST)
            return fd;
        fd.reset(::openat(parent.get(), encoded.constData(),
                          O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    } else {
        fd.reset(FolderChain::open(absolute, true));
    }
    if (!fd.valid() || ::geteuid() != 0 || FolderPaths::isInUserFolder(absolute))
        return fd;
    FileDescriptor opened(::openat(fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (opened.valid() && (::fchown(opened.get(), 0, 0) != 0 || ::fchmod(opened.get(), 0700) != 0))
        debugLog(QStringLiteral("Could not close the quarantine folder %1 to others: %2")
                     .arg(absolute, errnoText(errno)));
    return fd;
}

// The item's immutable flag and group, changed before it is removed and put back when it stays,
// only through a handle of the very entry that was archived: its folder may be a plain user's,
// who can swap names in it at any time.
class ItemAttributes
{
public:
    // Opens the entry `name` of the open folder, never through a link, when it is still the
    // entry `expected` (device, inode and kind).
    bool open(int folderFd, const QByteArray &name, const struct stat &expected)
    {
        for (const int flags : {O_RDONLY | O_NONBLOCK, O_PATH}) {
            m_fd.reset(::openat(folderFd, name.constData(), flags | O_NOFOLLOW | O_CLOEXEC));
            if (m_fd.valid())
                break;
            // A link refuses O_NOFOLLOW but with O_PATH; a socket opens only with O_PATH.
            if (errno != ELOOP && errno != ENXIO && errno != EACCES)
                return false;
        }
        struct stat info
        {
        };
        m_pathOnly = m_fd.valid() && (::fcntl(m_fd.get(), F_GETFL) & O_PATH);
        if (!m_fd.valid() || ::fstat(m_fd.get(), &info) != 0 || info.st_dev != expected.st_dev
            || info.st_ino != expected.st_ino
            || (info.st_mode & S_IFMT) != (expected.st_mode & S_IFMT)) {
            m_fd.reset();
            return false;
        }
        m_group = info.st_gid;
        m_mode = info.st_mode;
        m_capability = regularFile() ? readCapability() : QByteArray();
        return true;
    }

    // Lifts the immutable flag and gives the entry the group the removal expects.
    void change(const QString &path)
    {
        if (!m_fd.valid())
            return;
        if (!m_pathOnly && ::ioctl(m_fd.get(), FS_IOC_GETFLAGS, &m_flags) == 0
            && (m_flags & FS_IMMUTABLE_FL)) {
            int lifted = m_flags & ~FS_IMMUTABLE_FL;
            m_flagLifted = ::ioctl(m_fd.get(), FS_IOC_SETFLAGS, &lifted) == 0;
            if (!m_flagLifted)
                debugLog(QStringLiteral("Could not lift the immutable flag of %1: %2")
                             .arg(path, errnoText(errno)));
        }
        m_groupChanged = setGroup(path, 1);
    }

    // Puts back what change() changed, on the same entry. A change of group clears a program's
    // set-id bits and its capabilities: they are set again after it.
    void restore(const QString &path)
    {
        if (m_groupChanged && setGroup(path, m_group) && regularFile()) {
            if ((m_mode & (S_ISUID | S_ISGID)) && ::fchmod(m_fd.get(), m_mode & 07777) != 0)
                debugLog(QStringLiteral("Could not set the mode of %1 again: %2")
                             .arg(path, errnoText(errno)));
            if (!m_capability.isEmpty()
                && ::fsetxattr(m_fd.get(), capabilityName, m_capability.constData(),
                               size_t(m_capability.size()), 0)
                    != 0)
                debugLog(QStringLiteral("Could not set the capabilities of %1 again: %2")
                             .arg(path, errnoText(errno)));
        }
        if (m_flagLifted && ::ioctl(m_fd.get(), FS_IOC_SETFLAGS, &m_flags) != 0)
            debugLog(QStringLiteral("Could not set the immutable flag of %1 again: %2")
                         .arg(path, errnoText(errno)));
        m_groupChanged = m_flagLifted = false;
    }

private:
    static constexpr const char *capabilityName = "security.capability";

    bool regularFile() const { return !m_pathOnly && S_ISREG(m_mode); }

    QByteArray readCapability() const
    {
        // A capability set is a few dozen bytes.
        QByteArray value(256, Qt::Uninitialized);
        const ssize_t size = ::fgetxattr(m_fd.get(), capabilityName, value.data(), value.size());
        return size > 0 ? value.left(size) : QByteArray();
    }

    bool setGroup(const QString &path, gid_t group)
    {
        if (::fchownat(m_fd.get(), "", uid_t(-1), group, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) == 0)
            return true;
        debugLog(QStringLiteral("Could not set the group of %1: %2").arg(path, errnoText(errno)));
        return false;
    }

    FileDescriptor m_fd;
    bool m_pathOnly = false;
    gid_t m_group = 0;
    mode_t m_mode = 0;
    QByteArray m_capability;
    int m_flags = 0;
    bool m_flagLifted = false;
    bool m_groupChanged = false;
};

// Whether the path still leads, through no link, to the folder that is open: what was found
// there is removed only from where it was found.
bool sameFolderAtPath(int folderFd, const QString &path, QString *error)
{
    const FileDescriptor again(SafeFileMove::openFolderNoFollow(path));
    struct stat held
    {
    }, now {};
    if (!again.valid()) {
        *error = SafeFileMove::unreachableFolderText(path, errno);
        return false;
    }
    if (::fstat(folderFd, &held) != 0 || ::fstat(again.get(), &now) != 0
        || held.st_dev != now.st_dev || held.st_ino != now.st_ino) {
        *error = QStringLiteral("its folder %1 was moved").arg(path);
        return false;
    }
    return true;
}

// The bytes anyone may still write on the disk that holds the path, or its nearest folder that
// exists: root's reserve is kept for the system, root's own restores included.
std::optional<quint64> freeSpaceFor(const QString &path)
{
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    struct statvfs disk
    {
    };
    while (::statvfs(QFile::encodeName(existing).constData(), &disk) != 0) {
        if (errno != ENOENT || existing == QLatin1String("/"))
            return std::nullopt;
        existing = QFileInfo(existing).absolutePath();
    }
    return quint64(disk.f_bavail) * quint64(disk.f_frsize);
}

// Gives an entry to root without following a link; errors are only logged.
void giveToRoot(int folderFd, const QString &name)
{
    if (::fchownat(folderFd, QFile::encodeName(name).constData(), 0, 0, AT_SYMLINK_NOFOLLOW) != 0
        && errno != ENOENT)
        debugLog(QStringLiteral("Could not give %1 to root: %2").arg(name, errnoText(errno)));
}

} // namespace

// ---- class level ------------------------------------------------------------------------------

QuarantineCatalog &QuarantineCatalog::instance()
{
    static QuarantineCatalog catalog;
    return catalog;
}

QString QuarantineCatalog::quarantineCatalogFolderPath()
{
    return CommandLineAppSettings::instance().quarantineFolderPath();
}

bool QuarantineCatalog::ensureQuarantineFolder(const QString &folder)
{
    if (openQuarantineFolder(folder).valid())
        return true;
    errorOut(SafeFileMove::unreachableFolderText(
        QStringLiteral("The quarantine folder %1").arg(folder), errno));
    return false;
}

QString QuarantineCatalog::quarantineCatalogFilePath()
{
    return joinPath(quarantineCatalogFolderPath(), catalogFileName);
}

bool QuarantineCatalog::isCatalogArchiveName(const QString &name)
{
    if (name.size() != 40
        || !(name.endsWith(QStringLiteral(".dat")) || name.endsWith(QStringLiteral(".xml"))))
        return false;
    return QuarantineItem::isCanonicalUuid(name.left(36));
}

bool QuarantineCatalog::liesInQuarantine(const QString &path)
{
    const QString folder
        = QDir::cleanPath(QFileInfo(quarantineCatalogFolderPath()).absoluteFilePath());
    const QString parent = QFileInfo(QDir::cleanPath(QFileInfo(path).absoluteFilePath())).path();
    return !path.isEmpty() && (parent == folder || parent == recoveredFilesFolder(folder));
}

QString QuarantineCatalog::recoveredFilesFolder(const QString &folder)
{
    return joinPath(folder, recoveredFilesName);
}

QString QuarantineCatalog::protectedReason(const QString &path)
{
    return ProtectedFolders::whyProtected(
        path,
        {quarantineCatalogFolderPath(),
         QFileInfo(CommandLineAppSettings::settingsFilePath()).absoluteFilePath()});
}

void QuarantineCatalog::refuseInvalidUuid(const QString &uuid)
{
    const QString line
        = QStringLiteral(" %1:  %2")
              .arg(QStringLiteral(" A quarantine entry was refused: its UUID is not valid"), uuid);
    statusOut(line);
    scanLog(line);
}

// ---- one writer at a time --------------------------------------------------------------------

namespace {

const QByteArray unfinishedSuffix = QByteArrayLiteral(".partial");

// ".<UUID>.dat.partial": the name an archive has while it is written.
bool isUnfinishedArchiveName(const QByteArray &name)
{
    const QByteArray archive = name.mid(1, name.size() - 1 - unfinishedSuffix.size());
    return name.startsWith('.') && name.endsWith(unfinishedSuffix) && archive.endsWith(".dat")
        && QuarantineCatalog::isCatalogArchiveName(QFile::decodeName(archive));
}

// One writer holds the quarantine's lock at a time, so an unfinished archive found under the
// lock was left by a run that stopped while writing it: it goes, if it is a file of ours. Only
// names in the locked folder's handle are removed; nothing is followed.
void removeUnfinishedArchives(int folder)
{
    const std::optional<QList<QByteArray>> names = FolderHandle::entryNames(folder);
    if (!names)
        return;
    QStringList removed;
    for (const QByteArray &name : *names) {
        struct stat info
        {
        };
        if (!isUnfinishedArchiveName(name)
            || ::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
            continue;
        if (::unlinkat(folder, name.constData(), 0) == 0)
            removed.append(QFile::decodeName(name));
        else
            errorLog(QStringLiteral("Could not remove the unfinished archive %1: %2")
                         .arg(QFile::decodeName(name), errnoText(errno)));
    }
    if (!removed.isEmpty())
        warnLog(QStringLiteral("Removed %1 unfinished archive(s) left by a run that stopped: %2")
                    .arg(removed.size())
                    .arg(removed.join(QStringLiteral(", "))));
}

} // namespace

int QuarantineCatalog::s_lockWaitMilliseconds = 30000;

void QuarantineCatalog::setLockWaitMilliseconds(int milliseconds)
{
    s_lockWaitMilliseconds = milliseconds;
}

bool QuarantineCatalog::beginChange(FileDescriptor *lock)
{
    const QString folder = quarantineCatalogFolderPath();
    FileDescriptor path = openQuarantineFolder(folder);
    if (path.valid())
        lock->reset(::openat(path.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!lock->valid()) {
        errorOut(SafeFileMove::unreachableFolderText(
            QStringLiteral("The quarantine folder %1").arg(folder), errno));
        return false;
    }
    // The catalog's read-modify-write holds the folder's lock, so two runs never lose entries.
    const auto deadline
        = std::chrono::steady_clock::now() + std::chrono::milliseconds(s_lockWaitMilliseconds);
    while (::flock(lock->get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            errorOut(QStringLiteral("The quarantine folder %1 cannot be locked: %2")
                         .arg(folder, errnoText(errno)));
            lock->reset();
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            errorOut(QStringLiteral("The quarantine is in use by another run of this program; "
                                    "try again when it has finished."));
            errorLog(QStringLiteral("Quarantine folder %1 stayed locked").arg(folder));
            lock->reset();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    removeUnfinishedArchives(lock->get());
    load();
    return true;
}

// ---- load and save ----------------------------------------------------------------------------

QuarantineCatalog::QuarantineCatalog()
{
    QuarantineItem::registerClass();
    load();
}

// Why the catalog file cannot be taken (empty when it can); fills items when it can.
QString QuarantineCatalog::catalogProblem(const QString &path,
                                          QList<QuarantineItemPtr> *items) const
{
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return QStringLiteral("cannot be read: ") + errnoText(errno);
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("is not a regular file");
    // Run as root, a catalog someone else could have written is not trusted.
    if (::geteuid() == 0) {
        if (info.st_uid != 0)
            return QStringLiteral("is not owned by root");
        if ((info.st_mode & S_IWOTH) || ((info.st_mode & S_IWGRP) && info.st_gid != 0))
            return QStringLiteral("is writable by other users");
    }
    QString error;
    const std::optional<QByteArray> data = readArchive(path, &error);
    if (!data)
        return QStringLiteral("cannot be read: ") + error;
    const QVariant root = KeyedUnarchiver::unarchivedObject(
        *data, {QStringLiteral("NSArray"), QuarantineItem::staticClassName()}, &error);
    if (!error.isEmpty() || root.typeId() != QMetaType::QVariantList)
        return QStringLiteral("is damaged: ")
            + (error.isEmpty() ? QStringLiteral("its root is no list") : error);
    for (const QVariant &element : root.toList()) {
        auto item = std::dynamic_pointer_cast<QuarantineItem>(element.value<ArchivedObjectPtr>());
        if (!item)
            return QStringLiteral("is damaged: it holds something other than quarantine items");
        items->append(item);
    }
    return {};
}

void QuarantineCatalog::load()
{
    m_quarantineItems.clear();
    m_keepUnreadableCatalog = false;
    m_refusal.clear();
    const QString path = quarantineCatalogFilePath();
    if (!SafeFileMove::entryExists(path))
        return;
    QList<QuarantineItemPtr> items;
    const QString problem = catalogProblem(path, &items);
    if (problem.isEmpty()) {
        m_quarantineItems = items;
        return;
    }
    m_refusal = QStringLiteral("%1 %2").arg(path, problem);
    // Never replace a catalog that could not be read: set it aside, or keep it untouched.
    QString error;
    const QString movedTo = setAsideInRecoveredFiles(path, &error);
    if (!movedTo.isEmpty()) {
        errorOut(QStringLiteral("The quarantine catalog %1 %2. It was set aside as %3; the "
                                "quarantined items are kept.")
                     .arg(path, problem, movedTo));
    } else {
        m_keepUnreadableCatalog = true;
        errorOut(QStringLiteral("The quarantine catalog %1 %2 and could not be set aside (%3). "
                                "It is left untouched; the quarantine cannot be changed until it "
                                "is repaired or removed.")
                     .arg(path, problem, error));
    }
    errorLog(QStringLiteral("Quarantine catalog %1 %2").arg(path, problem));
}

bool QuarantineCatalog::save()
{
    const QString path = quarantineCatalogFilePath();
    if (m_keepUnreadableCatalog) {
        errorLog(
            QStringLiteral("The unreadable quarantine catalog %1 is not overwritten").arg(path));
        return false;
    }
    QVariantList list;
    for (const QuarantineItemPtr &item : std::as_const(m_quarantineItems))
        list.append(QVariant::fromValue(ArchivedObjectPtr(item)));
    QString error;
    const QByteArray data = KeyedArchiver::archivedData(QVariant(list), &error);
    if (data.isEmpty()) {
        errorLog(QStringLiteral("Could not archive the quarantine catalog: %1").arg(error));
        return false;
    }
    if (!writeAtomically(path, data, &error)) {
        errorLog(QStringLiteral("Could not write the quarantine catalog %1: %2").arg(path, error));
        return false;
    }
    return true;
}

// ---- adding -----------------------------------------------------------------------------------

namespace {

// Writes the item's archive into the quarantine folder as it is made, under a name of its own
// until it has been read back as restore reads it; only then does it take its name. On any
// failure (a full disk) only that unfinished archive goes.
bool writeItemArchive(int parentFd, const QByteArray &name, bool folder, const QByteArray &binding,
                      const QString &archive, QuarantineZipArchive::Taken *taken, QString *error)
{
    const QFileInfo target(archive);
    const FileDescriptor folderPath = openQuarantineFolder(target.absolutePath());
    FileDescriptor quarantine(
        folderPath.valid() ? ::openat(folderPath.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                           : -1);
    if (!quarantine.valid()) {
        *error = SafeFileMove::unreachableFolderText(
            QStringLiteral("the quarantine folder %1").arg(target.absolutePath()), errno);
        return false;
    }
    const QByteArray archiveName = QFile::encodeName(target.fileName());
    const QByteArray partial = "." + archiveName + unfinishedSuffix;
    FileDescriptor out(::openat(quarantine.get(), partial.constData(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) {
        *error = QStringLiteral("could not create its archive: %1").arg(errnoText(errno));
        return false;
    }
    bool ok = false;
    if (auto sealed = QuarantineSealedFile::create(out.get(), binding, error)) {
        ok = QuarantineZipArchive::zipEntryAt(parentFd, name, folder, *sealed, taken, error);
        if (ok && !sealed->finish()) {
            *error = sealed->failure();
            ok = false;
        }
    }
    if (ok) {
        // Every entry's name, size and data check must read back before the original may go.
        const auto written = QuarantineSealedFile::open(out.get(), error);
        const std::optional<qint64> count
            = written ? QuarantineZipArchive::verify(*written, error) : std::nullopt;
        ok = count && *count == taken->count() && written->binding() == binding;
        if (count && !ok)
            *error = QStringLiteral("its archive did not read back whole");
    }
    if (ok
        && ::renameat2(quarantine.get(), partial.constData(), quarantine.get(),
                       archiveName.constData(), RENAME_NOREPLACE)
            != 0) {
        *error = QStringLiteral("could not put its archive in place: %1").arg(errnoText(errno));
        ok = false;
    }
    if (!ok)
        ::unlinkat(quarantine.get(), partial.constData(), 0);
    return ok;
}

// A restored item's archive goes through the quarantine folder's handle, its immutable flag
// lifted on its own handle: a quarantine in a user's folder may have been swapped meanwhile.
bool removeRestoredArchive(const QString &archive)
{
    const QFileInfo info(archive);
    const FileDescriptor folder = openQuarantineFolder(info.absolutePath());
    if (!folder.valid())
        return false;
    const QByteArray name = QFile::encodeName(info.fileName());
    const FileDescriptor file(
        ::openat(folder.get(), name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    int flags = 0;
    if (file.valid() && ::ioctl(file.get(), FS_IOC_GETFLAGS, &flags) == 0
        && (flags & FS_IMMUTABLE_FL)) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(file.get(), FS_IOC_SETFLAGS, &flags);
    }
    return ::unlinkat(folder.get(), name.constData(), 0) == 0 || errno == ENOENT;
}

// The item stays where it is; the console says why.
void reportNotArchived(const QString &path, const QString &why)
{
    const QString line = QStringLiteral("Not removed: %1: could not archive it: %2").arg(path, why);
    errorOut(line);
    scanLog(line);
    debugLog(QStringLiteral("Could not archive %1: %2").arg(path, why));
}

} // namespace

std::function<void(const QString &)> QuarantineCatalog::s_beforeRemovingOriginal;

void QuarantineCatalog::setBeforeRemovingOriginalHook(std::function<void(const QString &)> hook)
{
    s_beforeRemovingOriginal = std::move(hook);
}

std::function<void(const QString &)> QuarantineCatalog::s_afterMeasuring;
std::function<void(const QString &)> QuarantineCatalog::s_afterUnpacking;

void QuarantineCatalog::setAfterUnpackingHook(std::function<void(const QString &)> hook)
{
    s_afterUnpacking = std::move(hook);
}

void QuarantineCatalog::setAfterMeasuringHook(std::function<void(const QString &)> hook)
{
    s_afterMeasuring = std::move(hook);
}

bool QuarantineCatalog::removeEmptyFolder(const QString &path)
{
    const QFileInfo info(path);
    FileDescriptor parent(SafeFileMove::openFolderNoFollow(info.absolutePath()));
    return parent.valid()
        && ::unlinkat(parent.get(), QFile::encodeName(info.fileName()).constData(), AT_REMOVEDIR)
        == 0;
}

bool QuarantineCatalog::addItemToQuarantine(const QString &path, const QString &threatFamily,
                                            const QString &threatType, const QString &action,
                                            bool folder)
{
    bool success = false;
    ItemAttributes attributes;
    try {
        if (const QString why = protectedReason(path); !why.isEmpty()) {
            const QString line = QStringLiteral("Not removed: %1: %2").arg(path, why);
            errorOut(line);
            scanLog(line);
            return false;
        }
        // Archived, changed and removed through this one handle of its folder, never through a
        // link: whatever is swapped in at the path later is not what was found.
        const QFileInfo itemInfo(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
        const QByteArray name = QFile::encodeName(itemInfo.fileName());
        const FileDescriptor parent(SafeFileMove::openFolderNoFollow(itemInfo.absolutePath()));
        if (!parent.valid()) {
            if (errno == ENOENT)
                debugLog(QStringLiteral("Quarantine - missing file: %1").arg(path));
            else
                reportNotArchived(
                    path, SafeFileMove::unreachableFolderText(QStringLiteral("its folder"), errno));
            return false;
        }
        struct stat entry
        {
        };
        if (name.isEmpty()
            || ::fstatat(parent.get(), name.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            debugLog(QStringLiteral("Quarantine - missing file: %1").arg(path));
            return false;
        }
        // A link is an entry of its own, archived as a link whatever it points to.
        folder = S_ISDIR(entry.st_mode);
        if (folder && Utility::folderIsEmpty(path)) {
            debugLog(
                QStringLiteral("An empty folder was detected for quarantine.  Deleting folder: %1")
                    .arg(path));
            // Only a folder that is really empty goes; links and aliases inside keep it.
            if (!removeEmptyFolder(path))
                debugLog(QStringLiteral("Could not remove the empty folder %1: %2")
                             .arg(path, errnoText(errno)));
            return false;
        }
        // Measured before any of it is read (hashed, then archived): reading takes time whatever
        // the archive would come to.
        if (const QString why = QuarantineItemSize::refusal(path); !why.isEmpty()) {
            reportNotArchived(path, why);
            return false;
        }
        if (s_afterMeasuring)
            s_afterMeasuring(path);
        FileDescriptor lock;
        if (!beginChange(&lock))
            return false;

        // Its user may grow a file after the measurement: each read stops at the limit.
        bool grew = false;
        const std::optional<QString> md5
            = FileMD5Hash::md5HashForItemAtPath(path, QuarantineItemSize::fileDataLimit(), &grew);
        if (grew) {
            reportNotArchived(path, QuarantineItemSize::grewText());
            return false;
        }
        auto item = std::make_shared<QuarantineItem>(path, threatFamily, threatType, action, folder,
                                                     md5.value_or(QString()));
        debugLog(QStringLiteral("quarantineItem: %1 ").arg(item->description()));
        // Archived as it is, flag and group included, before either is changed.
        QString error;
        const QString archive = item->quarantineFilePath();
        QuarantineZipArchive::Taken taken;
        bool archived = writeItemArchive(parent.get(), name, folder, archiveBinding(*item), archive,
                                         &taken, &error);
        // Nothing of the item changes before it is known to be the entry that was archived.
        if (archived && !attributes.open(parent.get(), name, entry)) {
            error = QStringLiteral("it changed while it was archived");
            archived = false;
            RegularFile::remove(archive);
        }
        success = archived;
        if (!archived) {
            reportNotArchived(path, error);
        } else {
            debugLog(
                QStringLiteral("Add object to array -- quarantineItem: %1 ").arg(item->filePath()));
            m_quarantineItems.append(item);
            success = save();
            if (!success) {
                // Nothing was removed yet: the original is still whole, so the archive can go.
                m_quarantineItems.removeAll(item);
                RegularFile::remove(archive);
            }
        }
        if (success) {
            attributes.change(path);
            if (s_beforeRemovingOriginal)
                s_beforeRemovingOriginal(path);
            // Only what the archive holds goes; whatever went exists in the archive now, so
            // entry and archive stay whatever happens.
            const auto outcome = sameFolderAtPath(parent.get(), itemInfo.absolutePath(), &error)
                ? QuarantineArchivedRemoval::removeAt(parent.get(), name, taken, &error)
                : QuarantineArchivedRemoval::Outcome::Failed;
            switch (outcome) {
            case QuarantineArchivedRemoval::Outcome::Removed:
                break;
            case QuarantineArchivedRemoval::Outcome::ChangedAndKept: {
                const QString line
                    = QStringLiteral("Not removed whole: %1: it changed while it was archived; "
                                     "what changed is left in place, the rest is quarantined")
                          .arg(path);
                errorOut(line);
                scanLog(line);
                success = false;
                break;
            }
            case QuarantineArchivedRemoval::Outcome::Failed:
                debugLog(QStringLiteral("Could not remove original item: %1 : error: %2")
                             .arg(path, error));
                success = false;
                break;
            }
        }
        if (!success)
            attributes.restore(path);
        return success;
    } catch (const std::exception &exception) {
        errorLog(QStringLiteral("QuarantineCatalog AddItem exception: %1")
                     .arg(QString::fromLocal8Bit(exception.what())));
        if (!success)
            attributes.restore(path);
        return success;
    }
}

// ---- restoring --------------------------------------------------------------------------------

bool QuarantineCatalog::restoreItemFromQuarantine(const QString &uuid)
{
    static const QString method = QStringLiteral("-[QuarantineCatalog restoreItemFromQuarantine:]");
    bool restored = false;
    try {
        debugLog(method + QLatin1Char(' '));
        FileDescriptor lock;
        if (!beginChange(&lock))
            return false;
        const QuarantineItemPtr item = findQuarantineItemByUUID(uuid);
        if (!item) {
            const QString line
                = QStringLiteral(" %1:  %2")
                      .arg(QStringLiteral(" Unable to restore file, File Missing"), uuid);
            statusOut(line);
            scanLog(line);
            debugLog(QStringLiteral("Quarantine item not found: %1").arg(uuid));
            return false;
        }
        const QString archive = item->quarantineFilePath();
        if (archive.isEmpty()) {
            refuseInvalidUuid(item->uuid());
            return false;
        }
        if (!Utility::fileExists(archive))
            return false;
        if (const QString why = protectedReason(item->filePath()); !why.isEmpty()) {
            const QString line
                = QStringLiteral(" Not restored: %1:  %2").arg(why, item->filePath());
            statusOut(line);
            scanLog(line);
            return false;
        }
        if (const QString why = QuarantineRestoreBounds::whyRefused(item->filePath());
            !why.isEmpty()) {
            const QString line
                = QStringLiteral(" Not restored, kept in the quarantine: it came from %1, %2")
                      .arg(StringExtensions::escapingControlCharacters(item->filePath()), why);
            statusOut(line);
            scanLog(line);
            return false;
        }
        restored = restoreFromArchive(item, archive);
        return restored;
    } catch (const std::exception &exception) {
        const QString line
            = QStringLiteral(" %1:  %2")
                  .arg(QStringLiteral(
                           " A quarantined file has been damaged, and cannot be recovered."),
                       uuid);
        statusOut(line);
        if (const QuarantineItemPtr item = findQuarantineItemByUUID(uuid);
            item && !restored && !item->quarantineFilePath().isEmpty()) {
            const QString archive = item->quarantineFilePath();
            if (migrateRecoveredQuarantineItem(archive, archive)) {
                statusOut(QStringLiteral(" Could not migrate file Exception Error!!!!!"));
                statusOut(QStringLiteral(" "));
            }
        }
        scanLog(line);
        errorLog(
            QStringLiteral("EXCEPTION: QuarantineCatalog:restoreItemFromQuarantine: exception: %1")
                .arg(QString::fromLocal8Bit(exception.what())));
        return restored;
    }
}

bool QuarantineCatalog::restoreFromArchive(const QuarantineItemPtr &item, const QString &archive)
{
    const QString original = item->filePath();
    QString error;
    ItemArchive opened;
    const bool readable = opened.open(archive, &error);
    if (!readable && ::geteuid() == 0 && !untrustedArchive(archive).isEmpty()) {
        // Someone else could have written it: never read, never moved, never deleted.
        const QString line = QStringLiteral(" A quarantined file was refused (%1):  %2")
                                 .arg(untrustedArchive(archive), archive);
        statusOut(line);
        scanLog(line);
        return false;
    }
    QString bindingError;
    const QByteArray binding = archiveBinding(*item);
    const bool deciphered = readable && opened.decipher(&binding, &bindingError);
    if (!bindingError.isEmpty()) {
        // Another entry's archive: it is left where it is for its own entry.
        const QString line = QStringLiteral(" A quarantined file was refused (%1):  %2")
                                 .arg(bindingError, archive);
        statusOut(line);
        scanLog(line);
        return false;
    }
    if (!deciphered) {
        const QString line
            = QStringLiteral(" %1:  %2")
                  .arg(QStringLiteral(
                           " A quarantined file cannot be decrypted, and cannot be recovered"),
                       archive);
        statusOut(line);
        errorLog(QStringLiteral("Could decrypt restore file from quarantine: %1").arg(archive));
        errorLog(QStringLiteral(">> Original file path: %1").arg(original));
        scanLog(line);
        scanLog(QStringLiteral("  >> Original file path: %1").arg(original));
        const bool kept = deleteOnErrorfileByUUID(archive);
        reportDamagedArchive(archive, kept, item->uuid());
        return false;
    }

    // A damaged archive is set aside; a destination that cannot take the files keeps the item.
    const std::optional<QStringList> names = opened.entryNames(&error);
    const bool archiveSound = names.has_value();
    if (archiveSound && !item->folder() && *names != QStringList {QFileInfo(original).fileName()}) {
        // A file item's archive is unpacked beside the user's other files: anything more than
        // the file itself would land among them.
        const QString line
            = QStringLiteral(" Not restored, kept in the quarantine: its archive holds other "
                             "entries than the file itself:  %1")
                  .arg(original);
        statusOut(line);
        scanLog(line);
        return false;
    }
    const QString destination = item->folder() ? original : QFileInfo(original).absolutePath();
    if (archiveSound) {
        // Checked before anything moves: an archive whose files cannot fit would fill the disk
        // its user works on and still not come back.
        const std::optional<quint64> needed = opened.statedDataSize(&error);
        const std::optional<quint64> free = freeSpaceFor(destination);
        if (needed && free && *needed > *free) {
            const QString line
                = QStringLiteral(" Not restored, kept in the quarantine: its files take %1 bytes "
                                 "and the disk it goes to has %2 bytes free:  %3")
                      .arg(*needed)
                      .arg(*free)
                      .arg(original);
            statusOut(line);
            scanLog(line);
            return false;
        }
    }
    QStringList notes;
    bool unpacked = false;
    if (archiveSound) {
        // Whatever now stands where the item was is kept: it goes to "Recovered Files" first.
        if (SafeFileMove::entryExists(original)) {
            const QString movedTo = moveExistingAside(original, &error);
            if (movedTo.isEmpty()) {
                const QString line
                    = QStringLiteral(" %1:  %2")
                          .arg(QStringLiteral(" Not restored: something else is at the original "
                                              "path and could not be moved aside (%1)")
                                   .arg(error),
                               original);
                statusOut(line);
                scanLog(line);
                return false;
            }
            const QString line
                = QStringLiteral(" Existing item at %1 moved to: %2").arg(original, movedTo);
            statusOut(line);
            scanLog(line);
        }
        unpacked = opened.unzip(destination, &notes, &error, itemFinish(item));
        if (s_afterUnpacking)
            s_afterUnpacking(original);
    }
    if (!unpacked) {
        const QString line
            = QStringLiteral(" %1:  %2")
                  .arg(QStringLiteral(
                           " A quarantined file cannot be unzipped, and cannot be recovered"),
                       archive);
        statusOut(line);
        scanLog(line);
        errorLog(
            QStringLiteral("Could not restore file from quarantine: %1 (%2)").arg(archive, error));
        errorLog(QStringLiteral(">> Original file path: %1").arg(original));
        if (archiveSound) {
            statusOut(QStringLiteral(" %1").arg(error));
            statusOut(QStringLiteral(" "));
        } else {
            const bool kept = deleteOnErrorfileByUUID(archive);
            reportDamagedArchive(archive, kept, item->uuid());
        }
        return false;
    }

    statusOut(QStringLiteral(" Restoring: %1").arg(item->uuid()));
    statusOut(QStringLiteral(" Restored to: %1").arg(original));
    for (const QString &note : std::as_const(notes)) {
        statusOut(QStringLiteral(" Not restored: %1").arg(note));
        scanLog(QStringLiteral("Not restored: %1").arg(note));
    }
    statusOut(QStringLiteral(" "));
    scanLog(QStringLiteral("Restored quarantined item %1 to %2").arg(item->uuid(), original));

    debugLog(QStringLiteral("----<<<<< %1  Remove quarantineFilePath! %2")
                 .arg(QStringLiteral("-[QuarantineCatalog restoreItemFromQuarantine:]"), archive));
    if (!removeRestoredArchive(archive))
        debugLog(QStringLiteral("Could not remove the restored archive %1: %2")
                     .arg(archive, errnoText(errno)));
    removeItem(item);
    save();
    return true;
}

QuarantineZipArchive::ItemFinish QuarantineCatalog::itemFinish(const QuarantineItemPtr &item)
{
    // The folder of a folder item is not an entry of its archive, and a file's entry may have
    // been made after its flag was lifted (archives of earlier versions): the item itself takes
    // the catalog's attributes, extended ones first (a file's are in its entry), then owner,
    // mode, time and last the immutable flag, which would forbid the others. All of it goes
    // through the handles unpacking made: the item's folders lie in its user's folders, where
    // any name may have been swapped for a link since.
    const QString original = item->filePath();
    QuarantineZipArchive::ItemFinish finish;
    if (!item->folder())
        finish.entryName = QFile::encodeName(QFileInfo(original).fileName());
    finish.apply = [item, original](int fd, const char *name) {
        if (item->folder() && !item->extendedFileAttributes().isEmpty()) {
            if (ExtendedFileAttributes::setAllValuesOnDescriptor(fd, item->extendedFileAttributes(),
                                                                 original))
                debugLog(QStringLiteral("Set file attributes of: %1").arg(original));
            else
                errorLog(QStringLiteral("Could not set file attributes of: %1").arg(original));
        }
        QString error;
        if (!item->fileAttributes().isEmpty()
            && !QuarantineFileAttributes::setAttributes(item->fileAttributes(), fd, name, &error))
            errorLog(QStringLiteral("Could not restore file attributes on file: %1 (%2)")
                         .arg(original, error));
    };
    return finish;
}

QString QuarantineCatalog::moveExistingAside(const QString &path, QString *error)
{
    const QString recovered = recoveredFilesFolder(quarantineCatalogFolderPath());
    FileDescriptor folder(FolderChain::open(recovered, true));
    if (!folder.valid()) {
        *error = errnoText(errno);
        return {};
    }
    QString movedTo;
    if (!SafeFileMove::moveIntoFolder(path, recovered, QFileInfo(path).fileName(), &movedTo, error))
        return {};
    return movedTo;
}

void QuarantineCatalog::reportDamagedArchive(const QString &archive, bool kept, const QString &uuid)
{
    if (kept) {
        statusOut(QStringLiteral(" Damaged file kept in: %1")
                      .arg(recoveredFilesFolder(QFileInfo(archive).absolutePath())));
        scanLog(QStringLiteral("Damaged quarantine archive of %1 kept in \"Recovered Files\"")
                    .arg(uuid));
    } else {
        statusOut(QStringLiteral(" Could not migrate files"));
    }
    statusOut(QStringLiteral(" "));
}

// ---- deleting and look-ups ----------------------------------------------------------------------

bool QuarantineCatalog::deleteItemFromQuarantine(const QString &uuid)
{
    const QString missing = QStringLiteral("An error occurred deleting the file, File Missing:");
    try {
        FileDescriptor lock;
        if (!beginChange(&lock))
            return false;
        const QuarantineItemPtr item = findQuarantineItemByUUID(uuid);
        if (!item) {
            statusOut(QStringLiteral("  %1  %2").arg(missing, uuid));
            scanLog(QStringLiteral(" %1  %2").arg(missing, uuid));
            return false;
        }
        const QString archive = item->quarantineFilePath();
        if (archive.isEmpty()) {
            // It names no archive this catalog could have made: only the entry goes.
            refuseInvalidUuid(item->uuid());
            removeItem(item);
            save();
            return false;
        }
        if (!Utility::fileExists(archive)) {
            debugLog(QStringLiteral("Quarantine file not found  DELETING quarantineItem: %1")
                         .arg(archive));
            statusOut(QStringLiteral("  %1  %2").arg(missing, uuid));
            scanLog(QStringLiteral("  %1  %2").arg(missing, uuid));
            removeItem(item);
            save();
            return false;
        }
        QString refusedLink;
        if (RegularFile::remove(archive, &refusedLink)) {
            removeItem(item);
            statusOut(QStringLiteral(" %1  %2").arg(QStringLiteral(" Deleted:"), archive));
            save();
            return true;
        }
        statusOut(QStringLiteral("  %1  %2").arg(missing, archive));
        scanLog(QStringLiteral("  %1  %2").arg(missing, archive));
        errorLog(QStringLiteral("Could not delete quarantined file: %1 error: %2")
                     .arg(archive, refusedLink.isEmpty() ? errnoText(errno) : refusedLink));
        return false;
    } catch (const std::exception &exception) {
        const QString line
            = QStringLiteral("  %1  %2")
                  .arg(QStringLiteral("An error occurred deleting the file from quarantine:"),
                       uuid);
        statusOut(line);
        scanLog(line);
        errorLog(
            QStringLiteral("EXCEPTION: QuarantineCatalog:deleteItemFromQuarantine: exception: %1")
                .arg(QString::fromLocal8Bit(exception.what())));
        return false;
    }
}

QuarantineItemPtr QuarantineCatalog::findQuarantineItemByUUID(const QString &uuid) const
{
    static const QString method = QStringLiteral("-[QuarantineCatalog findQuarantineItemByUUID:]");
    debugLog(QStringLiteral("%1 uuid: %2").arg(method, uuid));
    for (const QuarantineItemPtr &item : m_quarantineItems) {
        if (item->uuid() == uuid) {
            debugLog(QStringLiteral("%1 Found uuid: %2").arg(method, uuid));
            return item;
        }
        debugLog(QStringLiteral("%1 Not Found uuid: %2").arg(method, item->uuid()));
    }
    return nullptr;
}

QuarantineItemPtr QuarantineCatalog::getQuarantineItemForFilePath(const QString &path) const
{
    for (const QuarantineItemPtr &item : m_quarantineItems) {
        if (item->filePath().compare(path, Qt::CaseInsensitive) == 0)
            return item;
    }
    return nullptr;
}

QList<QVariantMap> QuarantineCatalog::quarantineContents() const
{
    QList<QVariantMap> contents;
    for (const QuarantineItemPtr &item : m_quarantineItems)
        contents.append(item->dictionary());
    return contents;
}

QuarantineItemPtr QuarantineCatalog::lastQuarantinedItem() const
{
    return m_quarantineItems.isEmpty() ? nullptr : m_quarantineItems.last();
}

void QuarantineCatalog::deleteAllQuarantineContents()
{
    m_quarantineItems.clear();
}

bool QuarantineCatalog::deleteQuarantineCatalogFile()
{
    const QString path = quarantineCatalogFilePath();
    if (m_keepUnreadableCatalog || !SafeFileMove::entryExists(path))
        return false;
    return RegularFile::remove(path);
}

void QuarantineCatalog::removeItem(const QuarantineItemPtr &item)
{
    m_quarantineItems.removeAll(item);
}

// ---- archives ---------------------------------------------------------------------------------

bool QuarantineCatalog::encryptQuarantineFile(const QString &path)
{
    QString error;
    const std::optional<QByteArray> data = readArchive(path, &error);
    if (!data)
        return false;
    const std::optional<QByteArray> result
        = AES256Cipher::AES256EncryptWithKey(*data, RC4Encrypt::mainKey());
    return result && writeAtomically(path, *result, &error);
}

bool QuarantineCatalog::decryptQuarantineFile(const QString &path)
{
    QString error;
    ItemArchive opened;
    if (!opened.open(path, &error) || !opened.decipher(nullptr, &error))
        return false;
    // Written beside it a piece at a time, then put in its place.
    const QFileInfo info(path);
    FileDescriptor folder(SafeFileMove::openFolderNoFollow(info.absolutePath()));
    const QByteArray name = QFile::encodeName(info.fileName());
    const QByteArray plain = "." + name + ".plain";
    FileDescriptor out(folder.valid()
                           ? ::openat(folder.get(), plain.constData(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
                           : -1);
    if (!out.valid())
        return false;
    if (opened.writePlain(out.get()) && ::fsync(out.get()) == 0
        && ::renameat(folder.get(), plain.constData(), folder.get(), name.constData()) == 0)
        return true;
    ::unlinkat(folder.get(), plain.constData(), 0);
    return false;
}

bool QuarantineCatalog::checkDecryptQuarantineFile(const QString &archivePath)
{
    // A trial run: decipher and unpack a copy in a scratch folder; the archive and its entry
    // stay as they are.
    if (!liesInQuarantine(archivePath))
        return false;
    QString error;
    ItemArchive opened;
    if (!opened.open(archivePath, &error))
        return false;
    const QuarantineItemPtr item
        = findQuarantineItemByUUID(QFileInfo(archivePath).fileName().left(36));
    const QByteArray binding = item ? archiveBinding(*item) : QByteArray();
    if (!opened.decipher(item ? &binding : nullptr, &error))
        return false;
    const QString work = joinPath(QFileInfo(archivePath).absolutePath(), QStringLiteral(".Temp"));
    Utility::ensureFolderPathExists(work);
    QTemporaryDir trial(
        joinPath(work, QFileInfo(archivePath).fileName() + QStringLiteral("-XXXXXX")));
    if (!trial.isValid())
        return false;
    const bool unpacked = opened.unzip(trial.path(), nullptr, &error);
    if (!unpacked)
        debugLog(QStringLiteral("Trial unpack of %1 failed: %2").arg(archivePath, error));
    return unpacked;
}

QString QuarantineCatalog::setAsideInRecoveredFiles(const QString &path, QString *error)
{
    const QString recovered = recoveredFilesFolder(QFileInfo(path).absolutePath());
    Utility::ensureFolderPathExists(recovered);
    QString movedTo;
    if (!SafeFileMove::moveIntoFolder(path, recovered, QFileInfo(path).fileName(), &movedTo, error))
        return {};
    return movedTo;
}

bool QuarantineCatalog::deleteOnErrorfileByUUID(const QString &archivePath)
{
    // The damaged file is kept in "Recovered Files" rather than deleted: it may be the only copy.
    if (!liesInQuarantine(archivePath)) {
        errorLog(QStringLiteral("Refusing to set aside %1: it is not in the quarantine folder")
                     .arg(archivePath));
        return false;
    }
    const QString uuid = QFileInfo(archivePath).completeBaseName();
    const QuarantineItemPtr item = findQuarantineItemByUUID(uuid);
    if (SafeFileMove::entryExists(archivePath)) {
        QString error;
        const QString movedTo = setAsideInRecoveredFiles(archivePath, &error);
        if (movedTo.isEmpty()) {
            errorLog(QStringLiteral("Could not set the damaged file %1 aside: %2")
                         .arg(archivePath, error));
            return false;
        }
        warnLog(QStringLiteral("Damaged quarantine file %1 kept as %2").arg(archivePath, movedTo));
        // What still deciphers is kept deciphered, so it can be opened without the catalog.
        decryptQuarantineFile(movedTo);
    }
    if (item)
        removeItem(item);
    save();
    return true;
}

// ---- folder checks and repair -----------------------------------------------------------------

bool QuarantineCatalog::anyQuarantineFilesExist() const
{
    const QString folder = quarantineCatalogFolderPath();
    QStringList names;
    listFolder(folder, &names);
    for (const QString &name : std::as_const(names)) {
        if (name.startsWith(QLatin1Char('.')) || !name.endsWith(QStringLiteral(".dat")))
            continue;
        struct stat info
        {
        };
        if (::lstat(QFile::encodeName(joinPath(folder, name)).constData(), &info) == 0
            && S_ISREG(info.st_mode))
            return true;
    }
    return false;
}

bool QuarantineCatalog::checkFilesInQuarantine()
{
    const QString folder = quarantineCatalogFolderPath();
    unencryptRecoveredQuarantineItems(folder, folder);
    if (!SafeFileMove::entryExists(quarantineCatalogFilePath()))
        return false;
    QStringList names;
    listFolder(folder, &names);
    qsizetype matches = 0;
    for (const QString &name : std::as_const(names)) {
        if (containsReservedName(name))
            continue;
        for (const QuarantineItemPtr &item : std::as_const(m_quarantineItems)) {
            if (name == item->uuid() + QStringLiteral(".dat"))
                ++matches;
        }
    }
    return matches == names.size();
}

bool QuarantineCatalog::confirmQuarantineItems(const QString &folder)
{
    const QList<QVariantMap> items = quarantineContents();
    setPermissionsOfQuarantineFolder();
    unencryptRecoveredQuarantineItems(folder, folder);
    QStringList names;
    if (!listFolder(folder, &names) && errno != ENOENT) {
        errorLog(QStringLiteral("Could not list the quarantine folder %1: %2")
                     .arg(folder, errnoText(errno)));
        return false;
    }
    if (!SafeFileMove::entryExists(joinPath(folder, catalogFileName)))
        return !anyQuarantineFilesExist();
    for (const QVariantMap &item : items) {
        const QString uuid = item.value(QStringLiteral("uuid")).toString();
        if (!QuarantineItem::isCanonicalUuid(uuid)
            || !names.contains(uuid + QStringLiteral(".dat")))
            return false;
    }
    // An archive the catalog does not describe needs the repair as much as a missing one.
    return archivesWithoutEntries(names).isEmpty();
}

bool QuarantineCatalog::fixQuarantineCatalog(const QString &folder)
{
    unencryptRecoveredQuarantineItems(folder, folder);
    if (!SafeFileMove::entryExists(joinPath(folder, catalogFileName)))
        return true;
    QStringList names;
    if (!listFolder(folder, &names)) {
        // Without a listing every archive would look missing: change nothing.
        errorLog(QStringLiteral("Could not list the quarantine folder %1: %2; the catalog is not "
                                "repaired")
                     .arg(folder, errnoText(errno)));
        return false;
    }
    const bool answer = dropEntriesWithoutArchives(folder, names);
    recoverArchivesWithoutEntries(folder);
    return answer;
}

bool QuarantineCatalog::dropEntriesWithoutArchives(const QString &folder, const QStringList &names)
{
    const QList<QuarantineItemPtr> items = m_quarantineItems;
    QList<QuarantineItemPtr> missing;
    for (const QuarantineItemPtr &item : items) {
        const QString archiveName = item->uuid() + QStringLiteral(".dat");
        if (containsReservedName(archiveName) || !names.contains(archiveName))
            missing.append(item);
    }
    if (missing.isEmpty())
        return true;
    bool dealtWith = false;
    for (const QuarantineItemPtr &item : std::as_const(missing)) {
        const QString archive = QuarantineItem::isCanonicalUuid(item->uuid())
            ? joinPath(folder, item->uuid() + QStringLiteral(".dat"))
            : QString();
        if (!archive.isEmpty() && SafeFileMove::entryExists(archive)) {
            // Something is there after all; an existing archive is never deleted.
            warnLog(QStringLiteral("Quarantine repair keeps %1 and its entry").arg(archive));
            continue;
        }
        removeItem(item);
        save();
        dealtWith = true;
    }
    return dealtWith || !missing.contains(items.last());
}

// The archive names of the listing (".dat" and legacy ".xml" under a UUID) that no entry
// describes, whatever made them orphans.
QStringList QuarantineCatalog::archivesWithoutEntries(const QStringList &names) const
{
    QStringList orphans;
    for (const QString &name : names) {
        if (containsReservedName(name) || !isCatalogArchiveName(name))
            continue;
        const bool described = std::any_of(m_quarantineItems.cbegin(), m_quarantineItems.cend(),
                                           [&](const QuarantineItemPtr &item) {
                                               return item->uuid() + QStringLiteral(".dat") == name;
                                           });
        if (!described)
            orphans.append(name);
    }
    return orphans;
}

void QuarantineCatalog::recoverArchivesWithoutEntries(const QString &folder)
{
    if (!m_refusal.isEmpty() || m_keepUnreadableCatalog)
        return;
    QStringList names;
    if (!listFolder(folder, &names) || archivesWithoutEntries(names).isEmpty())
        return;
    // Under the lock, so an archive whose entry another run is about to save is no orphan.
    FileDescriptor lock;
    if (!beginChange(&lock) || !m_refusal.isEmpty() || m_keepUnreadableCatalog)
        return;
    names.clear();
    if (!listFolder(folder, &names))
        return;
    const QStringList orphans = archivesWithoutEntries(names);
    if (orphans.isEmpty())
        return;
    const QString line
        = QStringLiteral(" The quarantine catalog has no entry for %1 quarantined item(s):")
              .arg(orphans.size());
    statusOut(line);
    scanLog(line);
    const QString recovered = recoveredFilesFolder(folder);
    for (const QString &name : orphans)
        reportRecovery(name, recoverArchive(folder, name, recovered));
    statusOut(QStringLiteral(" "));
}

QuarantineFileErrorResult
QuarantineCatalog::migrateRecoveredQuarantineItems(const QString &source,
                                                   const QString &destination)
{
    if (!destination.isEmpty() && ensureQuarantineFolder(destination))
        Utility::ensureFolderPathExists(recoveredFilesFolder(destination));
    if (source.isEmpty() || destination.isEmpty())
        return std::nullopt;
    const QString folder = quarantineCatalogFolderPath();
    const QuarantineFileErrorResult error = copyRecoveredQuarantineItems(folder, folder);
    if (error)
        debugLog(QStringLiteral("%1  %2").arg(
            QStringLiteral("-[QuarantineCatalog migrateRecoveredQuarantineItems:destination:]"),
            error->description));
    return error;
}

QuarantineFileErrorResult
QuarantineCatalog::copyRecoveredQuarantineItems(const QString &source, const QString &destination)
{
    static const QString method
        = QStringLiteral("-[QuarantineCatalog copyRecoveredQuarantineItems:destination:]");
    const QString recovered = recoveredFilesFolder(destination);
    Utility::ensureFolderPathExists(recovered);
    QStringList names;
    if (!listFolder(source, &names))
        return fileError(errno,
                         QStringLiteral("Could not list %1: %2").arg(source, errnoText(errno)));
    QuarantineFileErrorResult lastError;
    for (const QString &name : std::as_const(names)) {
        const QString from = joinPath(source, name);
        if (containsReservedName(name) || !isCatalogArchiveName(name)) {
            // Only the catalog's own archives move; anything else in the folder stays.
            debugLog(QStringLiteral("%1 source: %2  dest: %3")
                         .arg(method, from, joinPath(recovered, name)));
            continue;
        }
        debugLog(QStringLiteral(" ***************************************** moving "));
        const ArchiveRecovery recovery = recoverArchive(source, name, recovered);
        const auto outcome = [](bool done) {
            return done ? QStringLiteral("succeeded") : QStringLiteral("failed");
        };
        debugLog(QStringLiteral("%1 : %2  decrypt %3: %4")
                     .arg(method, from, outcome(recovery.deciphered), recovery.location));
        debugLog(QStringLiteral("%1 : %2  unzip %3: %4")
                     .arg(method, from,
                          outcome(recovery.outcome == ArchiveRecovery::Outcome::Unpacked),
                          recovery.location));
        reportRecovery(name, recovery);
        if (recovery.outcome == ArchiveRecovery::Outcome::NotMoved)
            lastError = fileError(
                EIO, QStringLiteral("Could not move %1: %2").arg(from, recovery.reason));
    }
    return lastError;
}

// Unpacks one archive into its own folder in "Recovered Files" (so equal names of two items
// never collide) and removes it; what cannot be unpacked is kept there whole. An archive that
// fails the trust checks is never read, moved or removed.
QuarantineCatalog::ArchiveRecovery QuarantineCatalog::recoverArchive(const QString &folder,
                                                                     const QString &name,
                                                                     const QString &recovered)
{
    using Outcome = ArchiveRecovery::Outcome;
    ArchiveRecovery result;
    const QString path = joinPath(folder, name);
    if (!liesInQuarantine(path) || !liesInQuarantine(joinPath(recovered, name))) {
        result.reason = QStringLiteral("it is not in the quarantine folder");
        return result;
    }
    ItemArchive opened;
    if (!opened.open(path, &result.reason))
        return result;
    QString error;
    // A plain ZIP is taken as it is, as legacy archives are.
    const bool readable = opened.decipher(nullptr, &error, true);
    result.deciphered = opened.deciphered();
    if (result.deciphered)
        result.originalPath = opened.originalPath();
    Utility::ensureFolderPathExists(recovered);
    if (readable && opened.entryNames(&error)) {
        const QString target = SafeFileMove::uniqueName(
            joinPath(recovered, name.left(36)),
            [](const QString &taken) { return SafeFileMove::entryExists(taken); });
        if (opened.unzip(target, nullptr, &error)) {
            result.outcome = Outcome::Unpacked;
            result.location = target;
            result.reason.clear();
            if (!removeEntry(path, &error))
                result.reason = QStringLiteral("the archive could not be removed: ") + error;
            return result;
        }
    }
    result.reason = result.deciphered ? error : QStringLiteral("it neither deciphers nor unpacks");
    QString moveError;
    if (!SafeFileMove::moveIntoFolder(path, recovered, name, &result.location, &moveError)) {
        warnLog(QStringLiteral(" %1").arg(moveError));
        result.outcome = Outcome::NotMoved;
        result.reason = moveError;
        return result;
    }
    result.outcome = Outcome::KeptWhole;
    // What still deciphers is kept deciphered, so it can be opened without the catalog.
    decryptQuarantineFile(result.location);
    return result;
}

void QuarantineCatalog::reportRecovery(const QString &name, const ArchiveRecovery &recovery)
{
    using Outcome = ArchiveRecovery::Outcome;
    const QString from = recovery.originalPath.isEmpty()
        ? QString()
        : QStringLiteral(" (quarantined from %1)").arg(recovery.originalPath);
    QString line;
    switch (recovery.outcome) {
    case Outcome::Unpacked:
        line = QStringLiteral(" Recovered %1%2 into: %3").arg(name, from, recovery.location);
        if (!recovery.reason.isEmpty())
            line += QStringLiteral(" (%1)").arg(recovery.reason);
        break;
    case Outcome::KeptWhole:
        line = QStringLiteral(" Kept %1 whole in: %2 (it could not be unpacked: %3)")
                   .arg(name, recovery.location, recovery.reason);
        break;
    case Outcome::Refused:
        line = QStringLiteral(" Left %1 where it is: it was refused (%2)")
                   .arg(name, recovery.reason);
        break;
    case Outcome::NotMoved:
        line = QStringLiteral(" Left %1 where it is: it could not be moved (%2)")
                   .arg(name, recovery.reason);
        break;
    }
    statusOut(line);
    scanLog(line);
}

QuarantineFileErrorResult
QuarantineCatalog::migrateRecoveredQuarantineItem(const QString &source, const QString &destination)
{
    if (!liesInQuarantine(source) || !liesInQuarantine(destination))
        return fileError(EPERM,
                         QStringLiteral("Refusing to move %1 to %2: not in the quarantine "
                                        "folder")
                             .arg(source, destination));
    const QString recovered = recoveredFilesFolder(QFileInfo(destination).absolutePath());
    Utility::ensureFolderPathExists(recovered);
    QString moved;
    QString error;
    if (!SafeFileMove::moveIntoFolder(source, recovered, QFileInfo(destination).fileName(), &moved,
                                      &error)) {
        warnLog(QStringLiteral(" %1").arg(error));
        return fileError(EIO, QStringLiteral("Could not move %1: %2").arg(source, error));
    }
    decryptQuarantineFile(moved);
    return std::nullopt;
}

QuarantineFileErrorResult
QuarantineCatalog::unencryptRecoveredQuarantineItems(const QString &folder, const QString &)
{
    // Only archives already moved into "Recovered Files" are deciphered in place; the live
    // archives of the catalog are never touched here.
    const QString recovered = recoveredFilesFolder(folder);
    QStringList names;
    if (!listFolder(recovered, &names)) {
        if (errno == ENOENT)
            return std::nullopt;
        return fileError(errno,
                         QStringLiteral("Could not list %1: %2").arg(recovered, errnoText(errno)));
    }
    for (const QString &name : std::as_const(names)) {
        const QString path = joinPath(recovered, name);
        struct stat info
        {
        };
        if (name.endsWith(QStringLiteral(".dat")) && isCatalogArchiveName(name)
            && ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode))
            decryptQuarantineFile(path);
    }
    return std::nullopt;
}

bool QuarantineCatalog::rebuildQuarantineCatalogFile(const QString &folder)
{
    unencryptRecoveredQuarantineItems(folder, folder);
    const QString path = joinPath(folder, catalogFileName);
    if (m_keepUnreadableCatalog || !SafeFileMove::entryExists(path))
        return false;
    return RegularFile::remove(path);
}

void QuarantineCatalog::setPermissionsOfQuarantineFolder()
{
    try {
        const QString folder = quarantineCatalogFolderPath();
        if (!Utility::folderExists(folder))
            return;
        const int folderFd = FolderChain::open(QFileInfo(folder).absoluteFilePath(), false);
        if (folderFd < 0) {
            debugLog(QStringLiteral("%1; its owner is left as it is")
                         .arg(SafeFileMove::unreachableFolderText(
                             QStringLiteral("The quarantine folder %1").arg(folder), errno)));
            return;
        }
        // The folder itself, unless it is (in) a user's folder, which must stay its user's.
        if (!FolderPaths::isInUserFolder(QFileInfo(folder).absoluteFilePath())
            && ::fchownat(folderFd, "", 0, 0, AT_EMPTY_PATH) != 0)
            debugLog(QStringLiteral("Could not give %1 to root: %2").arg(folder, errnoText(errno)));
        giveToRoot(folderFd, catalogFileName);
        for (const QuarantineItemPtr &item : std::as_const(m_quarantineItems)) {
            const QString name = item->uuid() + QStringLiteral(".dat");
            if (isCatalogArchiveName(name))
                giveToRoot(folderFd, name);
        }
        ::close(folderFd);
    } catch (const std::exception &exception) {
        errorLog(QStringLiteral("QuarantineCatalog Set Permissions exception: %1")
                     .arg(QString::fromLocal8Bit(exception.what())));
    }
}
