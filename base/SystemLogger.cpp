#include "base/SystemLogger.h"

#include "BundleInfo.h"
#include "base/FolderPaths.h"
#include "base/RollingFileSink.h"
#include "base/ScanLineBudget.h"
#include "base/StringExtensions.h"
#include "platform/FileDescriptor.h"
#include "platform/FolderChain.h"

#include <QFile>
#include <QHash>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <spdlog/logger.h>
#include <spdlog/sinks/syslog_sink.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {
spdlog::level::level_enum frameworkLevel(int level)
{
    switch (level) {
    case SystemLogger::LogLevelError:
        return spdlog::level::err;
    case SystemLogger::LogLevelWarning:
        return spdlog::level::warn;
    default:
        return spdlog::level::info;
    }
}

// Set while this thread makes the shared logger: instance() would wait for itself.
thread_local bool t_building = false;
// Set while this thread is inside the framework writing a line, its sink locked.
thread_local bool t_writing = false;
// Set while this thread passes a Qt message on.
thread_local bool t_passingOn = false;

class ScopedFlag
{
public:
    explicit ScopedFlag(bool &flag)
        : m_flag(flag)
    {
        m_flag = true;
    }
    ~ScopedFlag() { m_flag = false; }
    ScopedFlag(const ScopedFlag &) = delete;
    ScopedFlag &operator=(const ScopedFlag &) = delete;

private:
    bool &m_flag;
};

// One line on standard error, through neither Qt's message handler nor the logger.
void writeToStandardError(const QString &text)
{
    const QByteArray line
        = QByteArray(program_invocation_short_name) + ": " + text.toLocal8Bit() + '\n';
    writeAll(STDERR_FILENO, line);
}

// The folder with its missing parents, made one name at a time without following anyone else's
// link (FolderChain, which reports nothing through Qt's message handler, which leads back to the
// logger being made). Empty, or why the folder cannot be used.
QString makeFolderPath(const QString &path)
{
    FolderChain::Options options;
    options.create = true;
    options.folderMode = 0777;
    QString why;
    if (FolderChain::walk(path, options, &why).folder.valid())
        return {};
    // A refused link is named; every other cause as the system says it.
    return errno == ELOOP || errno == ENOTDIR ? why : QString::fromLocal8Bit(std::strerror(errno));
}

int levelOf(QtMsgType type)
{
    switch (type) {
    case QtInfoMsg:
        return SystemLogger::LogLevelInfo;
    case QtWarningMsg:
        return SystemLogger::LogLevelWarning;
    case QtCriticalMsg:
    case QtFatalMsg:
        return SystemLogger::LogLevelError;
    case QtDebugMsg:
        break;
    }
    return SystemLogger::LogLevelDebug;
}
} // namespace

SystemLogger &SystemLogger::instance()
{
    static SystemLogger *const shared = [] {
        const ScopedFlag building(t_building);
        const QString identifier = processIdentifier();
        const QString folder = systemLogFilePath();
        std::vector<spdlog::sink_ptr> sinks {std::make_shared<spdlog::sinks::syslog_sink_mt>(
            identifier.toStdString(), LOG_PID, LOG_USER, false)};
        const QString folderError = makeFolderPath(folder);
        if (folderError.isEmpty())
            sinks.push_back(std::make_shared<RollingFileSink>(folder, identifier));
        // Never destroyed: after the exit handler has drained the queue, later messages (from
        // static destructors) are written directly.
        auto *logger = new SystemLogger(std::move(sinks));
        // Qt builds what formats a line's time on first use, and it is destroyed at exit in the
        // reverse order of that: built here, before the exit handler that drains the queue is
        // registered, it outlives the handler, so the writer never formats with it destroyed.
        RollingFileSink::fileNameFor(identifier, std::chrono::system_clock::now());
        RollingFileSink::formatLine(std::chrono::system_clock::now(), {});
        std::atexit([] { instance().stop(); });
        if (!folderError.isEmpty()) {
            const QString problem
                = QStringLiteral("cannot create the log folder %1: %2").arg(folder, folderError);
            writeToStandardError(problem);
            logger->error("%s", qUtf8Printable(problem));
        }
        return logger;
    }();
    return *shared;
}

