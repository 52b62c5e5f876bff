#include "AdwareFileRemovalAction.h"

#include "base/ContentScanPass.h"
#include "base/FileManagerExtensions.h"
#include "base/FolderPaths.h"
#include "base/Logger.h"
#include "base/PatternMatcher.h"
#include "base/Processes.h"
#include "base/SharedFilePass.h"
#include "base/Utility.h"
#include "engine/ScanListingCache.h"
#include "engine/YaraRules.h"
#include "engine/YaraScanPass.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/MachineRoot.h"

#include <QDebug>
#include <QFileInfo>

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <set>

AdwareFileRemovalAction::AdwareFileRemovalAction(const QString &familyName)
    : AdwareRemovalAction(familyName)
{
}

void AdwareFileRemovalAction::encodeWithCoder(KeyedArchiver &coder) const
{
    AdwareRemovalAction::encodeWithCoder(coder);
    coder.encodeObject(QStringLiteral("adwareFiles"), QVariant(m_adwareFiles));
}

bool AdwareFileRemovalAction::initWithCoder(KeyedUnarchiver &coder)
{
    AdwareRemovalAction::initWithCoder(coder);
    m_adwareFiles = coder.decodeArrayOfStrings(
        QStringLiteral("adwareFiles"),
        {QStringLiteral("NSMutableArray"), QStringLiteral("NSString")});
    m_findingSet = QSet<QString>(m_adwareFiles.cbegin(), m_adwareFiles.cend());
    return !coder.hasFailed();
}

void AdwareFileRemovalAction::setAdwareFiles(const QStringList &value)
{
    m_adwareFiles = value;
    m_findingSet = QSet<QString>(value.cbegin(), value.cend());
}

bool AdwareFileRemovalAction::remove()
{
    bool queued = false;
    for (const QString &path : std::as_const(m_adwareFiles)) {
        if (!quitProcess().isEmpty())
            Processes::terminateApplication(quitProcess());
        queued = removeFile(path, adwareName(), threatType(), action()) || queued;
    }
    return queued;
}

