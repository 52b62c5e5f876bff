/*
 * Opens folders below an open base folder without following links, preferring one openat2 call
 * confined beneath the base and falling back to one openat per name where that call is missing or
 * refused. openInMachine() opens a path under MachineRoot::root() through a handle on that root,
 * and any other path with a plain open. entryNames() lists a folder's names through a read handle
 * of its own.
 */
#include "platform/FolderHandle.h"

#include "platform/MachineRoot.h"

#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
// O_NOFOLLOW makes each step of the fallback fail on a link instead of following it.
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One component at a time where the kernel has no openat2 (before 5.6) or a filter refuses it.
FileDescriptor openComponents(int base, const QByteArray &relative)
{
    // A duplicate, so resetting current at each step never closes the caller's base.
    FileDescriptor current(::fcntl(base, F_DUPFD_CLOEXEC, 0));
    for (const QByteArray &part : relative.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        // No ".." is taken, so the fallback never climbs above the base.
        if (part == "..") {
            errno = EINVAL;
            return FileDescriptor();
        }
        // Once an openat has failed, the invalid handle is returned with that call's errno.
        if (!current.valid())
            return current;
        current.reset(::openat(current.get(), part.constData(), folderFlags));
    }
    return current;
}
} // namespace

FileDescriptor FolderHandle::openBelow(int base, const QByteArray &relative)
{
    open_how how {};
    how.flags = folderFlags;
    // RESOLVE_BENEATH refuses a lookup that would leave base; RESOLVE_NO_SYMLINKS refuses a link
    // anywhere on the way.
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
    // An empty relative path opens the base folder itself.
    const QByteArray path = relative.isEmpty() ? QByteArray(".") : relative;
    const long fd = ::syscall(SYS_openat2, base, path.constData(), &how, sizeof how);
    if (fd >= 0)
        return FileDescriptor(int(fd));
    // ENOSYS comes from a kernel without openat2 and EPERM from a filter refusing it; any other
    // error is the lookup's own and is returned.
    if (errno != ENOSYS && errno != EPERM)
        return FileDescriptor();
    return openComponents(base, path);
}

FileDescriptor FolderHandle::openInMachine(const QByteArray &path)
{
    FileDescriptor root;
    return openInMachine(path, root);
}

FileDescriptor FolderHandle::openInMachine(const QByteArray &path, FileDescriptor &root)
{
    const QByteArray rootPath = QFile::encodeName(MachineRoot::root());
    // A '/' must follow the root's name, so with root "/mnt/r" the path "/mnt/rx" is not below it,
    // nor is "/mnt/r" itself; an empty root puts every absolute path below "/".
    const bool below = path.startsWith(rootPath) && path.size() > rootPath.size()
        && path.at(rootPath.size()) == '/';
    if (!below)
        return FileDescriptor(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Opened once and kept in the caller's handle, so later calls with the same handle reuse it.
    if (!root.valid()) {
        root.reset(::open(rootPath.isEmpty() ? "/" : rootPath.constData(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (!root.valid())
        return FileDescriptor();
    return openBelow(root.get(), path.mid(rootPath.size() + 1));
}

std::optional<QList<QByteArray>> FolderHandle::entryNames(int folder)
{
    // A fresh read handle, since the one given may be an O_PATH handle fdopendir cannot read, and
    // closedir then closes this one, not the caller's.
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
        // errno is saved before close() can change it.
        const int error = errno;
        if (listing >= 0)
            ::close(listing);
        errno = error;
        return std::nullopt;
    }
    QList<QByteArray> names;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    ::closedir(dir);
    return names;
}