void SystemLogger::logQtMessage(QtMsgType type, const QString &message)
{
    const int level = levelOf(type);
    if (level == LogLevelDebug)
        return;
    if (t_building || t_writing || t_passingOn) {
        writeToStandardError(formatLogText(level, message));
        return;
    }
    const ScopedFlag passingOn(t_passingOn);
    const QByteArray text = message.toUtf8();
    SystemLogger &logger = instance();
    if (level == LogLevelError)
        logger.error("%s", text.constData());
    else if (level == LogLevelWarning)
        logger.warn("%s", text.constData());
    else
        logger.info("%s", text.constData());
}

SystemLogger::SystemLogger(std::vector<spdlog::sink_ptr> sinks)
    : m_logger(std::make_shared<spdlog::logger>("tessaly", sinks.begin(), sinks.end()))
{
    m_logger->set_level(spdlog::level::trace);
    m_logger->set_error_handler([this](const std::string &what) { reportWriteFailure(what); });
    m_worker = std::thread([this] { writeQueued(); });
}

SystemLogger::~SystemLogger()
{
    stop();
}

QString SystemLogger::systemLogFilePath()
{
    return FolderPaths::getSystemFolderPath(FolderPaths::ProductLogs);
}

QString SystemLogger::currentLogFilePath()
{
    flush();
    for (const spdlog::sink_ptr &sink : m_logger->sinks()) {
        if (const auto rolling = std::dynamic_pointer_cast<RollingFileSink>(sink)) {
            const QString path = rolling->currentFilePath();
            if (!path.isEmpty())
                return path;
        }
    }
    return systemLogFilePath();
}

QString SystemLogger::processIdentifier()
{
    static const QHash<QString, QString> identifiers {
        {QStringLiteral("tessaly-antimalware"), QString::fromLatin1(BundleInfo::appIdentifier)},
        {QStringLiteral("tessaly-xpc-service"), QString::fromLatin1(BundleInfo::serviceIdentifier)},
        {QString::fromLatin1(BundleInfo::helperIdentifier),
         QString::fromLatin1(BundleInfo::helperIdentifier)},
        {QString::fromLatin1(BundleInfo::commandLineName),
         QString::fromLatin1(BundleInfo::commandLineIdentifier)},
    };
    const QString processName = QString::fromLocal8Bit(program_invocation_short_name);
    return identifiers.value(processName, processName);
}

void SystemLogger::error(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    write(LogLevelError, format, arguments);
    va_end(arguments);
}

void SystemLogger::warn(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    write(LogLevelWarning, format, arguments);
    va_end(arguments);
}

void SystemLogger::info(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    write(LogLevelInfo, format, arguments);
    va_end(arguments);
}

void SystemLogger::warnOfScannedItem(const char *kind, const char *format, ...)
{
    if (!isWarnAvailable() || !ScanLineBudget::instance().admit(QString::fromLatin1(kind)))
        return;
    va_list arguments;
    va_start(arguments, format);
    write(LogLevelWarning, format, arguments);
    va_end(arguments);
}

void SystemLogger::debug(const char *, ...)
{
    // Debug messages are never formatted nor written, whatever the level.
}

bool SystemLogger::isLogLevelAvailable(int level) const
{
    const int current = m_logLevel;
    return m_enable && current != LogLevelNone && current >= level;
}

QString SystemLogger::getLogLevelName(int level)
{
    switch (level) {
    case LogLevelError:
        return QStringLiteral("ERROR  ");
    case LogLevelWarning:
        return QStringLiteral("WARNING");
    case LogLevelInfo:
        return QStringLiteral("INFO   ");
    case LogLevelDebug:
        return QStringLiteral("DEBUG  ");
    default:
        return QString();
    }
}

