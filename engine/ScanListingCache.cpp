/*
 * Caches what one scan learns about the file system: folder listings, entry kinds, folder
 * existence, through-link answers, user folders, item candidates and searched-file sets. begin()
 * wipes the cache and turns it on, and end() wipes it and turns it off. While it is off, every
 * query goes straight to the underlying helper and nothing is kept. The listing and search caches
 * have count limits: results past a limit are returned but not stored. SearchedFiles and
 * CandidateFolder also group their indexes by answer set, tagged with a generation so that stale
 * groups can be spotted.
 */
#include "engine/ScanListingCache.h"

#include "base/FolderPaths.h"
#include "base/Utility.h"
#include "platform/MachineRoot.h"

namespace {
// Indexes grouped by answer set, the sets in the order first met.
class AnswerSetGroups
{
public:
    using Groups = std::vector<std::pair<quint32, std::vector<quint32>>>;

    // A set seen for the first time gets a new group at the end, so the groups keep first-met
    // order. Sets 7, 3, 7 added with indexes 0, 1, 2 give [(7, [0, 2]), (3, [1])].
    void add(quint32 set, quint32 index)
    {
        auto group = m_groupOfSet.constFind(set);
        if (group == m_groupOfSet.cend()) {
            group = m_groupOfSet.insert(set, m_groups.size());
            m_groups.push_back({set, {}});
        }
        m_groups[*group].second.push_back(index);
    }
    // Each caller builds a fresh instance and calls take once when it has added everything.
    Groups take() { return std::move(m_groups); }

private:
    QHash<quint32, size_t> m_groupOfSet;
    Groups m_groups;
};
} // namespace

ScanListingCache &ScanListingCache::instance()
{
    static ScanListingCache cache;
    return cache;
}

void ScanListingCache::begin()
{
    // Calling end() first means a second begin() also drops everything left from the previous
    // scan.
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
    m_kindOfName.clear();
    m_unopenedFolders.clear();
    m_machineRoot.reset();
    m_searches.clear();
    m_searchedFileCount = 0;
    m_listedEntryCount = 0;
    m_unmemoisedEntries.clear();
    m_userFolderPaths.reset();
    m_throughLink.clear();
    m_itemCandidates.clear();
}

std::shared_ptr<ScanListingCache::Candidates>
ScanListingCache::itemCandidates(const QString &key, const std::function<Candidates()> &collect)
{
    // While inactive, collect runs on every call and its result is not kept.
    if (!m_active)
        return std::make_shared<Candidates>(collect());
    auto found = m_itemCandidates.constFind(key);
    // The cache is keyed only by key, so later calls with the same key share the first Candidates
    // whatever collect they pass.
    if (found == m_itemCandidates.cend())
        found = m_itemCandidates.insert(key, std::make_shared<Candidates>(collect()));
    return *found;
}

QStringList ScanListingCache::userFolderPaths()
{
    if (!m_active)
        return FolderPaths::getUserFolderPaths();
    if (!m_userFolderPaths)
        m_userFolderPaths = FolderPaths::getUserFolderPaths();
    return *m_userFolderPaths;
}

bool ScanListingCache::reachedThroughLink(const QString &path)
{
    // The answer depends on the folders above the entry only (never on its own name), so the
    // entries of one folder share it.
    const qsizetype slash = path.lastIndexOf(u'/');
    // Paths with no slash, or ending in one, are answered directly. Otherwise "/a/b/c" and then
    // "/a/b/d" share the answer stored for "/a/b".
    if (!m_active || slash < 0 || slash == path.size() - 1)
        return MachineRoot::reachedThroughLink(path);
    const QString folder = path.left(slash);
    auto found = m_throughLink.constFind(folder);
    if (found == m_throughLink.cend())
        found = m_throughLink.insert(folder, MachineRoot::reachedThroughLink(path));
    return *found;
}

