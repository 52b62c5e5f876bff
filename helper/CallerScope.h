#pragma once

#include "platform/ThreadMountView.h"

#include <QString>

#include <memory>
#include <sys/types.h>

class Logger;

// What a request's thread takes on for its caller before it reads anything: a view of the mounts
// without other users' file systems, and the caller's own log.
class CallerScope
{
public:
    // A view without other users' mounts for this thread. One that is not sure is said: the
    // request fails rather than go on in a view that may hold a user's file system or have lost
    // the disk. A thread that serves later requests returns from it when it goes; a process that
    // serves one keeps it for good.
    static std::unique_ptr<ThreadMountView>
    viewWithoutOthersMounts(uid_t caller,
                            ThreadMountView::Lifetime lifetime
                            = ThreadMountView::Lifetime::UntilDestroyed);
    // The caller's own log, opened with the caller's rights by the request's own thread; a null
    // path writes nothing.
    static std::shared_ptr<Logger> callersLog(const QString &path, uid_t uid);
};
