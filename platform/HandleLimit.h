#pragma once

#include <sys/resource.h>

// The open-file limit of this process. Walks that hold one handle per folder level (archiving,
// removing, unpacking an item) reach as deep as it allows.
class HandleLimit
{
public:
    // Raises the soft limit to the hard one (once; later calls only answer) and gives the limit
    // now in force.
    static rlim_t raiseToHardLimit();
};
