/*
 * Raises this process's soft open-file limit to its hard limit, only once per process through
 * call_once. It then reports the soft limit in force, or 0 when getrlimit fails.
 */
#include "platform/HandleLimit.h"

#include <mutex>

rlim_t HandleLimit::raiseToHardLimit()
{
    static std::once_flag raised;
    std::call_once(raised, [] {
        struct rlimit limit
        {
        };
        // A failed setrlimit is ignored; the value read back below shows whichever limit actually
        // holds.
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    });
    struct rlimit now
    {
    };
    return ::getrlimit(RLIMIT_NOFILE, &now) == 0 ? now.rlim_cur : 0;
}
