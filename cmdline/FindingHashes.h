#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <optional>
#include <vector>

// The hashes the results file gives the scan's findings: a file's MD5, and for a folder the MD5
// of the MD5 texts of every file below it, in listing order. The findings are hashed together,
// each distinct file once however many findings reach it (a folder that two items report, a
// file that also lies in a reported folder), read in pieces on as many threads as the scan
// uses. The hashing as a whole has a time limit (product setting "Scan/ResultsHashTimeLimit",
// seconds), so a huge or sparse file cannot hold back what comes after the results file.
class FindingHashes
{
public:
    using Clock = std::chrono::steady_clock;

    // Hashes the findings named by `paths` now; `threads` 0 takes the scan's setting,
    // `timeLimitSeconds` 0 the product setting.
    explicit FindingHashes(const QStringList &paths, int threads = 0, double timeLimitSeconds = 0);

    // The hash of a path given to the constructor; "" for one that is neither a folder nor a
    // file, for a file that cannot be read (named in the leveled log), for a finding not hashed
    // within the time limit and for a path not given.
    QString hashOf(const QString &path) const;
    // Files opened and read to hash them.
    qint64 filesRead() const { return m_filesRead.load(); }
    // The findings the time limit left without a hash (each named in the leveled log), in the
    // order given.
    QStringList unhashed() const { return m_unhashed; }
    double timeLimitSeconds() const { return m_timeLimitSeconds; }

    static constexpr double defaultTimeLimitSeconds = 60.0;
    static double configuredTimeLimitSeconds();

private:
    // What hashes one path: its files' places in m_files; a folder's in listing order.
    struct Finding
    {
        bool folder = false;
        std::vector<qsizetype> files;
    };

    // A file's outcome: its MD5; none when it cannot be opened or read, or when the time
    // limit came first (late).
    struct FileHash
    {
        std::optional<QString> md5;
        bool late = false;
    };

    struct Reader;

    qsizetype placeOf(const QString &file);
    bool inTime() const { return Clock::now() < m_deadline; }
    FileHash hash(Reader &reader, const QString &path);
    void hashFiles(int threads);
    void hashClaims(std::atomic<qsizetype> &next);
    bool isLate(const Finding &finding) const;
    QString hashOfFinding(const Finding &finding) const;
    void logUnhashedFiles() const;

    double m_timeLimitSeconds;
    Clock::time_point m_deadline;
    QStringList m_files;
    QHash<QString, qsizetype> m_placeOfFile;
    std::vector<FileHash> m_fileHashes;
    QHash<QString, QString> m_hashOfPath;
    QStringList m_unhashed;
    std::atomic<qint64> m_filesRead {0};
};
