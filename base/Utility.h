#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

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
    // Size of the entry itself (a link is not followed); 0 when it does not exist.
    static qint64 fileSize(const QString &path);
    // The file's text (byte-order mark, else UTF-8); "" when the path does not exist; a null
    // text when it cannot be read as text (a folder, unreadable, not text, too large).
    static QString getFilePathContents(const QString &path);
    // The whole content of a regular file, at most maxBytes long; a null array otherwise (the
    // reason is logged). Never blocks on a pipe or device.
    static QByteArray readRegularFile(const QString &path, qint64 maxBytes = maxReadSize);
    // Copies a file or a folder tree (links copied as links); the error text, null on success.
    static QString copyDirectory(const QString &source, const QString &destination);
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

    static constexpr qint64 maxReadSize = 64 * 1024 * 1024;
};
