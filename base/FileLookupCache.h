#pragma once

#include <QHash>
#include <QMutex>
#include <QString>

// The process-wide memo of whether a path may be opened and searched: symbolic links (and paths
// reached through one), named pipes and sockets may not. Keyed by the path text exactly as
// given; an answer stays for the life of the process, even when the entry is replaced.
class FileLookupCache
{
public:
    static FileLookupCache &instance();

    FileLookupCache() = default;
    bool shouldScanFile(const QString &path);
    // An answer already known from a listing read without following links.
    void remember(const QString &path, bool scan);
    void reset();
    QHash<QString, bool> cacheDictionary() const;
    void setCacheDictionary(const QHash<QString, bool> &dictionary);

private:
    mutable QMutex m_mutex;
    QHash<QString, bool> m_cacheDictionary;
};
