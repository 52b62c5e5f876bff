#pragma once

#include "platform/FileDescriptor.h"

#include <QString>

// A folder that root runs or trusts files from, such as the installed helper's: it and every
// folder above it may be changed by no one but root (or, for a program not running as root, its
// own user), so no one else can put a file there or swap a folder on the way. A folder that
// anyone may write counts only when it is root's and sticky (/tmp): others cannot rename or
// remove what lies in it.
//
// The path is walked from "/" one name at a time without following links. A link on the way is
// followed only when root owns it and the folder holding it may be written by root alone (the
// system's own /lib -> usr/lib); anyone else's link, or one in a folder others may write (/tmp,
// a 1775 folder), is refused, since its owner could point it elsewhere later.
class TrustedFolder
{
public:
    static constexpr int folderMode = 0755;
    // Links followed on one walk at most, as the kernel bounds its own.
    static constexpr int maxLinks = 40;

    struct Walk
    {
        FileDescriptor folder; // invalid when refused or missing
        // The folders that were opened, from "/": no link left in it. Files that name a path
        // root will run name this one.
        QString path;
        bool missing = false; // without create: a folder on the way does not exist
    };

    // With create, missing folders are made with folderMode whatever the umask. A refusal says
    // why: a folder on the way is not a folder, is another user's or may be written by another
    // user, or a link on the way is not root's alone.
    static Walk walk(const QString &path, bool create, QString *why);
};
