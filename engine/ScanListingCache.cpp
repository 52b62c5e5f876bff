#include "engine/ScanListingCache.h"

#include "base/FileManagerExtensions.h"
#include "base/Utility.h"

ScanListingCache &ScanListingCache::instance()
{
    static ScanListingCache cache;
    return cache;
}

void ScanListingCache::begin()
{
    end();
    m_active = true;
}

void ScanListingCache::end()
{
    m_active = false;
    m_listings[0].clear();
    m_listings[1].clear();
    m_folders.clear();
    m_files.clear();
}

QStringList ScanListingCache::flatListing(const QString &path, bool includeFolders)
{
    if (!m_active)
        return FileManagerExtensions::enumerateFilesAtPath(path, false, includeFolders);
    QHash<QString, QStringList> &listings = m_listings[includeFolders ? 1 : 0];
    auto found = listings.constFind(path);
    if (found == listings.cend())
        found = listings.insert(
            path, FileManagerExtensions::enumerateFilesAtPath(path, false, includeFolders));
    return *found;
}

bool ScanListingCache::folderExists(const QString &path)
{
    if (!m_active)
        return Utility::folderExists(path);
    auto found = m_folders.constFind(path);
    if (found == m_folders.cend())
        found = m_folders.insert(path, Utility::folderExists(path));
    return *found;
}

bool ScanListingCache::fileExists(const QString &path)
{
    if (!m_active)
        return Utility::fileExists(path);
    auto found = m_files.constFind(path);
    if (found == m_files.cend())
        found = m_files.insert(path, Utility::fileExists(path));
    return *found;
}
