#include "QuarantineChangeClock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace {

// The coarse clock is the one file systems stamp change times from.
timespec coarseNow()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

bool later(const timespec &a, const timespec &b)
{
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

// A change time of whole seconds comes from a file system that keeps no finer one: its next
// change shows only in a later second.
bool passed(const timespec &changed)
{
    const timespec now = coarseNow();
    return changed.tv_nsec == 0 ? now.tv_sec > changed.tv_sec : later(now, changed);
}

bool sameIdentity(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size
        && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec
        && a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

} // namespace

bool QuarantineChangeClock::settle(int fd, struct stat *info)
{
    // A change time well ahead of the clock means the clock was set back: waiting would not
    // help, and the time still changes with the next rewrite.
    const timespec ahead {coarseNow().tv_sec + 2, 0};
    if (later(info->st_ctim, ahead))
        return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (;;) {
        while (!passed(info->st_ctim)) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        struct stat again
        {
        };
        if (::fstat(fd, &again) != 0)
            return false;
        if (sameIdentity(again, *info))
            return true;
        // Changed before any of it was read: that is the file archived.
        *info = again;
    }
}
