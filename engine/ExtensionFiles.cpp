#include "engine/ExtensionFiles.h"

#include "base/FolderPaths.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTimeZone>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unicode/uregex.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcExtensionFiles, "tessaly.engine.extensions")

namespace {
constexpr qint64 maxArchiveEntries = 100000;
constexpr qint64 maxArchiveBytes = 1024LL * 1024 * 1024;

// An entry name made safe to join below the destination: a leading "/" is dropped; a name
// with a ".." component is refused (empty result).
QString safeEntryName(const QString &name)
{
    QStringList parts;
    for (const QString &part : name.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".."))
            return {};
        if (part != QLatin1String("."))
            parts.append(part);
    }
    return parts.join(QLatin1Char('/'));
}

bool writeEntryData(archive *reader, const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return true; // a folder already stands there: the entry is passed over
    const int result = archive_read_data_into_fd(reader, fd);
    ::close(fd);
    return result == ARCHIVE_OK;
}
} // namespace

QStringList ExtensionFiles::userFolderPaths()
{
    return FolderPaths::getUserFolderPaths();
}

QString ExtensionFiles::userFolderFromPath(const QString &path)
{
    return FolderPaths::getUserFolderFromPath(path);
}

QString ExtensionFiles::localLibraryFolder()
{
    return FolderPaths::getSystemFolderPath(FolderPaths::LocalLibrary);
}

QString ExtensionFiles::runningUserLibraryFolder()
{
    return FolderPaths::getSystemFolderPath(FolderPaths::UserLibrary);
}

QString ExtensionFiles::temporaryFolder()
{
    return FolderPaths::getSystemFolderPath(FolderPaths::Temporary);
}

QStringList ExtensionFiles::listFolder(const QString &folder)
{
    QStringList result;
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (!entry.isSymLink())
            result.append(entry.absoluteFilePath());
    }
    return result;
}

QStringList ExtensionFiles::listNames(const QString &folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

bool ExtensionFiles::folderExists(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

bool ExtensionFiles::fileExists(const QString &path)
{
    return !path.isEmpty() && QFileInfo::exists(path);
}

std::optional<QByteArray> ExtensionFiles::readFile(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    if (info.st_size > maxReadSize) {
        qCWarning(lcExtensionFiles) << "skipped, larger than" << maxReadSize << "bytes:" << path;
        ::close(fd);
        return std::nullopt;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray bytes = file.read(maxReadSize + 1);
    if (bytes.size() > maxReadSize)
        return std::nullopt;
    return bytes;
}

bool ExtensionFiles::unpackArchive(const QByteArray &bytes, const QString &folder)
{
    QDir().mkpath(folder);
    std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(),
                                                                  &archive_read_free);
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_all(reader.get());
    if (archive_read_open_memory(reader.get(), bytes.constData(), size_t(bytes.size()))
        != ARCHIVE_OK)
        return false;
    qint64 entries = 0;
    qint64 total = 0;
    archive_entry *entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            return archive_read_close(reader.get()) == ARCHIVE_OK;
        if (status != ARCHIVE_OK || !archive_entry_pathname(entry))
            return false;
        total += archive_entry_size(entry);
        if (++entries > maxArchiveEntries || total > maxArchiveBytes) {
            qCWarning(lcExtensionFiles) << "archive too large, extraction stopped";
            return false;
        }
        const QString name = safeEntryName(QString::fromUtf8(archive_entry_pathname(entry)));
        if (name.isEmpty()) {
            qCWarning(lcExtensionFiles)
                << "archive entry leaves its folder, skipped:" << archive_entry_pathname(entry);
            continue;
        }
        const QString path = folder + QLatin1Char('/') + name;
        if (archive_entry_filetype(entry) == AE_IFDIR) {
            QDir().mkpath(path);
            continue;
        }
        if (archive_entry_filetype(entry) != AE_IFREG)
            continue;
        QDir().mkpath(QFileInfo(path).path());
        if (!writeEntryData(reader.get(), path))
            return false;
    }
}

bool ExtensionFiles::folderContainsMatch(const QString &folder, const QString &pattern)
{
    QStringList files;
    if (QFileInfo(folder).isDir()) {
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(it.next());
    } else {
        files.append(folder);
    }
    for (const QString &file : files) {
        const auto bytes = readFile(file);
        if (bytes && regexFinds(pattern, QString::fromUtf8(*bytes)))
            return true;
    }
    return false;
}

bool ExtensionFiles::regexFinds(const QString &pattern, const QString &text)
{
    UErrorCode status = U_ZERO_ERROR;
    URegularExpression *regex
        = uregex_open(reinterpret_cast<const UChar *>(pattern.utf16()), int32_t(pattern.size()),
                      UREGEX_CASE_INSENSITIVE, nullptr, &status);
    if (U_FAILURE(status)) {
        uregex_close(regex);
        return false;
    }
    uregex_setText(regex, reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()),
                   &status);
    const bool found = U_SUCCESS(status) && uregex_find(regex, 0, &status) && U_SUCCESS(status);
    uregex_close(regex);
    return found;
}

QString ExtensionFiles::modifiedDateDescription(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    return info.lastModified().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000"));
}
