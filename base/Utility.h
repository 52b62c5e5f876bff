#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <sys/types.h>

// Class-level helpers shared by every executable. Each group below is self-contained.
class Utility
{
public:
    // ---- File tests ---------------------------------------------------------------------------
    // Paths are host paths. A path written with one trailing "/" is tested as the entry it names
    // (so a link written "link/" is still a link). Existence follows symbolic links: a dangling
    // link does not exist. Failures answer the neutral value (false, 0, null or "").

    static bool fileExists(const QString &path);
    // A "file://" URL, percent escapes decoded; a URL without scheme is taken as a path.
    static bool fileURLExists(const QUrl &url);
    static bool folderExists(const QString &path);
    static bool isFile(const QString &path);
    // True when the entry itself is a link, or when the path differs (without regard to case)
    // from its resolved form, as for a path inside a folder reached through a link.
    static bool isSymbolicLink(const QString &path);
    static bool isFIFOFile(const QString &path);
    static bool isSocketFile(const QString &path);
    // A Finder alias: a regular file holding bookmark data, or whose Finder information
    // attribute carries the alias flag.
    static bool isFileAlias(const QString &path);
    // The same test for the entry `name` of an open folder, never following a link.
    static bool isFileAliasAt(int folder, const QByteArray &name);
    // The same test for an open regular file; `contents`, when given, are its bytes from the
    // start (so its head is not read again).
    static bool isOpenFileAlias(int fd, const QByteArray *contents = nullptr);
    // Size of the entry itself (a link is not followed); 0 when it does not exist.
    static qint64 fileSize(const QString &path);
    // The file's text (byte-order mark, else UTF-8); "" when the path does not exist; a null
    // text when it cannot be read as text (a folder, unreadable, not text, too large).
    static QString getFilePathContents(const QString &path);
    // Copies a file or a folder tree (links copied as links); the error text, null on success.
    static QString copyDirectory(const QString &source, const QString &destination);
    // Makes the folder and the missing ones above it, following no one else's link on the way
    // (FolderChain); a failure is logged with its cause.
    static void ensureFolderPathExists(const QString &path);
    // True when the text holds one of \ ? % * | " < >
    static bool filePathContainsInvalidCharacters(const QString &path);

    // Immutable flag (the Finder's locked state) and permission bits.
    static bool isFileLocked(const QString &path);
    static void unlockFile(const QString &path);
    // Clears the immutable flag of the containing folder when it has it, else of the item.
    static bool setFileMutability(const QString &path);
    // Permission bits plus 0x8000 (regular-file type bit); 0 when unreadable.
    static quint64 filePermissions(const QString &path);
    static bool setFilePermissions(const QString &path, quint64 permissions);

    // ---- Operations -------------------------------------------------------------------------
    // Folder walks, users, network probes, document validity, text search, versions, strings.
    // Searches read only regular files up to searchReadCap (a larger file is logged and skipped).

    // True when the path is no folder or lists no entry other than links and aliases.
    static bool folderIsEmpty(const QString &path);
    // The ancestor of path directly inside folder (folder itself for a direct child); null when
    // path does not begin with folder or no ancestor is folder (the walk stops at "/").
    static QString getNextFolderLevelPath(const QString &path, const QString &folder);
    // The nearest enclosing ".app" folder (path itself included); null when there is none.
    static QString findAppBundleFromPath(const QString &path);
    // Files directly inside the folder (hidden entries and sub-folders left out), as file URLs.
    static QList<QUrl> getFilesFoldersToUnlock(const QString &folder);

    // uid 0 and members of "sudo", "admin" or "wheel" count as administrators.
    static bool currentUserIsAdmin();
    static bool isCurrentUserRoot();
    static QString getUserName(bool full);

    // The probed host is the product setting "Network/ProbeHost". Requests are NetworkRequests'
    // (verified TLS with the extra CA file); canConnectToURL waits "Network/ProbeTimeout".
    static bool isNetworkAvailable();
    static bool hasNetworkConnection();
    static bool canConnectToURL(const QString &url);
    // The page's body as UTF-8 text; false when unreachable, empty or not UTF-8.
    static bool getURLPageContent(const QString &url, QString *results);
    static bool isURL(const QString &text);
    // Through the workspace; when the desktop has no application for it (or no file manager),
    // the user is told what could not be opened, so a menu item never silently does nothing.
    static void openURL(const QUrl &url);
    static void openFilePath(const QString &path);
    static void revealFilePath(const QString &path);

    // Well-formed with a root element; an internal DTD is checked when present; never the
    // network, no entity expansion.
    static bool isValidXMLFile(const QString &path);
    static bool isValidXMLData(const QByteArray &data);
    // A top-level object or array.
    static bool isValidJSONFile(const QString &path);

    // Case-insensitive ICU regular expression found anywhere in the file's text (UTF-8, UTF-16
    // with a byte-order mark, else the detected encoding). An invalid pattern matches nothing.
    static bool fileContainsText(const QString &path, const QString &pattern);
    // Files below path (all depths) containing the pattern; path alone when it is a file.
    static QStringList egrep(const QString &pattern, const QString &path, bool recursive);
    // As above, descending while limit < 0 or depth < limit.
    static QStringList egrep(const QString &pattern, const QString &path, int recursionDepth,
                             int depth);
    static bool searchArrayWithString(const QStringList &array, const QString &text);
    static bool findNSStringInArray(const QStringList &array, const QString &text);
    // Writes the set's pattern and its members (U+0000 to U+FFFE, twenty a line) to stderr.
    static void logCharacterSet(const QString &setPattern);

    // Modal alerts of the desktop application, through AlertService (window title "Tessaly
    // Anti-Malware"). The buttons are the localized "OKButton"; "YesButton", "NoButton";
    // "OKButton", "CancelButton"; or the two titles as given. Answers 1000 for the first button,
    // 1001 for the second.
    static void showAlert(const QString &message, const QString &information);
    static int showAlertYesNoPrompt(const QString &message, const QString &information);
    static int showAlertOKCancelPrompt(const QString &message, const QString &information);
    static int showAlertPromptWithButtons(const QString &message, const QString &information,
                                          const QString &button1, const QString &button2);

    // The running executable's string table entry; the key itself when there is none.
    static QString localizedString(const QString &key);
    static QString getSystemVersion();
    static QString getSystemFriendlyVersion();
    static QString getLanguage();
    static QString getBootVolume();
    // The file-system type of the volume holding "/"; null when unknown.
    static QString getFileSystemVersion();
    static void getVolumeStats();
    static QString getSystemArchitecture();
    static QString getAppName();
    static QString getAppVersion();
    static QString getRawAppVersion();
    static QString getProductVersion();
    static QString getBundleID();
    static QString getSystemUpTime();
    // "1d 01:01:01"
    static QString formatTimeInterval(double seconds);
    // Lower-case hex MD5 of the whole file (a link is not followed); "" when it cannot be read.
    static QString computeFilePathMD5(const QString &path);

    // The one object operation. Linux has no sizing query for the openers of a path, so the
    // answer is always the empty set, as the query's "none" answer gives.
    QSet<pid_t> pidsAccessingPath(const QString &path) const;

    static constexpr qint64 searchReadCap = 64 * 1024 * 1024;
};
