#pragma once

#include "platform/FileDescriptor.h"

#include <QString>

// A folder that root runs or trusts files from, such as the installed helper's: it and every
// folder above it may be changed by no one but root (or, for a program not running as root, its
// own user), so no one else can put a file there or swap a folder on the way. A folder that
// anyone may write counts only when it is root's and sticky (/tmp): others cannot rename or
// remove what lies in it. Links on the way are resolved first; the folders are then opened
// without following links.
class TrustedFolder
{
public:
    static constexpr int folderMode = 0755;

    // The open folder; invalid with why when a folder on the way is not a folder, is another
    // user's or may be written by another user. With create, missing folders are made with
    // folderMode whatever the umask.
    static FileDescriptor open(const QString &path, bool create, QString *why);
};