QString SystemLogger::formatLogText(int level, const QString &text)
{
    return getLogLevelName(level) + QLatin1Char(' ') + text;
}

QString SystemLogger::formatLogText(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const QString text = QString::vasprintf(format, arguments);
    va_end(arguments);
    return text;
}

QString SystemLogger::formatLog(int level, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const QString text = QString::vasprintf(format, arguments);
    va_end(arguments);
    return QStringLiteral("(%1) %2").arg(getLogLevelName(level).toLower().left(1), text);
}

int SystemLogger::logLevelForStringValue(const QString &text)
{
    static const QHash<QString, int> levels {
        {QStringLiteral("LogLevelNone"), LogLevelNone},
        {QStringLiteral("LogLevelError"), LogLevelError},
        {QStringLiteral("LogLevelWarning"), LogLevelWarning},
        {QStringLiteral("LogLevelInfo"), LogLevelInfo},
        {QStringLiteral("LogLevelDebug"), LogLevelDebug},
        {QStringLiteral("LogLevelTrace"), LogLevelTrace},
    };
    return levels.value(text, -1);
}

void SystemLogger::flush()
{
    {
        std::unique_lock lock(m_queueMutex);
        const std::uint64_t target = m_handedOver;
        m_progress.wait(lock, [&] { return m_written >= target; });
    }
    m_logger->flush();
}

void SystemLogger::write(int level, const char *format, va_list arguments)
{
    if (!isLogLevelAvailable(level))
        return;
    // One record is one line, whatever a file name in it holds.
    const QString text
        = StringExtensions::escapingControlCharacters(StringExtensions::cutEscapedForLog(
            QString::vasprintf(format, arguments), maximumTextBytes));
    const QString message = getLogLevelName(level) + QLatin1Char(' ') + text;
    handOver({frameworkLevel(level), spdlog::log_clock::now(), message.toStdString()},
             level == LogLevelError);
}

void SystemLogger::handOver(Pending pending, bool waitUntilWritten)
{
    if (t_writing) {
        // From inside a sink: its lock is held by this thread, and the worker may be this thread.
        writeToStandardError(QString::fromStdString(pending.message));
        return;
    }
    std::unique_lock lock(m_queueMutex);
    if (m_stopping) {
        // After the exit drain there is no queue: write in the caller's thread.
        lock.unlock();
        writeNow(pending, true);
        return;
    }
    m_queue.push_back(std::move(pending));
    const std::uint64_t sequence = ++m_handedOver;
    m_queueChanged.notify_one();
    if (waitUntilWritten)
        m_progress.wait(lock, [&] { return m_written >= sequence; });
}

void SystemLogger::writeQueued()
{
    std::unique_lock lock(m_queueMutex);
    for (;;) {
        m_queueChanged.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        if (m_queue.empty())
            return;
        Pending pending = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        writeNow(pending, pending.level == spdlog::level::err);
        lock.lock();
        ++m_written;
        m_progress.notify_all();
    }
}

void SystemLogger::writeNow(const Pending &pending, bool flush)
{
    const ScopedFlag writing(t_writing);
    m_logger->log(pending.time, {}, pending.level, pending.message);
    if (flush)
        m_logger->flush();
}

void SystemLogger::reportWriteFailure(const std::string &what)
{
    // Every later line would fail the same way; one report says it.
    if (m_writeFailureReported.exchange(true))
        return;
    writeToStandardError(QStringLiteral("cannot write the log: %1 (later failures are not "
                                        "reported)")
                             .arg(QString::fromStdString(what)));
}

void SystemLogger::stop()
{
    {
        std::lock_guard lock(m_queueMutex);
        if (m_stopping)
            return;
        m_stopping = true;
    }
    m_queueChanged.notify_all();
    if (m_worker.joinable())
        m_worker.join();
    m_logger->flush();
}
