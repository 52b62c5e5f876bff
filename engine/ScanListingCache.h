#pragma once

#include "base/FileManagerExtensions.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Folder listings and folder tests memoised for the length of one scan, so rule items that
// search the same folders do not list and test them again (rule items never change the disk
// while a scan builds them). Outside a scan every call goes to the file system. Within a scan a
// folder below the machine's root is read through a handle reached without following links,
// once. Listings keep each entry's name, not its path, and searched files name their folder by
// index, so memory per file stays small on machines with many files.
class ScanListingCache
{
public:
    static ScanListingCache &instance();

    void begin();
    void end();

    // FileManagerExtensions::enumerateFilesAtPath(path, false, includeFolders).
    QStringList flatListing(const QString &path, bool includeFolders);
    // The entries of the folder, named by name (Entry::path), before the alias test of its
    // regular files (Entry::aliasKnown): for callers that read every file anyway and leave
    // aliases out themselves.
    QList<FileManagerExtensions::Entry> entriesByName(const QString &path);
    // Utility::folderExists(path).
    bool folderExists(const QString &path);
    // Utility::fileExists(path), answered from the scan's listing of the folder that holds it
    // when there is one, without a system call (a link is still followed by a stat).
    bool fileExists(const QString &path);

    // A file a folder search tests, with the index of its SharedFilePass answers once known.
    struct SearchedFile
    {
        quint32 folder; // in SearchedFiles::folders
        QString name; // empty: the folder entry names the file itself
        quint32 answerSet = unknownAnswerSet;
        bool listed = false; // found in a folder listing that has not left aliases out
    };
    struct SearchedFiles
    {
        std::vector<QString> folders;
        std::vector<SearchedFile> files;
        QString pathOf(const SearchedFile &file) const;
        quint32 addFolder(const QString &path);
        // Once every file's answer set is known: the indexes of the files of each set, in the
        // walk's order, so a search decides once per set rather than once per file.
        std::vector<std::pair<quint32, std::vector<quint32>>> filesOfSet;
        quint64 answersGeneration = 0; // SharedFilePass::generation() of the answer sets
        bool memoised = false; // kept by the scan's memo (else dropped after use)
        bool answered() const { return !filesOfSet.empty() || files.empty(); }
        // Records the files' answer sets once all are known; returns whether they are.
        bool groupByAnswerSet();
        // Drops answer sets of an earlier pass.
        void keepAnswersOf(quint64 generation);
    };
    static constexpr quint32 unknownAnswerSet = 0xffffffff;
    // The files a search below `path` tests (`levels` folder levels down, -1: all), collected
    // once per scan by `collect`, so items repeating a search make no system call and look up
    // no path. Outside a scan, or once the memo holds searchedFilesLimit files, every call
    // collects anew.
    std::shared_ptr<SearchedFiles> searchedFiles(const QString &path, int levels,
                                                 const std::function<SearchedFiles()> &collect);
    // FolderPaths::getUserFolderPaths(), listed once per scan.
    QStringList userFolderPaths();
    // MachineRoot::reachedThroughLink(path), tested once per folder and scan.
    bool reachedThroughLink(const QString &path);

    // A folder item's candidates below each of its folders, in the walk's order, with the files
    // a search below each candidate tests (null until first asked for).
    struct CandidateFolder
    {
        QString path;
        QStringList candidates;
        std::vector<std::shared_ptr<SearchedFiles>> files;
        // Once every candidate's files are listed and answered: for each answer set, the
        // candidates with a file in it, in order, so an item decides once per answer set rather
        // than once per candidate (the sets are few, the candidates many).
        std::vector<std::pair<quint32, std::vector<quint32>>> candidatesOfSet;
        quint64 candidatesOfSetGeneration = 0; // 0: not built
        bool holdsUnmemoisedFiles = false; // a files list the scan's memo could not keep
        // Builds candidatesOfSet for the answers of this SharedFilePass generation; returns
        // whether every candidate's files are answered, so that it could be built.
        bool indexAnswerSets(quint64 generation);
        // Drops the files lists the scan's memo could not keep (and the index over them).
        void dropUnmemoisedFiles();
    };
    using Candidates = QList<CandidateFolder>;
    // The candidates of items that name the same folders and filters (`key`), collected once
    // per scan by `collect`, so families that repeat an item look up no candidate again.
    std::shared_ptr<Candidates> itemCandidates(const QString &key,
                                               const std::function<Candidates()> &collect);
    static constexpr size_t searchedFilesLimit = 500000;
    // Entries the listings memoise; folders listed beyond it are read again when asked again.
    static constexpr size_t listedEntriesLimit = 500000;

private:
    QList<FileManagerExtensions::Entry> &entries(const QString &path);
    // The kind of the entry at the path from the scan's listing of its folder (0: the listing
    // has no such entry); no value when that folder was not listed.
    std::optional<mode_t> listedKind(const QString &path);

    bool m_active = false;
    FileDescriptor m_machineRoot; // opened by the scan's first listing
    QHash<QString, QList<FileManagerExtensions::Entry>> m_entries; // named by name
    size_t m_listedEntryCount = 0;
    QList<FileManagerExtensions::Entry> m_unmemoisedEntries; // the last listing beyond the limit
    QHash<QString, QStringList> m_listings[2];
    QHash<QString, bool> m_folders;
    // Per listed folder asked about: each entry's kind (S_IFMT bits) by name.
    QHash<QString, QHash<QString, mode_t>> m_kindOfName;
    QSet<QString> m_unopenedFolders; // listed as empty: they could not be opened
    QHash<QPair<QString, int>, std::shared_ptr<SearchedFiles>> m_searches;
    size_t m_searchedFileCount = 0;
    std::optional<QStringList> m_userFolderPaths;
    QHash<QString, bool> m_throughLink; // by the folder holding the entry
    QHash<QString, std::shared_ptr<Candidates>> m_itemCandidates;
};
