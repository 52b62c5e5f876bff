#pragma once

#include <QByteArray>
#include <QString>

// Replaces a file's contents without following anyone else's symbolic link on its path: the
// folder chain is opened from "/" one name at a time (FolderChain: only root's links in folders
// only root may write, and the running user's own, are followed; any other link is refused and
// named), the new contents go into a temporary file created in that folder handle, and a rename
// inside the same handle puts it in place, so readers see the old or the new file. Every write
// and the flush to the disk are checked before the rename: a write that cannot finish (a full
// disk) leaves the old file as it was. An existing file keeps its mode and owner; a link at the
// file's place is never written through: it is refused, or replaced by the new file when the
// caller asks for that.
class SafeFileWrite
{
public:
    struct Options
    {
        unsigned mode = 0644; // of a new file, or of every file when keepExisting is false
        bool keepExisting = true; // an existing file keeps its mode and owner
        bool replaceLink = false; // a link at the file's name is replaced instead of refused
        // The contents reach the disk before the rename. Off only for a file whose loss or
        // tearing in a crash its reader detects and can bear (a checksummed cache).
        bool flush = true;

        // A file only its owner may read (tokens, staged rules, caches), made anew whoever
        // owned an earlier one.
        static Options ownerOnly()
        {
            Options options;
            options.mode = 0600;
            options.keepExisting = false;
            return options;
        }
        // The program's own file at a name another user may have put a link or file at: the
        // entry is replaced, whatever it was.
        static Options replacingEntry()
        {
            Options options;
            options.keepExisting = false;
            options.replaceLink = true;
            return options;
        }
    };

    // The error text names the cause as the system gives it ("No space left on device").
    static bool replaceContents(const QString &path, const QByteArray &data,
                                QString *error = nullptr);
    // The path with the links of its folder chain resolved, for a program that writes only
    // for its own user (links on the way are theirs); empty when the folder does not exist.
    static QString inResolvedFolder(const QString &path);
    static bool replaceContents(const QString &path, const QByteArray &data, const Options &options,
                                QString *error = nullptr);
    // The same for the entry name inside a folder the caller opened (and checked) itself.
    static bool replaceContentsAt(int folder, const QByteArray &name, const QByteArray &data,
                                  const Options &options, QString *error = nullptr);
};
