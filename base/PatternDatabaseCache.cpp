/*
 * Keeps compiled pattern databases in one file whose header ties them to a key. load() reaches the
 * cache folder through openOwnFolder() and opens the file through RegularFile without following
 * links. It rejects the file unless the running user owns it, no one else may write it and it fits
 * the size bound, then checks the magic, key, length and SHA-256 before stripping the header.
 * store() makes the folder private, removes stale temporary files and anything non-regular in the
 * file's place, and writes the header and contents through SafeFileWrite. KeyBuilder feeds texts
 * and numbers into one SHA-256, which is the key both calls compare.
 */
#include "base/PatternDatabaseCache.h"

#include "base/FolderPaths.h"
#include "platform/FileDescriptor.h"
#include "platform/FolderChain.h"
#include "platform/FolderHandle.h"
#include "platform/RegularFile.h"
#include "platform/SafeFileMove.h"
#include "platform/SafeFileWrite.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcPatternCache, "tessaly.base.patterncache")

namespace {
// magic, key, contents size (64-bit big-endian), SHA-256 of the contents; then the contents.
constexpr char magic[] = "TSLYPDB1";
// sizeof counts the literal's terminating NUL, so the 8 visible bytes are written and compared,
// not 9.
constexpr qsizetype magicSize = sizeof magic - 1;
constexpr qsizetype digestSize = 32;
// 8 + 32 + 8 + 32 = 88 bytes; the digest is the header's last 32 bytes, starting at offset 56.
constexpr qsizetype headerSize = magicSize + PatternDatabaseCache::keySize + 8 + digestSize;
// A temporary file left by a writer that died is removed once it is this old.
constexpr time_t staleTemporaryAge = 3600;

QByteArray sha256(QByteArrayView bytes)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(bytes);
    return hash.result();
}

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// fd is valid only on success; missing is set only when the failure was ENOENT, so load() can
// treat an absent folder as nothing stored, without a warning.
struct OwnFolder
{
    FileDescriptor fd;
    bool missing = false;
    QString error;
};

