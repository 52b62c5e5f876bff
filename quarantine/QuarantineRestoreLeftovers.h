#pragma once

#include <QByteArray>

#include <sys/types.h>

// What a restore makes under a temporary name (a link, a FIFO, a file where the file system
// cannot make one without a name, a folder item being put together) carries a mark that only
// root (or, for a user's own run, that user) can set. A run that was killed leaves such
// entries behind; the next restore into that folder removes only entries that carry the mark
// under a name of that form: a user's file, link or hard link that merely looks like one stays.
// Where the mark cannot be set the restore makes no such entry at all: it could never be swept.
class QuarantineRestoreLeftovers
{
public:
    // ".<name>.restore-<random digits>".
    static QByteArray temporaryName(const QByteArray &name);
    static bool isTemporaryName(const QByteArray &name);
    // Marks (or unmarks) the entry `name` of the open folder; a link is marked itself, never
    // what it points to. False (errno set) where the file system keeps no such marks.
    static bool mark(int folderFd, const QByteArray &name);
    static void unmark(int folderFd, const QByteArray &name);
    // The same through the entry's own handle (not one opened with O_PATH).
    static void unmarkOpened(int fd);
    // Removes the marked entries of temporary names from the folder (a marked folder with all
    // it holds: nobody but this program could enter it).
    static void removeFrom(int folderFd);
    // Removes a folder tree that this program made and that only it could enter, without
    // recursion and without following links; immutable flags it set are lifted first. Nothing
    // goes unless the folder of that name is still the one given by device and inode.
    static bool removeTree(int parentFd, const QByteArray &name, dev_t device, ino_t inode);
};