namespace {
const QString homeRoots = QStringLiteral("home");
const QString firefoxProfileRoots = QStringLiteral("ffprofile");

QString joinPath(const QString &folder, const QString &name)
{
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

// Every entry of a listing exists (listings keep only what they found); a name pattern narrows
// them down.
QStringList candidatesByName(const QStringList &entries, const QString &fileNamePattern)
{
    if (fileNamePattern.isEmpty())
        return entries;
    QStringList candidates;
    const PatternMatcher names(fileNamePattern);
    for (const QString &entry : entries) {
        if (names.matches(QFileInfo(entry).fileName()))
            candidates.append(entry);
    }
    return candidates;
}

// The files of searched lists handed to the scan's threads as the walk lists them, so reading
// runs while the walk lists on; wait() learns every file's shared answers.
class ReadAhead
{
public:
    using SearchedFiles = ScanListingCache::SearchedFiles;

    void add(const std::shared_ptr<SearchedFiles> &files)
    {
        SharedFilePass &pass = SharedFilePass::instance();
        if (!pass.isActive())
            return;
        files->keepAnswersOf(pass.generation());
        if (files->answered() || !m_seen.insert(files.get()).second)
            return;
        m_lists.push_back(files);
        std::vector<quint32> &pending = m_pending.emplace_back();
        for (quint32 index = 0; index < files->files.size(); ++index) {
            if (files->files[index].answerSet == ScanListingCache::unknownAnswerSet)
                pending.push_back(index);
        }
        // The threads write each file's answer set; the walk reads them after wait().
        SearchedFiles *list = files.get();
        pass.submit(
            qsizetype(pending.size()),
            [list, &pending](qsizetype at) {
                return list->pathOf(list->files[pending[size_t(at)]]);
            },
            [list, &pending](qsizetype at, quint32 set) {
                list->files[pending[size_t(at)]].answerSet = set;
            });
    }

    // With one thread, each file is analysed here, in the walk's order; a cancelled scan
    // leaves the rest unknown.
    void wait()
    {
        SharedFilePass &pass = SharedFilePass::instance();
        if (m_lists.empty())
            return;
        pass.wait();
        for (const std::shared_ptr<SearchedFiles> &files : m_lists) {
            for (ScanListingCache::SearchedFile &file : files->files) {
                if (file.answerSet != ScanListingCache::unknownAnswerSet)
                    continue;
                const std::optional<quint32> set = pass.answerSetOf(files->pathOf(file));
                if (!set)
                    return;
                file.answerSet = *set;
            }
            files->groupByAnswerSet();
        }
    }

private:
    std::vector<std::shared_ptr<SearchedFiles>> m_lists;
    std::deque<std::vector<quint32>> m_pending; // a deque: handed-out lists never move
    std::set<const SearchedFiles *> m_seen;
};

// A search below one candidate, over the scan's memoised listings: files pass on their content
// pattern (when given) and their YARA rules (when given).
struct FileSearch
{
    using SearchedFile = ScanListingCache::SearchedFile;
    using SearchedFiles = ScanListingCache::SearchedFiles;

    FileSearch(const YaraRules *itemRules, const QString *itemRuleText,
               std::optional<PatternMatcher> contentPattern, qint32 depth)
        : rules(itemRules)
        , ruleText(itemRuleText)
        , content(std::move(contentPattern))
        , recursionDepth(depth)
    {
    }

    const YaraRules *rules; // null when the scan's shared pass holds the text
    const QString *ruleText; // null: no YARA test
    std::optional<PatternMatcher> content;
    qint32 recursionDepth;

    bool passes(const QString &file) const
    {
        if (content && !content->fileMatches(file))
            return false;
        if (!ruleText)
            return true;
        // The scan's shared pass answers from one read of the file; else the item's own rules.
        const std::optional<bool> shared = YaraScanPass::instance().fileMatches(*ruleText, file);
        return shared ? *shared : (rules && rules->fileMatches(file));
    }

    // What this search decides for every file of a shared-pass answer set; no value when the
    // pass does not hold its pattern or rules.
    std::optional<bool> passesInSet(quint32 set) const
    {
        if (content) {
            const std::optional<bool> matches
                = ContentScanPass::instance().answerSetMatches(content->pattern(), set);
            if (!matches || !*matches)
                return matches;
        }
        if (!ruleText)
            return true;
        return YaraScanPass::instance().answerSetMatches(*ruleText, set);
    }

    // A file of a listing that has not left aliases out yet passes only when it is no alias.
    static bool isListedAlias(const SearchedFiles &files, const SearchedFile &file)
    {
        return file.listed && Utility::isFileAlias(files.pathOf(file));
    }

    bool passesAlone(const SearchedFiles &files, const SearchedFile &file) const
    {
        return !isListedAlias(files, file) && passes(files.pathOf(file));
    }

    // What this search decided for a shared answer set, kept for the item's other candidates.
    struct SetVerdict
    {
        enum Passes : qint8 { Unknown, No, Yes, FileByFile };
        Passes passes = Unknown;
        bool alias = false;
    };
    mutable std::vector<SetVerdict> verdictOfSet;

    const SetVerdict &verdictFor(quint32 set) const
    {
        if (verdictOfSet.size() <= set)
            verdictOfSet.resize(size_t(set) + 1);
        SetVerdict &verdict = verdictOfSet[set];
        if (verdict.passes == SetVerdict::Unknown) {
            const std::optional<bool> inSet = passesInSet(set);
            verdict.passes = !inSet ? SetVerdict::FileByFile
                : *inSet            ? SetVerdict::Yes
                                    : SetVerdict::No;
            verdict.alias = SharedFilePass::instance().answerSetIsAlias(set);
        }
        return verdict;
    }

    // Adds the files of one shared answer set that pass, decided once for the set (a file is
    // tested alone when the pass holds neither this pattern nor these rules).
    void addPassing(quint32 set, const std::vector<quint32> &indexes, const SearchedFiles &files,
                    std::vector<quint32> &passing) const
    {
        const SetVerdict &verdict = verdictFor(set);
        if (verdict.passes == SetVerdict::No)
            return;
        for (const quint32 index : indexes) {
            const SearchedFile &file = files.files[index];
            if (!(file.listed && verdict.alias)
                && (verdict.passes == SetVerdict::Yes || passes(files.pathOf(file))))
                passing.push_back(index);
        }
    }

    mutable std::optional<bool> sharedPass;

    bool usesSharedPass() const
    {
        // An invalid pattern matches nothing without asking the pass.
        if (!sharedPass)
            sharedPass
                = (!content
                   || (content->isValid() && ContentScanPass::instance().holds(content->pattern())))
                && (!ruleText || YaraScanPass::instance().contains(*ruleText));
        return *sharedPass;
    }

    // The files a search below the path tests, listed once per scan.
    std::shared_ptr<SearchedFiles> filesBelow(const QString &path, int depth) const
    {
        const int levels = recursionDepth < 0 ? -1 : std::max(0, recursionDepth - depth);
        return ScanListingCache::instance().searchedFiles(path, levels, [&] {
            SearchedFiles collected;
            collectFiles(path, levels, collected);
            return collected;
        });
    }

    // The files a search below the folder's candidate tests, kept with the candidate.
    const std::shared_ptr<SearchedFiles> &listFilesBelow(ScanListingCache::CandidateFolder &folder,
                                                         qsizetype index) const
    {
        std::shared_ptr<SearchedFiles> &files = folder.files[size_t(index)];
        if (!files) {
            files = filesBelow(folder.candidates[index], 1);
            folder.holdsUnmemoisedFiles = folder.holdsUnmemoisedFiles || !files->memoised;
        }
        return files;
    }

    // The files below the path that pass, in the walk's order.
    QStringList search(const QString &path, int depth) const
    {
        return search(filesBelow(path, depth));
    }

    QStringList search(const std::shared_ptr<SearchedFiles> &files) const
    {
        QStringList found;
        if (!content && !ruleText) {
            for (const SearchedFile &file : files->files) {
                if (!isListedAlias(*files, file))
                    found.append(files->pathOf(file));
            }
            return found;
        }
        if (!files->answered()
            || files->answersGeneration != SharedFilePass::instance().generation()) {
            ReadAhead readAhead;
            readAhead.add(files);
            readAhead.wait();
        }
        if (!usesSharedPass() || !files->answered()) {
            for (const SearchedFile &file : files->files) {
                if (passesAlone(*files, file))
                    found.append(files->pathOf(file));
            }
            return found;
        }
        std::vector<quint32> passing;
        for (const auto &[set, indexes] : files->filesOfSet)
            addPassing(set, indexes, *files, passing);
        std::sort(passing.begin(), passing.end());
        for (const quint32 index : passing)
            found.append(files->pathOf(files->files[index]));
        return found;
    }

    // `levels`: how many folder levels below the path are searched (-1: all). Aliases are left
    // to the file's reader (see SearchedFile::listed), which opens the file anyway.
    void collectFiles(const QString &path, int levels, SearchedFiles &files) const
    {
        if (ScanListingCache::instance().folderExists(path))
            collectBelow(path, levels, files);
        else if (ScanListingCache::instance().fileExists(path))
            files.files.push_back({files.addFolder(path), {}});
    }

    void collectBelow(const QString &folder, int levels, SearchedFiles &files) const
    {
        std::optional<quint32> folderIndex;
        for (const FileManagerExtensions::Entry &entry :
             ScanListingCache::instance().entriesByName(folder)) {
            // Links, aliases, pipes and sockets are neither searched nor entered.
            if (entry.isLink() || entry.alias || S_ISFIFO(entry.mode) || S_ISSOCK(entry.mode))
                continue;
            if (entry.isFolder()) {
                if (levels != 0)
                    collectBelow(joinPath(folder, entry.path), levels < 0 ? -1 : levels - 1, files);
                continue;
            }
            if (!folderIndex)
                folderIndex = files.addFolder(folder);
            files.files.push_back(
                {*folderIndex, entry.path, ScanListingCache::unknownAnswerSet, !entry.aliasKnown});
        }
    }
};

using Candidates = ScanListingCache::Candidates;
using CandidateFolder = ScanListingCache::CandidateFolder;

// An item's candidates below each of its folders, in the walk's order; once per scan for items
// alike (`key`).
std::shared_ptr<Candidates>
candidatesBelow(const QStringList &key, const QStringList &folders, qint32 recursionDepth,
                const std::function<QStringList(const QStringList &)> &pick)
{
    return ScanListingCache::instance().itemCandidates(key.join(QChar(0)), [&] {
        Candidates found;
        for (const QString &folder : folders) {
            if (!ScanListingCache::instance().folderExists(folder))
                continue;
            const QStringList candidates
                = pick(ScanListingCache::instance().flatListing(folder, recursionDepth != 0));
            CandidateFolder below;
            below.path = folder;
            below.candidates = candidates;
            below.files.resize(size_t(candidates.size()));
            found.append(std::move(below));
        }
        return found;
    });
}

// Lists the scan's memo could not keep are dropped once the item is done, so the item memo
// does not keep them either.
void dropUnmemoisedFiles(Candidates &folders)
{
    for (CandidateFolder &folder : folders)
        folder.dropUnmemoisedFiles();
}

// Hands the candidates' files to the scan's threads, unless every answer is known already.
void readAheadBelow(const FileSearch &search, CandidateFolder &base, ReadAhead &readAhead)
{
    const SharedFilePass &pass = SharedFilePass::instance();
    if (pass.isActive() && base.indexAnswerSets(pass.generation()))
        return;
    for (qsizetype i = 0; i < base.candidates.size(); ++i)
        readAhead.add(search.listFilesBelow(base, i));
}

// Whether each candidate holds a file the search passes. Where the scan's shared pass answered
// every file, this is decided once per answer set (an item then costs what the sets cost, not
// what the candidates cost); the few candidates of a set whose files are not all alike are
// searched one by one, as every candidate is without the pass.
std::vector<bool> candidatesPassing(const FileSearch &search, CandidateFolder &base)
{
    std::vector<bool> passing(size_t(base.candidates.size()), false);
    const SharedFilePass &pass = SharedFilePass::instance();
    if (!search.usesSharedPass() || !pass.isActive() || !base.indexAnswerSets(pass.generation())) {
        for (size_t i = 0; i < passing.size(); ++i)
            passing[i] = !search.search(base.files[i]).isEmpty();
        return passing;
    }
    for (const auto &[set, candidates] : base.candidatesOfSet) {
        const FileSearch::SetVerdict &verdict = search.verdictFor(set);
        if (verdict.passes == FileSearch::SetVerdict::No)
            continue;
        const bool everyFilePasses
            = verdict.passes == FileSearch::SetVerdict::Yes && !verdict.alias;
        for (const quint32 candidate : candidates) {
            if (!passing[candidate])
                passing[candidate]
                    = everyFilePasses || !search.search(base.files[candidate]).isEmpty();
        }
    }
    return passing;
}
} // namespace

AdwareFileRemovalAction::AdwareFileRemovalAction(const QString &familyName, const QString &filePath,
                                                 const QString &relativeTo,
                                                 const QString &contentMatchPattern)
    : AdwareRemovalAction(familyName)
{
    for (const QString &path : convertPathToFolderItems(filePath, relativeTo)) {
        if (isSearchRoot(path)) {
            Logger::instance().writeLog(
                QStringLiteral("Rule item of %1 skipped: its path \"%2\" names a whole folder "
                               "that is searched, not a finding")
                    .arg(familyName, filePath));
            continue;
        }
        if (ScanListingCache::instance().fileExists(path)
            && fileContainsPattern(path, contentMatchPattern))
            addFinding(path);
    }
}

AdwareFileRemovalAction::AdwareFileRemovalAction(const QString &familyName,
                                                 const QString &containerPath,
                                                 const QString &relativeTo,
                                                 const QString &fileNameMatchPattern,
                                                 const QString &contentMatchPattern,
                                                 const QString &subFileName, qint32 recursionDepth)
    : AdwareRemovalAction(familyName)
{
    // egrep's walk (Utility::egrep with a depth), over the scan's memoised listings.
    const FileSearch contentSearch {nullptr, nullptr, PatternMatcher(contentMatchPattern),
                                    recursionDepth};
    const QStringList folders = convertPathToFolderItems(containerPath, relativeTo);
    const std::shared_ptr<Candidates> bases
        = candidatesBelow(QStringList {QStringLiteral("names")} + folders
                              + QStringList {QString::number(recursionDepth), fileNameMatchPattern},
                          folders, recursionDepth, [&](const QStringList &entries) {
                              return candidatesByName(entries, fileNameMatchPattern);
                          });
    const auto searchesSubFile = [&](const QString &candidate) {
        return !subFileName.isEmpty() && Utility::folderExists(candidate);
    };
    ReadAhead readAhead;
    for (CandidateFolder &base : *bases) {
        if (subFileName.isEmpty() && !contentMatchPattern.isEmpty()) {
            readAheadBelow(contentSearch, base, readAhead);
            continue;
        }
        for (qsizetype i = 0; i < base.candidates.size(); ++i) {
            if (!contentMatchPattern.isEmpty() && !searchesSubFile(base.candidates[i]))
                readAhead.add(contentSearch.listFilesBelow(base, i));
        }
    }
    readAhead.wait();
    for (CandidateFolder &base : *bases) {
        if (subFileName.isEmpty() && !contentMatchPattern.isEmpty()) {
            const std::vector<bool> passing = candidatesPassing(contentSearch, base);
            for (qsizetype i = 0; i < base.candidates.size(); ++i) {
                if (passing[size_t(i)])
                    addFinding(base.candidates[i]);
            }
            continue;
        }
        for (qsizetype i = 0; i < base.candidates.size(); ++i) {
            const QString &candidate = base.candidates[i];
            bool found = false;
            if (contentMatchPattern.isEmpty())
                found = true;
            else if (searchesSubFile(candidate))
                found
                    = folderContainsPattern(joinPath(candidate, subFileName), contentMatchPattern);
            else
                found = !contentSearch.search(base.files[size_t(i)]).isEmpty();
            if (found)
                addFinding(candidate);
        }
    }
    dropUnmemoisedFiles(*bases);
}

AdwareFileRemovalAction::AdwareFileRemovalAction(
    const QString &familyName, const QString &itemContents, const QString &containerPath,
    const QString &relativeTo, const QString &fileNameMatchPattern,
    const QString &contentMatchPattern, const QString &subFileName, qint32 recursionDepth)
    : AdwareRemovalAction(familyName)
{
    // Within a scan the shared pass already holds these rules compiled; otherwise compile them.
    std::optional<YaraRules> ownRules;
    if (!YaraScanPass::instance().contains(itemContents)) {
        ownRules.emplace(itemContents, familyName);
        if (!ownRules->isUsable()) {
            qWarning().noquote() << "YARA rules of" << familyName
                                 << "do not compile; the item finds nothing:"
                                 << ownRules->errors().join(QStringLiteral("; "));
            return;
        }
    }
    std::optional<PatternMatcher> content;
    if (!contentMatchPattern.isEmpty())
        content.emplace(contentMatchPattern);
    const FileSearch yara {ownRules ? &*ownRules : nullptr, &itemContents, std::move(content),
                           recursionDepth};
    const QStringList folders = convertPathToFolderItems(containerPath, relativeTo);
    const std::shared_ptr<Candidates> bases = candidatesBelow(
        QStringList {QStringLiteral("subfiles")} + folders
            + QStringList {QString::number(recursionDepth), fileNameMatchPattern, subFileName},
        folders, recursionDepth, [&](const QStringList &entries) {
            if (subFileName.isEmpty())
                return candidatesByName(entries, fileNameMatchPattern);
            QStringList subFiles;
            for (const QString &entry : entries) {
                const QString subFile = joinPath(entry, subFileName);
                if (Utility::fileExists(subFile))
                    subFiles.append(subFile);
            }
            return subFiles;
        });
    ReadAhead readAhead;
    for (CandidateFolder &base : *bases)
        readAheadBelow(yara, base, readAhead);
    readAhead.wait();
    for (CandidateFolder &base : *bases) {
        const std::vector<bool> passing = candidatesPassing(yara, base);
        for (qsizetype i = 0; i < base.candidates.size(); ++i) {
            if (!passing[size_t(i)])
                continue;
            addFinding(subFileName.isEmpty()
                           ? base.candidates[i]
                           : Utility::getNextFolderLevelPath(base.candidates[i], base.path));
        }
    }
    dropUnmemoisedFiles(*bases);
}

QStringList AdwareFileRemovalAction::convertPathToFolderItems(const QString &path,
                                                              const QString &relativeTo)
{
    // Every path from the rules stays below the machine's root (or the folder it is relative
    // to); an empty one names nothing, never the root itself.
    QString why;
    if (relativeTo.isEmpty()) {
        const std::optional<QString> host = MachineRoot::pathFromData(path, &why);
        if (host && !ScanListingCache::instance().reachedThroughLink(*host))
            return {*host};
        if (!host)
            Logger::instance().writeLog(QStringLiteral("Rule path skipped: %1").arg(why));
        return {};
    }
    QStringList roots;
    if (relativeTo == homeRoots) {
        roots = ScanListingCache::instance().userFolderPaths();
    } else if (relativeTo == firefoxProfileRoots) {
        for (const QString &library : FolderPaths::getUserLibraryFolderPaths()) {
            const QString profiles
                = joinPath(library, QStringLiteral("Application Support/Firefox/Profiles"));
            if (!Utility::folderExists(profiles))
                continue;
            for (const QString &entry :
                 FileManagerExtensions::enumerateFilesAtPath(profiles, false, true)) {
                if (!QFileInfo(entry).fileName().startsWith(QLatin1Char('.')))
                    roots.append(entry);
            }
        }
    }
    QStringList folders;
    bool logged = false;
    for (const QString &root : std::as_const(roots)) {
        const std::optional<QString> host = MachineRoot::pathBelowFolder(root, path, &why);
        if (!host) {
            if (!logged)
                Logger::instance().writeLog(QStringLiteral("Rule path skipped: %1").arg(why));
            logged = true;
            continue;
        }
        // Nothing reached through a link below a user's folder belongs to that user.
        if (!ScanListingCache::instance().reachedThroughLink(*host))
            folders.append(*host);
    }
    return folders;
}

bool AdwareFileRemovalAction::isSearchRoot(const QString &path)
{
    const QString root = MachineRoot::root();
    if (path == root || path == root + QLatin1Char('/'))
        return true;
    return ScanListingCache::instance().userFolderPaths().contains(path);
}

void AdwareFileRemovalAction::addFinding(const QString &path)
{
    if (m_findingSet.contains(path) || ScanListingCache::instance().reachedThroughLink(path))
        return;
    m_findingSet.insert(path);
    m_adwareFiles.append(path);
}

bool AdwareFileRemovalAction::fileContainsPattern(const QString &path, const QString &pattern)
{
    if (path.isEmpty())
        return false;
    if (pattern.isEmpty())
        return true;
    if (Utility::folderExists(path))
        return folderContainsPattern(path, pattern);
    return PatternMatcher(pattern).fileMatches(path);
}

bool AdwareFileRemovalAction::folderContainsPattern(const QString &folder, const QString &pattern)
{
    // egrep's deep walk, over the scan's memoised listings.
    const FileSearch search {nullptr, nullptr, PatternMatcher(pattern), -1};
    return !search.search(folder, 1).isEmpty();
}
