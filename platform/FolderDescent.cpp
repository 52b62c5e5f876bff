#include "platform/FolderDescent.h"

#include "platform/FolderHandle.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
// Bytes of the listing read at a time in listing order: a few dozen names, per level.
constexpr size_t batchBytes = 4096;
} // namespace

bool FolderDescent::enter(FileDescriptor folder, const QByteArray &path)
{
    if (m_order == Order::Listing) {
        // Read through a handle of its own, opened for reading (the one given may be a path
        // handle), in place of the one given: one handle a level still.
        FileDescriptor listing(::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!listing.valid())
            return false;
        Level level {std::move(listing), path, {}, 0, false};
        if (!readBatch(level))
            return false;
        m_levels.push_back(std::move(level));
        return true;
    }
    std::optional<QList<QByteArray>> names = FolderHandle::entryNames(folder.get());
    if (!names)
        return false;
    std::sort(names->begin(), names->end());
    m_levels.push_back({std::move(folder), path, std::move(*names), 0, true});
    return true;
}

// The next names of the folder's listing, in place of those taken; at its end, none and listed.
bool FolderDescent::readBatch(Level &level)
{
    alignas(dirent64) char buffer[batchBytes];
    level.names.clear();
    level.next = 0;
    while (level.names.isEmpty()) {
        const long got = ::syscall(SYS_getdents64, level.folder.get(), buffer, sizeof buffer);
        if (got < 0)
            return false;
        if (got == 0) {
            level.listed = true;
            return true;
        }
        for (long at = 0; at < got;) {
            const auto *item = reinterpret_cast<const dirent64 *>(buffer + at);
            at += item->d_reclen;
            const QByteArray name(item->d_name);
            if (name != "." && name != "..")
                level.names.append(name);
        }
    }
    return true;
}

std::optional<FolderDescent::Entry> FolderDescent::next(const Left &left)
{
    while (!m_levels.empty() && !m_failed) {
        Level &level = m_levels.back();
        if (level.next >= level.names.size() && !level.listed && !readBatch(level)) {
            const int error = errno;
            m_failed = true;
            m_failedPath = level.path;
            errno = error;
            return std::nullopt;
        }
        if (level.next < level.names.size()) {
            const QByteArray &name = level.names.at(level.next++);
            return Entry {level.folder.get(), name,
                          level.path.isEmpty() ? name : level.path + '/' + name};
        }
        Level done = std::move(level);
        m_levels.pop_back();
        if (left)
            left(std::move(done.folder), done.path,
                 m_levels.empty() ? -1 : m_levels.back().folder.get());
    }
    return std::nullopt;
}
