#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// Folder listings and folder tests memoised for the length of one scan, so rule items that
// search the same folders do not list and test them again (rule items never change the disk
// while a scan builds them). Outside a scan every call goes to the file system.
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
    bool m_active = false;
    QHash<QString, QStringList> m_listings[2];
    QHash<QString, bool> m_folders;
    QHash<QString, bool> m_files;
};