bool ScanListingCache::SearchedFiles::groupByAnswerSet()
{
    if (answered())
        return true;
    AnswerSetGroups groups;
    for (size_t index = 0; index < files.size(); ++index) {
        const quint32 set = files[index].answerSet;
        // One file with no answer set yet abandons the grouping. filesOfSet is left as it was and
        // false is returned.
        if (set == unknownAnswerSet)
            return false;
        groups.add(set, quint32(index));
    }
    filesOfSet = groups.take();
    return true;
}

void ScanListingCache::SearchedFiles::keepAnswersOf(quint64 generation)
{
    // The same generation keeps the current answers. A new one marks every file unknown and clears
    // the groups, so they must be answered again.
    if (generation == answersGeneration)
        return;
    for (SearchedFile &file : files)
        file.answerSet = unknownAnswerSet;
    filesOfSet.clear();
    answersGeneration = generation;
}

QStringList ScanListingCache::flatListing(const QString &path, bool includeFolders)
{
    if (!m_active)
        return FileManagerExtensions::enumerateFilesAtPath(path, false, includeFolders);
    // Listings with and without folders differ, so each setting has its own table keyed by path.
    QHash<QString, QStringList> &listings = m_listings[includeFolders ? 1 : 0];
    auto found = listings.constFind(path);
    if (found == listings.cend()) {
        QList<FileManagerExtensions::Entry> &listed = entries(path);
        FileManagerExtensions::checkAliases(path, listed, true);
        QStringList paths;
        // Names are joined with exactly one slash, so "/a" and "/a/" both give "/a/x". The two are
        // still cached under separate keys.
        const QString folder = path.endsWith(u'/') ? path : path + u'/';
        for (const QString &name : FileManagerExtensions::flatListing(listed, includeFolders))
            paths.append(folder + name);
        found = listings.insert(path, paths);
    }
    return *found;
}

QList<FileManagerExtensions::Entry> ScanListingCache::entriesByName(const QString &path)
{
    if (!m_active) {
        // While inactive, the listing uses a fresh default FileDescriptor rather than the cached
        // machine root.
        FileDescriptor root;
        return FileManagerExtensions::folderEntriesByName(
            path, root, FileManagerExtensions::AliasCheck::Deferred);
    }
    return entries(path);
}

QList<FileManagerExtensions::Entry> &ScanListingCache::entries(const QString &path)
{
    auto found = m_entries.find(path);
    if (found != m_entries.end())
        return *found;
    bool opened = false;
    QList<FileManagerExtensions::Entry> listed = FileManagerExtensions::folderEntriesByName(
        path, m_machineRoot, FileManagerExtensions::AliasCheck::Deferred, &opened);
    // Folders that could not be opened are remembered, so listedKind will not read kinds from
    // their listing.
    if (!opened)
        m_unopenedFolders.insert(path);
    // Past the limit, the listing is parked in one shared slot that the next over-limit folder
    // overwrites, and the count is not raised. With a limit of 100 and 90 kept, a 20-entry listing
    // is not stored.
    if (m_listedEntryCount + size_t(listed.size()) > listedEntriesLimit) {
        m_unmemoisedEntries = std::move(listed);
        return m_unmemoisedEntries;
    }
    m_listedEntryCount += size_t(listed.size());
    return *m_entries.insert(path, std::move(listed));
}

bool ScanListingCache::folderExists(const QString &path)
{
    if (!m_active)
        return Utility::folderExists(path);
    auto found = m_folders.constFind(path);
    if (found == m_folders.cend()) {
        // A link is followed by a stat; any other entry the listing names is what it names.
        const std::optional<mode_t> kind = listedKind(path);
        found = m_folders.insert(
            path, kind && !S_ISLNK(*kind) ? S_ISDIR(*kind) : Utility::folderExists(path));
    }
    return *found;
}

