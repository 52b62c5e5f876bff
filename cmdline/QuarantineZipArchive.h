#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The ZIP form of a quarantined item, built and read in memory with minizip. Entries carry the
// Unix mode (set-ID bits included), the modification time in whole seconds, the owner and group
// IDs, extended attributes and the immutable flag; symbolic links are stored as links whatever
// their target, never followed. Unpacking checks every entry before it writes anything: names
// with ".." and absolute names refuse the whole archive. Existing files are replaced (a symbolic
// link at a destination is replaced, never written through), and the target folder is reached
// (and created) without following any link. A file with other hard links in the item stores
// its data once: the later links are entries naming the first, restored as links to it.
// An archive grows in memory only up to the size limit; past it, making it fails and says so.
// No more file data is read than the quarantine's file-data limit, even from a file that grows.
class QuarantineZipArchive
{
public:
    static constexpr qint64 defaultArchiveSizeLimit = qint64(256) << 20;
    static qint64 archiveSizeLimit();
    // Only ever lowered (tests): what is archived must stay readable by restore.
    static void setArchiveSizeLimit(qint64 bytes);

    // The folder's contents with names relative to it (the folder's own name is not stored).
    static std::optional<QByteArray> zipFolderContents(const QString &folder, QString *error);
    // One entry named by the file's last path component (a link is stored as a link).
    static std::optional<QByteArray> zipFile(const QString &file, QString *error);
    // The entry names of an archive in order, after the checks unpacking makes; none (with the
    // reason) when the bytes are no sound ZIP archive or an entry would be refused.
    static std::optional<QStringList> entryNames(const QByteArray &zip, QString *error = nullptr);
    // Unpacks into the folder, creating it when missing.
    static bool unzipData(const QByteArray &zip, const QString &folder, QString *error);
};
