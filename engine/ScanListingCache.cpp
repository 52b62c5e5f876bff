#include "engine/ScanListingCache.h"

#include "base/FileLookupCache.h"
#include "base/SharedFilePass.h"
#include "base/Utility.h"
#include "platform/MachineRoot.h"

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
    m_entries.clear();
    m_listings[0].clear();
    m_listings[1].clear();
    m_folders.clear();
    m_files.clear();
    m_searches.clear();
    m_searchedFileCount = 0;
}

QStringList ScanListingCache::flatListing(const QString &path, bool includeFolders,
                                          FileManagerExtensions::AliasCheck aliases)
{
    if (!m_active)
        return FileManagerExtensions::enumerateFilesAtPath(path, false, includeFolders);
    // An entry whose alias test has not run lists as no alias.
    if (aliases == FileManagerExtensions::AliasCheck::Deferred)
        return FileManagerExtensions::flatListing(entries(path), includeFolders);
    QHash<QString, QStringList> &listings = m_listings[includeFolders ? 1 : 0];
    auto found = listings.constFind(path);
    if (found == listings.cend()) {
        QList<FileManagerExtensions::Entry> &listed = entries(path);
        FileManagerExtensions::checkAliases(path, listed, true);
        found = listings.insert(path, FileManagerExtensions::flatListing(listed, includeFolders));
    }
    return *found;
}

QList<FileManagerExtensions::Entry> &ScanListingCache::entries(const QString &path)
{
    auto found = m_entries.find(path);
    if (found != m_entries.end())
        return *found;
    const QList<FileManagerExtensions::Entry> listed = FileManagerExtensions::folderEntries(
        path, true, FileManagerExtensions::AliasCheck::Deferred);
    const QString root = MachineRoot::root();
    const bool linkFree = path.startsWith(root + QLatin1Char('/')) && !path.contains(u"/../");
    for (const FileManagerExtensions::Entry &entry : listed) {
        m_folders.insert(entry.path, entry.leadsToFolder());
        m_files.insert(entry.path, entry.exists());
        // As Utility::isSymbolicLink, isFIFOFile and isSocketFile would answer: the folder was
        // reached without a link, so only the entry itself can be one.
        const bool link = entry.exists() && entry.isLink();
        if (linkFree)
            FileLookupCache::instance().remember(
                entry.path, !link && !S_ISFIFO(entry.target) && !S_ISSOCK(entry.target));
    }
    return *m_entries.insert(path, listed);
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

std::shared_ptr<ScanListingCache::SearchedFiles>
ScanListingCache::searchedFiles(const QString &path, int levels,
                                const std::function<SearchedFiles()> &collect)
{
    if (!m_active)
        return std::make_shared<SearchedFiles>(collect());
    const quint64 generation = SharedFilePass::instance().generation();
    const QPair<QString, int> key(path, levels);
    const auto found = m_searches.find(key);
    if (found != m_searches.end()) {
        if (found->answersGeneration != generation) {
            for (SearchedFile &file : *found->files)
                file.answerSet = unknownAnswerSet;
            found->answersGeneration = generation;
        }
        return found->files;
    }
    auto files = std::make_shared<SearchedFiles>(collect());
    if (m_searchedFileCount + files->size() <= searchedFilesLimit) {
        m_searchedFileCount += files->size();
        m_searches.insert(key, {files, generation});
    }
    return files;
}
