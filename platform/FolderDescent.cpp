#include "platform/FolderDescent.h"

#include "platform/FolderHandle.h"

#include <algorithm>

bool FolderDescent::enter(FileDescriptor folder, const QByteArray &path)
{
    std::optional<QList<QByteArray>> names = FolderHandle::entryNames(folder.get());
    if (!names)
        return false;
    std::sort(names->begin(), names->end());
    m_levels.push_back({std::move(folder), path, std::move(*names), 0});
    return true;
}

std::optional<FolderDescent::Entry> FolderDescent::next(const Left &left)
{
    while (!m_levels.empty()) {
        Level &level = m_levels.back();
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
