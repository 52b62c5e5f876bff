#pragma once

#include <QString>

class QuarantineItem;

// Where a restore may write. A catalog names the paths its items came from, and anyone who
// prepares a disk can write one, so the command line restores only below the scanned machine's
// root, reached through no link, at the item's path on its disk: a disk mounted elsewhere than
// when the item was quarantined restores where it is mounted now, and with no disk named nothing
// is restored. Until a command confines restores, every path is allowed (callers that restore
// into folders of their own).
class QuarantineRestoreBounds
{
public:
    static void confineToMachine(bool confined);
    // Why a restore may not act on the path, completing "it came from <path>, ..." ("" when it
    // may).
    static QString whyRefused(const QString &path);
    // Where the item is restored now; "" with why (completing "it came from <path>, ...") when
    // it may not be.
    static QString destination(const QuarantineItem &item, QString *why);
    // The item's path on the disk it came from ("/Users/alice/x"); "" when it cannot be told.
    // Entries of earlier versions recorded no root: a path below the root named now is taken
    // below it, any other from its first folder that is one of a macOS disk's own top folders
    // (Users, Library, ...) and that the disk named now holds.
    static QString pathOnDisk(const QuarantineItem &item);
};
