#include "base/Logger.h"

#include "base/FolderPaths.h"
#include "base/SystemLogger.h"
#include "base/Utility.h"
#include "platform/EntryFolder.h"
#include "platform/FileDescriptor.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {
// Opened in its folder as reached by the one link rule (EntryFolder), missing folders made on
// the way; the file's own name is never followed. -1, with why set, when it cannot be.
int openForAppend(const QString &path, QString *why)
{
    const FileDescriptor folder = EntryFolder::open(path, true, why);
    const QByteArray name = EntryFolder::name(path);
    if (!folder.valid() || name.isEmpty()) {
        const int error = folder.valid() ? EISDIR : errno;
        if (why->isEmpty())
            *why = EntryFolder::failure(path, error);
        errno = error;
        return -1;
    }
    // Non-blocking open so that a pipe put in the file's place cannot stall the scan.
    return ::openat(folder.get(), name.constData(),
                    O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
}

bool appendLine(int fd, const QByteArray &line)
{
    if (fd < 0)
        return false;
    struct stat status;
    // No lock: anyone who can open the file could hold it for ever. Each line is one append
    // of the whole line, which the kernel never interleaves with another writer's.
    const bool written = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && writeAll(fd, line);
    const int savedErrno = errno;
    ::close(fd);
    errno = savedErrno;
    return written;
}

thread_local std::shared_ptr<Logger> t_threadLogger;
} // namespace

Logger &Logger::instance()
{
    if (t_threadLogger)
        return *t_threadLogger;
    // Never destroyed, so lines written while the process ends are not lost.
    static Logger *const shared = new Logger(defaultLogFilePath());
    return *shared;
}

std::shared_ptr<Logger> Logger::threadLogger()
{
    return t_threadLogger;
}

Logger::ThreadScope::ThreadScope(std::shared_ptr<Logger> logger)
    : m_previous(std::exchange(t_threadLogger, std::move(logger)))
{
}

Logger::ThreadScope::~ThreadScope()
{
    t_threadLogger = std::move(m_previous);
}

void Logger::openLogFile()
{
    const QString path = defaultLogFilePath();
    if (logFileExistsOrAlert(path))
        Utility::openFilePath(path);
}

void Logger::revealLogFile()
{
    const QString path = defaultLogFilePath();
    if (logFileExistsOrAlert(path))
        Utility::revealFilePath(path);
}

bool Logger::logFileExistsOrAlert(const QString &path)
{
    if (Utility::fileExists(path))
        return true;
    Utility::showAlert(Utility::localizedString(QStringLiteral("LogFileAlertTitle")),
                       Utility::localizedString(QStringLiteral("LogFileAlertMessage")));
    return false;
}

QString Logger::defaultLogFilePath()
{
    return logFolder() + QStringLiteral("log.txt");
}

QString Logger::logFolder()
{
    QString folder = FolderPaths::getSystemFolderPath(FolderPaths::ProductData);
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

Logger::Logger(const QString &logFilePath)
    : m_logFilePath(logFilePath)
{
}

QString Logger::logFilePath() const
{
    std::lock_guard lock(m_mutex);
    return m_logFilePath;
}

void Logger::setLogFilePath(const QString &path)
{
    std::lock_guard lock(m_mutex);
    m_logFilePath = path;
}

void Logger::setFileOpener(FileOpener opener)
{
    std::lock_guard lock(m_mutex);
    m_opener = std::move(opener);
}

void Logger::writeLog(const QString &text)
{
    QString path;
    FileOpener opener;
    {
        std::lock_guard lock(m_mutex);
        path = m_logFilePath;
        opener = m_opener;
    }
    if (path.isEmpty())
        return;
    const QByteArray line = (dateTimeStamp() + QStringLiteral(" : ") + text).toUtf8() + '\n';
    QString why;
    const int fd = opener ? opener(path) : openForAppend(path, &why);
    if (!appendLine(fd, line))
        // Once per line: a scan's findings would multiply it.
        SystemLogger::instance().warnOfScannedItem(
            "scan log", "Cannot append to the scan log %s: %s", qUtf8Printable(path),
            why.isEmpty() ? std::strerror(errno) : qUtf8Printable(why));
}

void Logger::writeLogFormat(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const QString text = QString::vasprintf(format, arguments);
    va_end(arguments);
    writeLog(text);
}

QString Logger::dateTimeStamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString Logger::dateTimeStampMilliseconds()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
        + QLatin1Char('0');
}
