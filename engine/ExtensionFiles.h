#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// File, folder and archive operations the browser-extension records and collections rely on.
// The folder operations forward to FolderPaths.
// TODO(issue-3, issue-4): the listings, reads, regex search and unpacking are private stand-ins
// until Utility (egrep, regex) and Unarchiver land on this branch; then they forward too.
class ExtensionFiles
{
public:
    // Largest file read whole (packages, manifests, preferences); larger files are refused
    // with a log line.
    static constexpr qint64 maxReadSize = 256LL * 1024 * 1024;

    // Full host paths of the user folders of the scanned machine ("/Users" less ".localized",
    // "Shared" and links), sorted by name.
    static QStringList userFolderPaths();
    // The user folder that holds the path (whole components), or "".
    static QString userFolderFromPath(const QString &path);
    // "/Library" of the scanned machine.
    static QString localLibraryFolder();
    // The running user's Library: in the scanned machine when the user has a folder there,
    // else the real home's.
    static QString runningUserLibraryFolder();
    // The private per-process temporary folder (mode 0700, created once).
    static QString temporaryFolder();

    // Flat listing without symbolic links, sorted by name, full paths.
    static QStringList listFolder(const QString &folder);
    // Flat listing of names, links included, sorted by name.
    static QStringList listNames(const QString &folder);
    static bool folderExists(const QString &path);
    static bool fileExists(const QString &path);
    // The bytes of a regular file (no FIFO, no device), at most maxReadSize; nullopt otherwise.
    static std::optional<QByteArray> readFile(const QString &path);

    // Unpacks ZIP, xar and the other formats of the archive library into the folder; nothing
    // is written outside it.
    static bool unpackArchive(const QByteArray &bytes, const QString &folder);
    // True when a regular file at any depth below the folder (or the file itself) holds text
    // that matches the pattern (ICU, case-insensitive).
    static bool folderContainsMatch(const QString &folder, const QString &pattern);
    // ICU regular expression, case-insensitive, found anywhere; an invalid pattern finds
    // nothing.
    static bool regexFinds(const QString &pattern, const QString &text);
    // The modification date as "yyyy-MM-dd HH:mm:ss +0000", or "" when there is none.
    static QString modifiedDateDescription(const QString &path);
};