std::optional<mode_t> ScanListingCache::listedKind(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    // Root-level names such as "/x" (slash at 0), paths with no slash, and paths ending in a slash
    // get no answer from listings.
    if (!m_active || slash <= 0 || slash == path.size() - 1)
        return std::nullopt;
    const QString folder = path.left(slash);
    auto kinds = m_kindOfName.find(folder);
    if (kinds == m_kindOfName.end()) {
        // A folder that could not be listed (reached through a link, or not readable) says
        // nothing of its entries: a stat still may.
        const auto listed = m_entries.constFind(folder);
        if (listed == m_entries.cend() || m_unopenedFolders.contains(folder))
            return std::nullopt;
        QHash<QString, mode_t> kindOfName;
        kindOfName.reserve(listed->size());
        for (const FileManagerExtensions::Entry &entry : *listed)
            kindOfName.insert(entry.path, entry.mode & S_IFMT);
        kinds = m_kindOfName.insert(folder, std::move(kindOfName));
    }
    // A name missing from a folder that was listed gives 0, which callers treat as absent without
    // a stat.
    return kinds->value(path.mid(slash + 1), 0);
}

bool ScanListingCache::fileExists(const QString &path)
{
    const std::optional<mode_t> kind = listedKind(path);
    // A kind of 0 means the listed folder lacks the name, so the result is false. Links and
    // unknown folders fall back to Utility::fileExists.
    return kind && !S_ISLNK(*kind) ? *kind != 0 : Utility::fileExists(path);
}

bool ScanListingCache::CandidateFolder::indexAnswerSets(quint64 generation)
{
    // Generation 0 never counts as already indexed, so a new folder or one reset by
    // dropUnmemoisedFiles always rebuilds.
    if (candidatesOfSetGeneration == generation && generation != 0)
        return true;
    // Every candidate's list must be present, belong to this generation and be answered. If any
    // one is missing, nothing is indexed.
    const bool answered = std::all_of(files.cbegin(), files.cend(), [&](const auto &list) {
        return list && list->answersGeneration == generation && list->answered();
    });
    if (!answered || generation == 0)
        return false;
    AnswerSetGroups groups;
    // Groups candidate numbers, not file indexes, by answer set. A candidate whose files hold sets
    // 4 and 9 is listed under both.
    for (quint32 candidate = 0; candidate < quint32(files.size()); ++candidate) {
        for (const auto &[set, indexes] : files[candidate]->filesOfSet)
            groups.add(set, candidate);
    }
    candidatesOfSet = groups.take();
    candidatesOfSetGeneration = generation;
    return true;
}

void ScanListingCache::CandidateFolder::dropUnmemoisedFiles()
{
    if (!holdsUnmemoisedFiles)
        return;
    // Releasing an unmemoised list resets the candidate index to generation 0, so indexAnswerSets
    // must rebuild it once the list is collected again.
    for (std::shared_ptr<SearchedFiles> &list : files) {
        if (list && !list->memoised) {
            list.reset();
            candidatesOfSet.clear();
            candidatesOfSetGeneration = 0;
        }
    }
    holdsUnmemoisedFiles = false;
}

QString ScanListingCache::SearchedFiles::pathOf(const SearchedFile &file) const
{
    const QString &folder = folders[file.folder];
    // An empty name stands for the folder itself.
    if (file.name.isEmpty())
        return folder;
    return folder.endsWith(u'/') ? folder + file.name : folder + u'/' + file.name;
}

quint32 ScanListingCache::SearchedFiles::addFolder(const QString &path)
{
    // Folders are not merged, so each call adds a new index even for a path already listed.
    folders.push_back(path);
    return quint32(folders.size() - 1);
}

std::shared_ptr<ScanListingCache::SearchedFiles>
ScanListingCache::searchedFiles(const QString &path, int levels,
                                const std::function<SearchedFiles()> &collect)
{
    if (!m_active)
        return std::make_shared<SearchedFiles>(collect());
    // The key includes the depth, so the same path searched to different levels is cached
    // separately.
    const QPair<QString, int> key(path, levels);
    const auto found = m_searches.constFind(key);
    if (found != m_searches.cend())
        return *found;
    auto files = std::make_shared<SearchedFiles>(collect());
    // A search that would pass the limit is returned but neither stored nor marked memoised. That
    // leaves it for CandidateFolder::dropUnmemoisedFiles to release.
    if (m_searchedFileCount + files->files.size() <= searchedFilesLimit) {
        m_searchedFileCount += files->files.size();
        files->memoised = true;
        m_searches.insert(key, files);
    }
    return files;
}