// The cache folder, reached without following anyone else's link (FolderChain) and owned by the
// running user, who alone may enter it (mode 0700); made, with any missing folder above it, when
// `create`.
OwnFolder openOwnFolder(const QString &path, bool create)
{
    OwnFolder result;
    const QFileInfo info(path);
    const QByteArray name = QFile::encodeName(info.fileName());
    QString why;
    const FileDescriptor parent(FolderChain::open(info.absolutePath(), create, &why));
    if (!parent.valid()) {
        // errno is kept at once, so the ENOENT test, the ELOOP test and the message all describe
        // the failure of FolderChain::open.
        const int cause = errno;
        result.missing = cause == ENOENT;
        result.error = cause == ELOOP
            ? why
            : SafeFileMove::unreachableFolderText(QStringLiteral("its folder"), cause);
        return result;
    }
    // EEXIST is accepted; whether the existing entry is a folder of this user is settled by the
    // openat and fstat below.
    if (create && ::mkdirat(parent.get(), name.constData(), 0700) != 0 && errno != EEXIST) {
        result.error = QStringLiteral("cannot make its folder: ") + errnoText();
        return result;
    }
    // With O_NOFOLLOW and O_DIRECTORY, a link or a non-folder under the name makes the open fail
    // instead of being entered.
    result.fd.reset(
        ::openat(parent.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status
    {
    };
    if (!result.fd.valid() || ::fstat(result.fd.get(), &status) != 0) {
        // errno here is from whichever of openat or fstat failed.
        result.missing = errno == ENOENT;
        result.error = SafeFileMove::unreachableFolderText(QStringLiteral("its folder"), errno);
        result.fd.reset();
        return result;
    }
    if (status.st_uid != ::geteuid()) {
        result.error = QStringLiteral("its folder belongs to another user");
        result.fd.reset();
        return result;
    }
    // All mode bits, setuid and sticky included, must equal 0700; a folder at 0755 is changed to
    // 0700, and a failed fchmod rejects the folder.
    if ((status.st_mode & 07777) != 0700 && ::fchmod(result.fd.get(), 0700) != 0) {
        result.error = QStringLiteral("cannot make its folder private: ") + errnoText();
        result.fd.reset();
    }
    return result;
}

// The size is big-endian, so contents of 1000 bytes give the bytes 00 00 00 00 00 00 03 E8.
QByteArray header(const QByteArray &key, const QByteArray &contents)
{
    QByteArray size(8, '\0');
    qToBigEndian(quint64(contents.size()), size.data());
    return QByteArray(magic, magicSize) + key + size + sha256(contents);
}
} // namespace

PatternDatabaseCache::PatternDatabaseCache(QString name, QString folder)
    : m_name(std::move(name))
    , m_folder(std::move(folder))
{
}

QString PatternDatabaseCache::folder() const
{
    return m_folder.isEmpty() ? FolderPaths::cacheFolder() : m_folder;
}

QString PatternDatabaseCache::path() const
{
    return folder() + u'/' + m_name;
}

std::optional<QByteArray> PatternDatabaseCache::load(const QByteArray &key) const
{
    const QString file = path();
    // Each rejection is logged as a warning and yields nothing; the missing-folder and
    // missing-file cases below return without a log.
    const auto ignore = [&file](const QString &why) -> std::optional<QByteArray> {
        qCWarning(lcPatternCache).noquote()
            << QStringLiteral("Ignored the stored pattern databases %1: %2").arg(file, why);
        return std::nullopt;
    };
    if (key.size() != keySize)
        return ignore(QStringLiteral("the key is not a SHA-256 digest"));
    const OwnFolder folder = openOwnFolder(this->folder(), false);
    if (folder.missing)
        return std::nullopt;
    if (!folder.fd.valid())
        return ignore(folder.error);
    const RegularFile::Opened opened
        = RegularFile::openAt(folder.fd.get(), QFile::encodeName(m_name), file);
    if (opened.status == RegularFile::Status::Missing)
        return std::nullopt;
    if (opened.status == RegularFile::Status::NotRegular)
        return ignore(QStringLiteral("not a regular file (a link is never followed)"));
    if (!opened.ok())
        return ignore(QStringLiteral("cannot be opened: ") + errnoText());
    if (opened.info.st_uid != ::geteuid())
        return ignore(QStringLiteral("it belongs to another user"));
    if ((opened.info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return ignore(QStringLiteral("other users may write it"));
    // bound is 88 bytes plus 128 MiB. The stat size is checked before any read, and the same bound
    // is passed to readOpened as its limit.
    const qint64 bound = headerSize + maximumContentsSize;
    if (opened.info.st_size > bound)
        return ignore(QStringLiteral("larger than %1 bytes").arg(bound));
    RegularFile::Contents read = RegularFile::readOpened(opened, file, bound);
    if (!read.ok())
        return ignore(QStringLiteral("cannot be read"));

    // Checked in place: the contents are the file's bytes less the header, not a copy.
    QByteArray &data = read.data;
    const QByteArrayView bytes(data);
    if (bytes.size() < headerSize || !bytes.startsWith(QByteArrayView(magic, magicSize)))
        return ignore(QStringLiteral("not a pattern database file"));
    // A key mismatch is an ordinary outdated cache, so it is logged as info rather than as a
    // fault.
    if (bytes.sliced(magicSize, keySize) != QByteArrayView(key)) {
        qCInfo(lcPatternCache).noquote()
            << QStringLiteral("The stored pattern databases %1 are for other patterns").arg(file);
        return std::nullopt;
    }
    // The size field is bytes 40 to 47.
    const quint64 size = qFromBigEndian<quint64>(bytes.data() + magicSize + keySize);
    // A 1088-byte file must declare exactly 1000 bytes of contents; a truncated or padded file
    // fails here before hashing.
    if (size != quint64(bytes.size() - headerSize))
        return ignore(QStringLiteral("its length is not the one its header gives"));
    if (sha256(bytes.sliced(headerSize))
        != bytes.sliced(headerSize - digestSize, digestSize).toByteArray())
        return ignore(QStringLiteral("its contents do not match their checksum"));
    // The header is dropped in place and the buffer is moved out, so the contents are not copied
    // again.
    data.remove(0, headerSize);
    return std::move(data);
}

bool PatternDatabaseCache::store(const QByteArray &key, const QByteArray &contents) const
{
    const QString file = path();
    const auto fail = [&file](const QString &why) {
        qCWarning(lcPatternCache).noquote()
            << QStringLiteral("Cannot store the pattern databases in %1: %2").arg(file, why);
        return false;
    };
    if (key.size() != keySize)
        return fail(QStringLiteral("the key is not a SHA-256 digest"));
    if (contents.size() > maximumContentsSize)
        return fail(QStringLiteral("larger than %1 bytes").arg(maximumContentsSize));
    const OwnFolder folder = openOwnFolder(this->folder(), true);
    if (!folder.fd.valid())
        return fail(folder.error);
    // This runs before the write, so leftovers from a dead writer do not pile up beside the file.
    removeStaleTemporaryFiles(folder.fd.get());
    // Whatever else took the file's place (a link, a folder) goes; it is never written through.
    const QByteArray name = QFile::encodeName(m_name);
    struct stat status
    {
    };
    // AT_SYMLINK_NOFOLLOW stats a link itself rather than its target. AT_REMOVEDIR removes only an
    // empty folder, so a folder with entries makes store() fail.
    if (::fstatat(folder.fd.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
        && !S_ISREG(status.st_mode)
        && ::unlinkat(folder.fd.get(), name.constData(), S_ISDIR(status.st_mode) ? AT_REMOVEDIR : 0)
            != 0)
        return fail(QStringLiteral("cannot remove what is in its place: ") + errnoText());
    QString error;
    SafeFileWrite::Options options = SafeFileWrite::Options::ownerOnly();
    // Waiting for the disk would hold up the scan; a file torn in a crash fails its checksum
    // and is compiled again.
    options.flush = false;
    // Header and contents go out as one buffer with owner-only permissions, so the file is
    // replaced whole.
    if (!SafeFileWrite::replaceContents(file, header(key, contents) + contents, options, &error))
        return fail(error);
    return true;
}

// The writes go through temporary files beside the file; one whose writer died would stay.
void PatternDatabaseCache::removeStaleTemporaryFiles(int folder) const
{
    // For the name "rules.db" the prefix is ".rules.db.tmp-"; only the first 100 bytes of the
    // encoded name are used.
    const QByteArray prefix = "." + QFile::encodeName(m_name).left(100) + ".tmp-";
    const std::optional<QList<QByteArray>> names = FolderHandle::entryNames(folder);
    // When the folder cannot be listed, nothing is removed and store() goes on.
    if (!names)
        return;
    const time_t now = ::time(nullptr);
    for (const QByteArray &name : *names) {
        if (!name.startsWith(prefix))
            continue;
        struct stat status
        {
        };
        // Only regular files whose modification time is more than 3600 seconds old are removed; a
        // failed unlink is ignored.
        if (::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG(status.st_mode) && now - status.st_mtime > staleTemporaryAge)
            ::unlinkat(folder, name.constData(), 0);
    }
}

void PatternDatabaseCache::logLoaded(const char *subject, const char *noun) const
{
    qInfo().noquote() << QStringLiteral("%1: compiled %2 loaded from").arg(subject, noun) << path();
}

void PatternDatabaseCache::logUndecodable(const char *subject, const char *noun) const
{
    qWarning().noquote() << QStringLiteral("%1: ignored the stored %2").arg(subject, noun) << path()
                         << ": they cannot be loaded";
}

PatternDatabaseCache::KeyBuilder &PatternDatabaseCache::KeyBuilder::addText(QByteArrayView text)
{
    // The length prefix separates "ab" then "c" from "a" then "bc": the hashed lengths 2, 1 and 1,
    // 2 differ.
    addNumber(quint64(text.size()));
    m_hash.addData(text);
    return *this;
}

PatternDatabaseCache::KeyBuilder &PatternDatabaseCache::KeyBuilder::addNumber(quint64 number)
{
    char bytes[8];
    // A fixed 8-byte little-endian form gives the same key on every platform, whatever its byte
    // order.
    qToLittleEndian(number, bytes);
    m_hash.addData(QByteArrayView(bytes, sizeof bytes));
    return *this;
}
