#pragma once

#include "platform/FileDescriptor.h"
#include "platform/UserMounts.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <sys/types.h>

// In the calling thread's own private mount namespace, the disk's folder covered by a copy of
// the mount that holds it, taken without the mounts below it; root's own mounts below the disk
// (and those of the user allowed on the way) are put back, each copied alone at its place inside
// the copy. No user's mount is entered,
// looked up inside or detached: a name that a user's mount covers is never looked up.
class DiskMountCopy
{
public:
    // The disk's folder reached from "/" one name at a time.
    struct Reached
    {
        FileDescriptor folder;
        int mountId = -1;
        // Why the disk's folder cannot be reached without entering a user's mount; empty when
        // it was reached.
        QString error;
    };

    struct Result
    {
        QString error;
        // The copy's own mount (the disk's new one).
        int copyMountId = -1;
        // The disk's folder, as reached before the copy was made.
        quint64 diskDevice = 0;
        quint64 diskInode = 0;
        // The mounts below the disk that the copy does not show: the users' and root's own that
        // could not be put back.
        QList<UserMounts::Mount> leftOut;
    };

    // `disk` is a clean absolute path; `allowedUser`'s mounts may lie on the way (a request may
    // wait on its own caller's file systems).
    static Result make(const QByteArray &disk, const UserMounts &table,
                       std::optional<uid_t> allowedUser);
    // The disk's folder reached from "/", crossing only mounts of the table that no plain user
    // other than `allowedUser` made, or those named in `ownMounts`.
    static Reached reach(const QByteArray &disk, const UserMounts &table,
                         std::optional<uid_t> allowedUser, const QSet<int> &ownMounts = {});
};
