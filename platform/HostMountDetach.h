#pragma once

#include "platform/UserMounts.h"

#include <QString>

// Detaches a user's mount from the mount namespace of the process's main thread (the host's,
// for a thread that took a view of its own), where the thread's own detach cannot reach: the
// thread enters that namespace for the time it takes and returns to its own. The mount is
// reached from "/" one name at a time, no link followed, never through another user's mount, and
// must be the very mount the table names (its id); the detach goes through that handle, so
// nothing inside her file system is looked up.
class HostMountDetach
{
public:
    // Empty on success (or when the mount is gone already), else why not.
    static QString detach(const UserMounts::Mount &mount);
};
