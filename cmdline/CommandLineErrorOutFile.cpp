/*
 * Resolves the error-output file from the settings' error log or the default folder. Lines are
 * appended, time-stamped, through descriptors opened relative to the file's parent folder, so no
 * link at the name or on the way is followed. One process-wide mutex serialises appends and
 * deletion, so each line is written whole before the next begins. Opening and revealing hand the
 * file, or its folder, to the desktop workspace. Failures come back as a reason string and are
 * never printed as error lines.
 */
#include "cmdline/CommandLineErrorOutFile.h"

#include "base/FolderPaths.h"
#include "base/Logger.h"
#include "base/Utility.h"
#include "cmdline/CommandLineAppSettings.h"
#include "platform/EntryFolder.h"
#include "platform/FileDescriptor.h"
#include "platform/Workspace.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUrl>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcErrorOutFile, "tessaly.cmdline.errorout")

namespace {
std::mutex fileMutex;

// Returns false so callers can end with "return failed(...)". A null why is allowed.
bool failed(QString *why, const QString &reason)
{
    if (why)
        *why = reason;
    return false;
}

QString systemError()
{
    // Reads errno as it stands, so it must be called before anything else can change it.
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A regular file only: anything else at the name (a FIFO would block the first line for ever,
// a device may act on being opened) is refused before it is opened, and a file swapped in
// between is caught on the open descriptor. Never through a link, never blocking; a file with
// another name elsewhere (a hard link) is refused too.
FileDescriptor openForAppend(int folder, const QByteArray &name, QString *why)
{
    struct stat before
    {
    };
    // AT_SYMLINK_NOFOLLOW describes a link at the name as a link, which the S_ISREG test then
    // refuses.
    const bool existed = ::fstatat(folder, name.constData(), &before, AT_SYMLINK_NOFOLLOW) == 0;
    // ENOENT is expected, because the open below creates the file.
    if (!existed && errno != ENOENT) {
        failed(why, systemError());
        return FileDescriptor();
    }
    if (existed && !S_ISREG(before.st_mode)) {
        failed(why, QStringLiteral("it is not a regular file"));
        return FileDescriptor();
    }
    // O_NOFOLLOW fails with ELOOP on a link. O_NONBLOCK keeps a FIFO swapped in from blocking,
    // O_NOCTTY keeps a terminal from becoming the controlling one, and O_APPEND places every write
    // at the end.
    constexpr int flags
        = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // The mode applies only when the file is created, and the process umask still narrows it.
    FileDescriptor file(::openat(folder, name.constData(), flags, 0644));
    struct stat opened
    {
    };
    if (!file.valid() || ::fstat(file.get(), &opened) != 0) {
        failed(why, errno == ELOOP ? QStringLiteral("it is a link") : systemError());
        return FileDescriptor();
    }
    // A file that existed must be the same device and inode once opened. A newly created file has
    // nothing to compare against.
    const bool swapped
        = existed && (opened.st_dev != before.st_dev || opened.st_ino != before.st_ino);
    if (!S_ISREG(opened.st_mode) || swapped) {
        failed(why, QStringLiteral("it is not a regular file"));
        return FileDescriptor();
    }
    if (opened.st_nlink > 1) {
        failed(why, QStringLiteral("it has more than one name (a hard link)"));
        return FileDescriptor();
    }
    return file;
}
} // namespace

QString CommandLineErrorOutFile::errorOutputFilePath()
{
    const QString path = filePath();
    // Making the folder is a side effect. The path is returned even when that fails.
    if (!EntryFolder::open(path, true).valid())
        qCWarning(lcErrorOutFile) << "cannot make" << EntryFolder::failure(path, errno);
    return path;
}

QString CommandLineErrorOutFile::filePath()
{
    const QString errorLog = CommandLineAppSettings::errorOutputLog();
    return errorLog.isEmpty() ? defaultFilePath() : errorLog;
}

QString CommandLineErrorOutFile::defaultFilePath()
{
    QString folder = FolderPaths::getSystemFolderPath(FolderPaths::ErrorOutput);
    // Adds a slash only when missing, so "/data" and "/data/" both give "/data/VOSK-ERROUT.TXT".
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + QLatin1String(fileName);
}

QString CommandLineErrorOutFile::dateTimeStamp()
{
    return Logger::dateTimeStamp();
}

namespace {
bool openThroughWorkspace(const QString &path)
{
    const QUrl url = QUrl::fromLocalFile(path);
    // The same callback logs a refusal that comes back later from the desktop and one that openURL
    // reports at once.
    const Workspace::Refusal refused
        = [path] { qCWarning(lcErrorOutFile) << "the desktop could not open" << path; };
    if (Workspace::current()->openURL(url, refused))
        return true;
    refused();
    return false;
}
} // namespace

bool CommandLineErrorOutFile::openErrorOutputFile()
{
    const QString path = errorOutputFilePath();
    return Utility::fileExists(path) && openThroughWorkspace(path);
}

bool CommandLineErrorOutFile::revealErrorOutputFile()
{
    const QString path = errorOutputFilePath();
    return Utility::fileExists(path) && openThroughWorkspace(QFileInfo(path).absolutePath());
}

bool CommandLineErrorOutFile::writeErrorOutput(const QString &text, QString *why)
{
    const QString path = filePath();
    // The line is built before locking, so the lock covers only the file work. Each line goes out
    // in one writeAll call.
    const QByteArray line = (dateTimeStamp() + QStringLiteral(" : ") + text + u'\n').toUtf8();
    std::lock_guard lock(fileMutex);
    QString refusedLink;
    const FileDescriptor folder(EntryFolder::open(path, true, &refusedLink));
    if (!folder.valid())
        return failed(why, refusedLink.isEmpty() ? EntryFolder::failure(path, errno) : refusedLink);
    const QByteArray name = EntryFolder::name(path);
    if (name.isEmpty())
        return failed(why, QStringLiteral("it names no file"));
    const FileDescriptor file = openForAppend(folder.get(), name, why);
    if (!file.valid())
        return false;
    if (!writeAll(file.get(), line))
        return failed(why, systemError());
    return true;
}

bool CommandLineErrorOutFile::deleteErrorOutputFile(QString *why)
{
    const QString path = filePath();
    std::lock_guard lock(fileMutex);
    // Removed within the folder opened here; the system refuses a folder at the name (EISDIR).
    QString refusedLink;
    const FileDescriptor folder(EntryFolder::open(path, false, &refusedLink));
    if (!folder.valid())
        return errno == ENOENT
            || failed(why, refusedLink.isEmpty() ? EntryFolder::failure(path, errno) : refusedLink);
    const QByteArray name = EntryFolder::name(path);
    if (name.isEmpty())
        return failed(why, QStringLiteral("it names no file"));
    // Flag 0 removes only non-folders, so a link at the name is removed itself. ENOENT again
    // counts as already gone.
    if (::unlinkat(folder.get(), name.constData(), 0) == 0 || errno == ENOENT)
        return true;
    return failed(why, systemError());
}

void CommandLineErrorOutFile::writeErrorOutputFormat(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    // Formatted before any lock is taken. A failure goes to the logging category, never back into
    // error output.
    const QString text = QString::vasprintf(format, arguments);
    va_end(arguments);
    QString why;
    if (!writeErrorOutput(text, &why))
        qCWarning(lcErrorOutFile) << "cannot append to" << filePath() << ":" << why;
}
