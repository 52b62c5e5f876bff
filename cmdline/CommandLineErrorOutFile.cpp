#include "cmdline/CommandLineErrorOutFile.h"

#include "base/FolderPaths.h"
#include "base/Logger.h"
#include "base/Utility.h"
#include "cmdline/CommandLineAppSettings.h"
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
#include <unistd.h>

Q_LOGGING_CATEGORY(lcErrorOutFile, "tessaly.cmdline.errorout")

namespace {
std::mutex fileMutex;

} // namespace

QString CommandLineErrorOutFile::errorOutputFilePath()
{
    const QString path = filePath();
    Utility::ensureFolderPathExists(QFileInfo(path).path());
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

void CommandLineErrorOutFile::writeErrorOutput(const QString &text)
{
    const QString path = errorOutputFilePath();
    const QByteArray line = (dateTimeStamp() + QStringLiteral(" : ") + text + u'\n').toUtf8();
    std::lock_guard lock(fileMutex);
    // One append per line; never through a link planted at the file's name.
    const FileDescriptor file(::open(QFile::encodeName(path).constData(),
                                     O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file.valid() || !writeAll(file.get(), line))
        qCWarning(lcErrorOutFile) << "cannot append to" << path << ":" << std::strerror(errno);
}

bool CommandLineErrorOutFile::deleteErrorOutputFile(QString *why)
{
    const QFileInfo path(filePath());
    std::lock_guard lock(fileMutex);
    // Removed within the folder opened here; the system refuses a folder at the name (EISDIR).
    const FileDescriptor folder(
        ::open(QFile::encodeName(path.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid()
        && ::unlinkat(folder.get(), QFile::encodeName(path.fileName()).constData(), 0) == 0)
        return true;
    if (errno == ENOENT)
        return true;
    *why = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

void CommandLineErrorOutFile::writeErrorOutputFormat(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const QString text = QString::vasprintf(format, arguments);
    va_end(arguments);
    writeErrorOutput(text);
}
