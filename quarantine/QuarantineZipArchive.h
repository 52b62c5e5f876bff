#pragma once

#include "quarantine/QuarantineArchiveStorage.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

// The ZIP form of a quarantined item, written with minizip straight into its storage (ZIP64
// wherever counts, sizes or offsets need it) and read back from there, never whole in memory.
// Entries carry the Unix mode (set-ID bits included), the modification time in whole seconds
// (64 bits, any year), the owner and group IDs, extended attributes and the immutable flag;
// symbolic links are stored as links whatever their target, never followed; FIFOs and sockets
// are entries of their kind without data. Items are walked without recursion, to any depth.
// Unpacking checks every entry before it writes anything: names with ".." and absolute names
// refuse the whole archive. No existing entry is replaced or written through (one in the way
// refuses), and the target folder is reached (and created) without following any link. A file with
// other hard links in the item stores its data once: the later links are entries naming the first,
// restored as links to it. No more file data is read than the quarantine's file-data limit, even
// from a file that grows.
class QuarantineZipArchive
{
public:
    // What an archive took from the item: each entry's name below the item with its identity
    // (device, inode, kind; for all but folders also size, modification and change time) as it
    // was when it was read, so a removal can tell it from what was renamed, linked, rewritten or
    // appeared since. Each is kept as a 16-byte digest: a million entries take 16 MB.
    class Taken
    {
    public:
        void add(const QByteArray &name, const struct stat &info);
        // Sorts what was added; called once archiving is done.
        void seal();
        // Whether the entry of that name is one that was archived, unchanged since.
        bool holds(const QByteArray &name, const struct stat &info) const;
        // The entry changed only by the program itself (its group, its flags): it is taken as
        // it is now, when it was the one archived.
        bool renew(const QByteArray &name, const struct stat &before, const struct stat &after);
        qint64 count() const { return qint64(m_entries.size()); }
        // The MD5 fingerprint of the item, taken as it was read: a file's own, a folder's from
        // its files'.
        QString fingerprint() const { return m_fingerprint; }
        void setFingerprint(const QString &value) { m_fingerprint = value; }

    private:
        using Digest = std::pair<quint64, quint64>;
        static Digest digest(const QByteArray &name, const struct stat &info);
        std::vector<Digest> m_entries;
        QString m_fingerprint;
    };

    // The folder's contents with names relative to it (the folder's own name is not stored).
    static bool zipFolderContents(const QString &folder, QuarantineArchiveStorage &out,
                                  Taken *taken, QString *error);
    // One entry named by the file's last path component (a link is stored as a link).
    static bool zipFile(const QString &file, QuarantineArchiveStorage &out, Taken *taken,
                        QString *error);
    // The entry `name` of an open folder, never through a link: a folder's contents (as
    // zipFolderContents) or the one entry (as zipFile).
    static bool zipEntryAt(int folderFd, const QByteArray &name, bool folder,
                           QuarantineArchiveStorage &out, Taken *taken, QString *error);
    // Reads the archive back as unpacking does, every file's data included with its size and
    // check; the number of entries, or none with the reason.
    static std::optional<qint64> verify(QuarantineArchiveStorage &zip, QString *error);
    // The bytes the archive's files state they hold, hard links counted once, after the checks
    // unpacking makes: what unpacking may write at most.
    static std::optional<quint64> statedDataSize(QuarantineArchiveStorage &zip,
                                                 QString *error = nullptr);
    static std::optional<quint64> statedDataSize(const QByteArray &zip, QString *error = nullptr);
    // The entry names of an archive in order, after the checks unpacking makes; none (with the
    // reason) when it is no sound ZIP archive or an entry would be refused.
    static std::optional<QStringList> entryNames(QuarantineArchiveStorage &zip,
                                                 QString *error = nullptr);
    // What the restored item itself is given once it is written, through the handle unpacking
    // made and holds, never a path walked again: the folder unpacked into when entryName is
    // empty (a folder item, after everything in it), else the entry of that name (a file item).
    // apply gets the entry's own handle with no name, or, for a link, its folder's handle and
    // its name there, never to be followed.
    struct ItemFinish
    {
        using Apply = std::function<void(int fd, const char *name)>;
        QByteArray entryName;
        Apply apply;
        // Owner and mode recorded for a folder on the way to the target, by its path: one made
        // again takes them (any other takes those of the folder above it).
        struct Folder
        {
            uid_t uid = 0;
            gid_t gid = 0;
            mode_t mode = 0700;
        };
        QHash<QString, Folder> recordedFolders;
    };

    // Unpacks into the folder, creating it when missing. Entries that are not made again
    // (sockets) are named in the notes. Every entry's owner, mode, times and attributes are set
    // through the handle that wrote it (a folder's once its contents are written).
    static bool unzip(QuarantineArchiveStorage &zip, const QString &folder, QStringList *notes,
                      QString *error, const ItemFinish &finish = {});

    // The same over archives held in memory (archives of earlier versions).
    static std::optional<QByteArray> zipFolderContents(const QString &folder, QString *error);
    static std::optional<QByteArray> zipFile(const QString &file, QString *error);
    static std::optional<QStringList> entryNames(const QByteArray &zip, QString *error = nullptr);
    static bool unzipData(const QByteArray &zip, const QString &folder, QString *error,
                          QStringList *notes = nullptr, const ItemFinish &finish = {});
};
