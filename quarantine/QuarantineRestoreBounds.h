#pragma once

#include <QString>

// Where a restore may write. A catalog names the paths its items came from, and anyone who
// prepares a disk can write one, so the command line restores only below the scanned machine's
// root, reached through no link: an item from anywhere else stays in the quarantine. Until a
// command confines restores, every path is allowed (callers that restore into folders of their
// own).
class QuarantineRestoreBounds
{
public:
    static void confineToMachine(bool confined);
    // Why a restore may not act on the path, completing "it came from <path>, ..." ("" when it
    // may).
    static QString whyRefused(const QString &path);
};
