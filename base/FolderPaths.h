#pragma once

#include <QString>
#include <QStringList>

// Turns a numeric folder key into a host path, lists the user folders of the scanned machine and
// makes temporary file names. Keys of the user's folders resolve for the user running the
// process. Nothing is cached except the process's private temporary folder.
class FolderPaths
{
public:
    enum FolderKey : qint32 {
        Trash = 0x1000,
        LocalLibrary = 0x2000,
        UserLibrary = 0x2001,
        Documents = 0x3000,
        Temporary = 0x8000,
        RemovalTrash = 0x8500,
        ProductLogs = 0x8600,
        ErrorOutput = 0x9001, // the command line's error-output file
        ProductData = 0x9500,
        LocalProductData = 0x9501,
        AgentData = 0x9600,
        AgentPlugIns = 0x9601,
        AgentLogs = 0x9602,
        AgentSettings = 0x9603,
        AgentQuarantine = 0x9604,
        AgentDiagnostics = 0x9605,
    };

    // The folder of the key without trailing "/"; "" for an unknown key. Creates nothing
    // (except the private temporary folder, which must exist to be safe).
    static QString getSystemFolderPath(qint32 key);
    // Milliseconds since 1 January 2001 GMT, ".", the extension ("ref" -> "757...123.ref").
    static QString getTempFileName(const QString &extension = QStringLiteral("dat"));
    // Host paths of the entries of <root>/Users, less links, aliases, ".localized" and "Shared".
    static QStringList getUserFolderPaths();
    static QStringList getUserLibraryFolderPaths();
    // True when the path is a user folder or lies inside one (whole components compared).
    static bool isInUserFolder(const QString &path);
    // The user folder holding the path; "" when none does.
    static QString getUserFolderFromPath(const QString &path);

    // The product's cache folder of the running user: $XDG_CACHE_HOME/Tessaly (XDG's default
    // ~/.cache when unset, root's own for root). Creates nothing.
    static QString cacheFolder();

    // The running user's folder in the scanned machine (<root>/Users/<name>, root:
    // <root>/var/root) when it is a real folder there; "" otherwise. The host's home is never
    // part of a scanned machine, so the user keys (Library, Preferences, browsers) are "" then.
    static QString homeFolder();
    // "~" or "~/x" with the tilde replaced by homeFolder() ("" without one); other paths
    // unchanged.
    static QString expandTilde(const QString &path);
    // The host user's freedesktop Trash ($XDG_DATA_HOME/Trash/files): the Trash keys name it
    // when the scanned machine has no folder for the running user.
    static QString freedesktopTrashFilesFolder();
};
