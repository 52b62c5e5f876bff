#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <mutex>

// The scan log "log.txt": plain text, one "yyyy-MM-dd HH:mm:ss : <text>" line per call. Several
// processes append to the same file; each line is one append of the whole line (no lock another
// user could hold), so lines never interleave. Each append opens the file in its folder as reached
// by the one link rule (a link on the way only when root's in a root-only folder, or the running
// user's own), never through a link at its own name.
class Logger
{
public:
    // This thread's scan logger (a request's own, see ThreadScope), else the process's, which
    // writes to defaultLogFilePath() until told otherwise.
    static Logger &instance();
    // The logger this thread writes to instead of the process's, or none.
    static std::shared_ptr<Logger> threadLogger();

    // While it lives, instance() on the thread that made it is the given logger: a request
    // served beside others writes into its own caller's log only.
    class ThreadScope
    {
    public:
        explicit ThreadScope(std::shared_ptr<Logger> logger);
        ~ThreadScope();
        ThreadScope(const ThreadScope &) = delete;
        ThreadScope &operator=(const ThreadScope &) = delete;

    private:
        std::shared_ptr<Logger> m_previous;
    };
    // "log.txt" in the product's data folder.
    static QString defaultLogFilePath();

    explicit Logger(const QString &logFilePath = {});
    virtual ~Logger() = default;
    Logger(const Logger &) = delete;
    Logger &operator=(const Logger &) = delete;

    // The file this logger appends to; with a null path it writes nothing.
    QString logFilePath() const;
    void setLogFilePath(const QString &path);

    // Opens the file for each append instead of this process's own open (the helper opens a
    // caller's log with the caller's rights); returns a descriptor or -1 with errno set. With
    // an opener, missing folders are not created here. An empty opener restores the default.
    using FileOpener = std::function<int(const QString &path)>;
    void setFileOpener(FileOpener opener);

    void writeLog(const QString &text);
    void writeLogFormat(const char *format, ...) Q_ATTRIBUTE_FORMAT_PRINTF(2, 3);

    // The default file (not a path set later) in its default application; shows the
    // "LogFileAlertTitle" alert when the file is missing.
    static void openLogFile();
    // The default file selected in the file manager, or the same alert.
    static void revealLogFile();

    // Local time as "yyyy-MM-dd HH:mm:ss".
    static QString dateTimeStamp();
    // Local time as "yyyy-MM-dd HH:mm:ss.SSSS" (four fraction digits).
    static QString dateTimeStampMilliseconds();

protected:
    // The product's data folder, where the scan logs live.
    static QString logFolder();
    // True when the file exists; otherwise tells the user it is missing.
    static bool logFileExistsOrAlert(const QString &path);

private:
    // Guards the path and opener only: a file is opened and written without it, so a log on a
    // file system that never answers holds no other line's writer.
    mutable std::mutex m_mutex;
    QString m_logFilePath;
    FileOpener m_opener;
};
