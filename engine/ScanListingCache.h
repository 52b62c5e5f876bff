#pragma once

#include "base/FileManagerExtensions.h"

#include <QHash>
#include <QString>
#include <QStringList>

// Folder listings and folder tests memoised for the length of one scan, so rule items that
// search the same folders do not list and test them again (rule items never change the disk
// while a scan builds them). Outside a scan every call goes to the file system. Within a scan a
// folder below the machine's root is read through a handle reached without following links,
// once; what its listing tells of each entry answers the tests of that entry (here and in
// FileLookupCache) without looking at the disk again.
class ScanListingCache
{
public:
    static ScanListingCache &instance();

    void begin();
    void end();

    // FileManagerExtensions::enumerateFilesAtPath(path, false, includeFolders).
    QStringList flatListing(const QString &path, bool includeFolders);
    // Utility::folderExists(path).
    bool folderExists(const QString &path);
    // Utility::fileExists(path).
    bool fileExists(const QString &path);

private:
    const QList<FileManagerExtensions::Entry> &entries(const QString &path);

    bool m_active = false;
    QHash<QString, QList<FileManagerExtensions::Entry>> m_entries;
    QHash<QString, QStringList> m_listings[2];
    QHash<QString, bool> m_folders;
    QHash<QString, bool> m_files;
};
