#pragma once

#include "platform/FolderChain.h"

#include <QString>

// A folder that root runs or trusts files from, such as the installed helper's: it and every
// folder above it may be changed by no one but root (or, for a program not running as root, its
// own user), so no one else can put a file there or swap a folder on the way. A folder that
// anyone else may write is refused, sticky or not: /tmp is emptied at boot, and whoever makes
// the same names there first owns what root would run. A file system served by a user-space
// program (FUSE) is refused too: it may tell any owner and mode it likes.
//
// The path is walked from "/" one name at a time (FolderChain): a link on the way is followed
// only when root owns it and the folder holding it may be written by root alone (the system's
// own /lib -> usr/lib); anyone else's link is refused, since its owner could point it elsewhere
// later.
class TrustedFolder
{
public:
    static constexpr int folderMode = 0755;
    // The statfs type of a FUSE file system, whoever mounted it.
    static constexpr long userSpaceFileSystemType = 0x65735546;

    // The folder, and the folders that were opened from "/" with no link left in it: files that
    // name a path root will run name this one.
    using Walk = FolderChain::Walk;

    // With create, missing folders are made with folderMode whatever the umask. A refusal says
    // why: a folder on the way is not a folder, is another user's, may be written by another
    // user or lies on a user-space file system, or a link on the way is not root's alone.
    static Walk walk(const QString &path, bool create, QString *why);
    // Whether a file system of this statfs type is served by a user-space program.
    static bool isUserSpaceFileSystem(long type);
};
