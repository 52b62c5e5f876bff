#pragma once

#include "platform/FileDescriptor.h"
#include "platform/UserMounts.h"

#include <QString>

#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>

// The folders on the way to a file this program writes, opened from "/" one name at a time. A
// link on the way is followed only where nobody else can have put it there or can change it:
// root's link in a folder only root may write (/lib -> usr/lib, /var/run -> /run, /home ->
// var/home), or, for a program not running as root, its own user's link in a folder only root or
// that user may write. Any other link is refused with an error that names it, since its owner
// could point it elsewhere at any time. A file system a plain user mounted (FUSE) reports
// whatever owner its server likes: no link on it is followed, but by the user who mounted it.
class FolderChain
{
public:
    // Links followed on one walk at most, as the kernel bounds its own.
    static constexpr int maxLinks = 40;

    struct Options
    {
        bool create = false; // missing folders are made, never through a link
        mode_t folderMode = 0755; // of a folder made (less the umask)
        // O_PATH reaches folders the user may search but not list; O_RDONLY gives a handle
        // that fchmod and fdopendir take.
        int openFlags = O_PATH;
        // Called for every folder opened, "/" included; false (with why set) stops the walk.
        std::function<bool(int folder, const QString &path, bool made, QString *why)> check;
    };

    struct Walk
    {
        FileDescriptor folder; // invalid when refused or missing (errno set)
        // The folders that were opened, from "/": no link left in it.
        QString path;
        bool missing = false; // without create: a folder on the way does not exist
    };

    // A relative path is refused; ".." is resolved by its text. A refused link sets errno to
    // ELOOP, and why names the link.
    static Walk walk(const QString &path, const Options &options, QString *why);
    // The folder alone, -1 (errno set) when it cannot be opened.
    static int open(const QString &path, bool create, QString *why = nullptr);

    // Whether the link at path, with the status `link`, in the open folder `holder` may be
    // followed; why says who owns it or who may write where it lies.
    static bool mayFollowLink(int holder, const struct stat &link, const QString &path,
                              QString *why);
    // Who mounted the file system of the open folder (status: its fstat) when a plain user did
    // (FUSE); uid_t(-1) when that cannot be told for sure, nothing for any other file system.
    static std::optional<uid_t> userMountOf(int folder, const struct stat &status);

    // Tests stand a mount table in for the kernel's, taken whatever the file system's type; null
    // restores the kernel's. The table must outlive its use.
    static void replaceUserMounts(const UserMounts *table);
};
