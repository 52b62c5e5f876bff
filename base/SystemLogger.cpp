#include "base/SystemLogger.h"

#include "BundleInfo.h"
#include "base/FolderPaths.h"
#include "base/RollingFileSink.h"
#include "base/StringExtensions.h"
#include "base/Utility.h"

#include <QHash>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <spdlog/logger.h>
#include <spdlog/sinks/syslog_sink.h>
#include <syslog.h>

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
} // namespace

SystemLogger &SystemLogger::instance()
{
    static SystemLogger *const shared = [] {
        const QString identifier = processIdentifier();
        const QString folder = systemLogFilePath();
        Utility::ensureFolderPathExists(folder);
        std::vector<spdlog::sink_ptr> sinks {
            std::make_shared<spdlog::sinks::syslog_sink_mt>(identifier.toStdString(), LOG_PID,
                                                            LOG_USER, false),
            std::make_shared<RollingFileSink>(folder, identifier)};
        // Never destroyed: after the exit handler has drained the queue, later messages (from
        // static destructors) are written directly.
        auto *logger = new SystemLogger(std::move(sinks));
        // Qt builds what formats a line's time on first use, and it is destroyed at exit in the
        // reverse order of that: built here, before the exit handler that drains the queue is
        // registered, it outlives the handler, so the writer never formats with it destroyed.
        RollingFileSink::fileNameFor(identifier, std::chrono::system_clock::now());
        RollingFileSink::formatLine(std::chrono::system_clock::now(), {});
        std::atexit([] { instance().stop(); });
        return logger;
    }();
    return *shared;
}

SystemLogger::SystemLogger(std::vector<spdlog::sink_ptr> sinks)
    : m_logger(std::make_shared<spdlog::logger>("tessaly", sinks.begin(), sinks.end()))
{
    m_logger->set_level(spdlog::level::trace);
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
        = StringExtensions::escapingControlCharacters(QString::vasprintf(format, arguments));
    const QString message = getLogLevelName(level) + QLatin1Char(' ') + text;
    handOver({frameworkLevel(level), spdlog::log_clock::now(), message.toStdString()},
             level == LogLevelError);
}

void SystemLogger::handOver(Pending pending, bool waitUntilWritten)
{
    std::unique_lock lock(m_queueMutex);
    if (m_stopping) {
        // After the exit drain there is no queue: write in the caller's thread.
        lock.unlock();
        m_logger->log(pending.time, {}, pending.level, pending.message);
        m_logger->flush();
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
        m_logger->log(pending.time, {}, pending.level, pending.message);
        if (pending.level == spdlog::level::err)
            m_logger->flush();
        lock.lock();
        ++m_written;
        m_progress.notify_all();
    }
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
