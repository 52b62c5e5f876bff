#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>
#include <vector>

// The hashes the results file gives the scan's findings: a file's MD5, and for a folder the MD5
// of the MD5 texts of every file below it, in listing order. The findings are hashed together,
// each distinct file once however many findings reach it (a folder that two items report, a
// file that also lies in a reported folder), read in pieces on as many threads as the scan
// uses.
class FindingHashes
{
public:
    // Hashes the findings named by `paths` now; `threads` 0 takes the scan's setting.
    explicit FindingHashes(const QStringList &paths, int threads = 0);

    // The hash of a path given to the constructor; "" for one that is neither a folder nor a
    // file, for a file that cannot be read (named in the leveled log) and for a path not given.
    QString hashOf(const QString &path) const;
    // Files opened and read to hash them.
    qint64 filesRead() const { return m_filesRead.load(); }

private:
    // What hashes one path: its files' places in m_files; a folder's in listing order.
    struct Finding
    {
        bool folder = false;
        std::vector<qsizetype> files;
    };

    struct Reader;

    qsizetype placeOf(const QString &file);
    // The file's MD5, none when it cannot be opened or read.
    std::optional<QString> hash(Reader &reader, const QString &path);
    void hashFiles(int threads);
    void hashClaims(std::atomic<qsizetype> &next);
    QString hashOfFinding(const Finding &finding) const;

    QStringList m_files;
    QHash<QString, qsizetype> m_placeOfFile;
    std::vector<std::optional<QString>> m_fileHashes;
    QHash<QString, QString> m_hashOfPath;
    std::atomic<qint64> m_filesRead {0};
};
