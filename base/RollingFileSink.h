#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <mutex>
#include <spdlog/sinks/base_sink.h>

// The roll rules: 1 MiB or 24 hours per file, at most 7 files and 20 MiB together.
struct RollingFileRules
{
    qint64 maximumFileSize = 1024 * 1024;
    std::chrono::seconds rollingPeriod {24 * 60 * 60};
    int maximumNumberOfFiles = 7;
    qint64 totalSizeQuota = 20 * 1024 * 1024;
};

// The leveled log's rolling files: "<identifier> <yyyy-MM-dd HH-mm GMT>[ N].log" in one folder,
// each line "yyyy/MM/dd HH:mm:ss:SSS  <message>". A file is continued while it is under the size
// limit and younger than the roll period; a new one is begun when either is passed, and the
// oldest files go so that the count and total-size limits hold (the file in use never goes).
// The folder is walked from "/" by the one link rule (FolderChain) each time a file is opened,
// listed or deleted, and everything is done relative to that handle; a file's own name is never
// followed. Every line is one append.
class RollingFileSink final : public spdlog::sinks::base_sink<std::mutex>
{
public:
    using TimePoint = std::chrono::system_clock::time_point;
    using Clock = std::function<TimePoint()>;

    RollingFileSink(const QString &folder, const QString &identifier,
                    RollingFileRules rules = RollingFileRules(),
                    Clock clock = &std::chrono::system_clock::now);
    ~RollingFileSink() override;

    // The file the next line goes to ("" before the first line).
    QString currentFilePath();
    // The file name begun at a given time, before any " N" that keeps it unique.
    static QString fileNameFor(const QString &identifier, TimePoint creation);
    // One file line for a message handed over at a given time.
    static QByteArray formatLine(TimePoint time, std::string_view message);

protected:
    void sink_it_(const spdlog::details::log_msg &message) override;
    void flush_() override { }

private:
    struct LogFile
    {
        QString name; // in the folder
        TimePoint creation;
        int sequence;
        qint64 size;
    };

    QList<LogFile> logFilesOldestFirst(int folder) const;
    bool currentFileIsDue(TimePoint now) const;
    void openFile(TimePoint now);
    bool continueNewestFile(int folder, TimePoint now);
    void beginNewFile(int folder, TimePoint now);
    void closeFile();
    void deleteOldFiles(int folder);

    QString m_folder;
    QString m_identifier;
    RollingFileRules m_rules;
    Clock m_clock;
    int m_fd = -1;
    QString m_path;
    TimePoint m_creation;
    qint64 m_size = 0;
};
