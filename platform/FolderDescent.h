#pragma once

#include "platform/FileDescriptor.h"

#include <QByteArray>
#include <QList>

#include <functional>
#include <optional>
#include <vector>

// A walk down a tree of open folders without recursion: one handle and one listing per level on
// the way down, so depth is bounded only by open handles, and every entry is reached through the
// folder that holds it, never by a path walked again. Entries come depth first in name order.
class FolderDescent
{
public:
    struct Entry
    {
        int folder = -1; // the open folder that holds it
        QByteArray name;
        QByteArray path; // below the top: "a/b/name"
    };
    // A folder whose names are all taken, with the folder that holds it (-1 for the top).
    using Left = std::function<void(FileDescriptor folder, const QByteArray &path, int holder)>;

    // Goes down into the open folder found at `path` (empty for the top); false, with errno
    // set, when it cannot be listed.
    bool enter(FileDescriptor folder, const QByteArray &path);
    // The next entry, leaving (and handing to `left`) each folder whose names are all taken;
    // none once the top is left.
    std::optional<Entry> next(const Left &left = {});
    // Folders entered and not yet left.
    size_t depth() const { return m_levels.size(); }
    // The names listed in the folder entered last (and not yet left).
    qsizetype namesOfDeepest() const { return m_levels.empty() ? 0 : m_levels.back().names.size(); }

private:
    struct Level
    {
        FileDescriptor folder;
        QByteArray path;
        QList<QByteArray> names;
        qsizetype next = 0;
    };
    std::vector<Level> m_levels;
};
