#pragma once

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <spdlog/common.h>
#include <thread>
#include <vector>

namespace spdlog {
class logger;
}

// The leveled log of every process: the system log and rolling files in the product's data
// folder. Messages read "<level name> <text>" with seven-character level names. Errors are
// written before error() returns; warnings and information are queued and written in order on
// a worker thread, and whatever is queued is written at normal exit. Debug messages are never
// written. A text over maximumTextBytes is cut, saying so: one line never rolls the files away
// nor is too large for the system log.
class SystemLogger
{
public:
    enum Level : int {
        LogLevelNone = 0,
        LogLevelError = 1,
        LogLevelWarning = 2,
        LogLevelInfo = 3,
        LogLevelDebug = 4,
        LogLevelTrace = 5,
    };

    static constexpr qsizetype maximumTextBytes = 16 * 1024;

    // The process's logger, set up on first use. A folder for the rolling files that cannot be
    // made is one line on standard error; the log then goes to the system log alone.
    static SystemLogger &instance();
    // A Qt message for the leveled log, as programs' message handlers pass it on (debug messages
    // are dropped). A message raised while this thread makes the logger or writes a line cannot
    // wait for the logger, which waits for this thread: it goes to standard error instead.
    static void logQtMessage(QtMsgType type, const QString &message);
    // A logger over the given sinks with the set-up values (level 3, enabled).
    explicit SystemLogger(std::vector<spdlog::sink_ptr> sinks);
    ~SystemLogger();
    SystemLogger(const SystemLogger &) = delete;
    SystemLogger &operator=(const SystemLogger &) = delete;

    // The folder of the rolling files.
    static QString systemLogFilePath();
    // The rolling file written now, once what is queued is written; the folder of the rolling
    // files when none is open.
    QString currentLogFilePath();
    // The name the rolling files begin with: the executable's bundle identifier, else the
    // process name.
    static QString processIdentifier();

    void error(const char *format, ...) Q_ATTRIBUTE_FORMAT_PRINTF(2, 3);
    void warn(const char *format, ...) Q_ATTRIBUTE_FORMAT_PRINTF(2, 3);
    void info(const char *format, ...) Q_ATTRIBUTE_FORMAT_PRINTF(2, 3);
    void debug(const char *format, ...) Q_ATTRIBUTE_FORMAT_PRINTF(2, 3);
    // A warning about one item a scan met (a file, a name, an archive member): their number is
    // the scanned data's, so during a scan it is written only while ScanLineBudget admits its
    // kind, and counted otherwise.
    void warnOfScannedItem(const char *kind, const char *format, ...)
        Q_ATTRIBUTE_FORMAT_PRINTF(3, 4);

    bool isErrorAvailable() const { return isLogLevelAvailable(LogLevelError); }
    bool isWarnAvailable() const { return isLogLevelAvailable(LogLevelWarning); }
    bool isInfoAvailable() const { return isLogLevelAvailable(LogLevelInfo); }
    bool isDebugAvailable() const { return false; }
    bool isLogLevelAvailable(int level) const;

    // "ERROR  ", "WARNING", "INFO   ", "DEBUG  ", else "".
    static QString getLogLevelName(int level);
    // Message texts as the log writes them: "<level name> <text>"; the printf-style text alone;
    // "(<first letter of the lower-cased level name>) <text>", so an error reads "(e) text".
    static QString formatLogText(int level, const QString &text);
    static QString formatLogText(const char *format, ...) Q_ATTRIBUTE_FORMAT_PRINTF(1, 2);
    static QString formatLog(int level, const char *format, ...) Q_ATTRIBUTE_FORMAT_PRINTF(2, 3);
    // "LogLevelNone" .. "LogLevelTrace" to 0..5, anything else -1.
    static int logLevelForStringValue(const QString &text);

    // Returns once every queued message has been written.
    void flush();
    // Writes what is queued and ends the worker thread; later messages are written directly.
    // Programs call it before their application object and Qt's globals go away: the exit
    // handler that otherwise does it runs too late for a worker that still uses them.
    void shutdown() { stop(); }

    int logLevel() const { return m_logLevel; }
    void setLogLevel(int level) { m_logLevel = level; }
    bool enable() const { return m_enable; }
    void setEnable(bool enable) { m_enable = enable; }

private:
    struct Pending
    {
        spdlog::level::level_enum level;
        spdlog::log_clock::time_point time;
        std::string message;
    };

    void write(int level, const char *format, va_list arguments) Q_ATTRIBUTE_FORMAT_PRINTF(3, 0);
    void handOver(Pending pending, bool waitUntilWritten);
    void writeQueued();
    void writeNow(const Pending &pending, bool flush);
    void reportWriteFailure(const std::string &what);
    void stop();

    std::shared_ptr<spdlog::logger> m_logger;
    std::atomic<int> m_logLevel {LogLevelInfo};
    std::atomic<bool> m_enable {true};
    std::atomic<bool> m_writeFailureReported {false};

    std::mutex m_queueMutex;
    std::condition_variable m_queueChanged;
    std::condition_variable m_progress;
    std::deque<Pending> m_queue;
    std::uint64_t m_handedOver = 0;
    std::uint64_t m_written = 0;
    bool m_stopping = false;
    std::thread m_worker;
};
