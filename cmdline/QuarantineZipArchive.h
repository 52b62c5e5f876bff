#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The ZIP form of a quarantined item, built and read in memory with minizip. Entries carry the
// Unix mode, the modification time and the owner and group IDs; symbolic links are stored as
// links, never followed. Unpacking checks every entry before it writes anything: names with "..",
// absolute names and links that lead out of the target folder refuse the whole archive. Existing
// files are replaced (a symbolic link at a destination is replaced, never written through), and
// the target folder is reached without following any link.
class QuarantineZipArchive
{
public:
    // The folder's contents with names relative to it (the folder's own name is not stored).
    static std::optional<QByteArray> zipFolderContents(const QString &folder, QString *error);
    // One entry named by the file's last path component (a link there is read through).
    static std::optional<QByteArray> zipFile(const QString &file, QString *error);
    // The entry names of an archive in order, after the checks unpacking makes; none (with the
    // reason) when the bytes are no sound ZIP archive or an entry would be refused.
    static std::optional<QStringList> entryNames(const QByteArray &zip, QString *error = nullptr);
    // Unpacks into the folder, creating it when missing.
    static bool unzipData(const QByteArray &zip, const QString &folder, QString *error);
};
