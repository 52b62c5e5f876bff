/*
 * Replaces getpwuid, opendir and fdopendir for the whole test program: each one adds to its
 * counter in LibcCalls and then calls the C library's own function. That function is found with
 * dlsym(RTLD_NEXT) once, on the first call, and kept in a function-local static.
 */
#include "LibcCalls.h"

#include <dirent.h>
#include <dlfcn.h>
#include <pwd.h>

std::atomic<long> LibcCalls::getpwuidCalls {0};
std::atomic<long> LibcCalls::opendirCalls {0};

namespace {
template<typename Function> Function next(const char *name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}
} // namespace

extern "C" passwd *getpwuid(uid_t uid)
{
    static const auto real = next<passwd *(*)(uid_t)>("getpwuid");
    ++LibcCalls::getpwuidCalls;
    return real(uid);
}

extern "C" DIR *opendir(const char *name)
{
    static const auto real = next<DIR *(*)(const char *)>("opendir");
    ++LibcCalls::opendirCalls;
    return real(name);
}

extern "C" DIR *fdopendir(int fd)
{
    static const auto real = next<DIR *(*)(int)>("fdopendir");
    ++LibcCalls::opendirCalls;
    return real(fd);
}
