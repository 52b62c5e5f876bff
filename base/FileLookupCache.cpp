/*
 * Memoizes, for each path, whether it may be scanned, behind one mutex that every method takes.
 * Only a cache miss runs the file-system tests.
 */
#include "base/FileLookupCache.h"

#include "base/Utility.h"

FileLookupCache &FileLookupCache::instance()
{
    // A function-local static, created once on the first call; C++11 makes that creation
    // thread-safe.
    static FileLookupCache shared;
    return shared;
}

bool FileLookupCache::shouldScanFile(const QString &path)
{
    {
        QMutexLocker lock(&m_mutex);
        const auto stored = m_cacheDictionary.constFind(path);
        if (stored != m_cacheDictionary.constEnd())
            return stored.value();
    }
    // A path that does not exist passes: callers test existence themselves.
    const bool scan = !Utility::isSymbolicLink(path) && !Utility::isFIFOFile(path)
        && !Utility::isSocketFile(path);
    QMutexLocker lock(&m_mutex);
    m_cacheDictionary.insert(path, scan);
    return scan;
}

void FileLookupCache::remember(const QString &path, bool scan)
{
    QMutexLocker lock(&m_mutex);
    m_cacheDictionary.insert(path, scan);
}

void FileLookupCache::reset()
{
    QMutexLocker lock(&m_mutex);
    m_cacheDictionary.clear();
}

QHash<QString, bool> FileLookupCache::cacheDictionary() const
{
    QMutexLocker lock(&m_mutex);
    // Returns a copy taken under the lock, so the caller never touches the shared table.
    return m_cacheDictionary;
}

void FileLookupCache::setCacheDictionary(const QHash<QString, bool> &dictionary)
{
    QMutexLocker lock(&m_mutex);
    m_cacheDictionary = dictionary;
}
