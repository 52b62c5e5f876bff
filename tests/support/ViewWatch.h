#pragma once

#include <QByteArray>

#include <sys/types.h>

// A user who watches root's programs start: she finds one and tells when it has taken a mount
// view of its own, to act then. Reads /proc only; the caller polls.
class ViewWatch
{
public:
    // A child of this process whose command line holds `argument` as one word; -1 when none runs.
    static pid_t runningChild(const QByteArray &argument);
    // Whether the process's main thread is in a mount namespace other than the calling thread's.
    static bool inAViewOfItsOwn(pid_t pid);
};
