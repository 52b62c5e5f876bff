#pragma once

#include "platform/FileDescriptor.h"

#include <QByteArray>
#include <QList>

#include <functional>
#include <optional>
#include <vector>

// A walk down a tree of open folders without recursion: one handle per level on the way down, so
// depth is bounded only by open handles, and every entry is reached through the folder that holds
// it, never by a path walked again. Entries come depth first, in name order (each level's whole
// listing is held, sorted) or in listing order (each level holds one small batch of the listing
// at a time: memory stays flat however many entries a folder has).
class FolderDescent
{
public:
    enum class Order {
        Names,
        Listing, // the order the file system lists them in, as the scan's deep listing
    };
    struct Entry
    {
        int folder = -1; // the open folder that holds it
        QByteArray name;
        QByteArray path; // below the top: "a/b/name"
    };
    // A folder whose names are all taken, with the folder that holds it (-1 for the top).
    using Left = std::function<void(FileDescriptor folder, const QByteArray &path, int holder)>;

    explicit FolderDescent(Order order = Order::Names)
        : m_order(order)
    {
    }

    // Goes down into the open folder found at `path` (empty for the top); false, with errno
    // set, when it cannot be listed. In listing order the entries' folder handle is one the
    // descent opened on the same folder, in place of this one.
    bool enter(FileDescriptor folder, const QByteArray &path);
    // The next entry, leaving (and handing to `left`) each folder whose names are all taken;
    // none once the top is left, or when a folder could not be read further (failed()).
    std::optional<Entry> next(const Left &left = {});
    // The listing of a folder failed part-way (listing order only): errno is set, and the
    // folder's path is failedPath().
    bool failed() const { return m_failed; }
    QByteArray failedPath() const { return m_failedPath; }
    // Folders entered and not yet left.
    size_t depth() const { return m_levels.size(); }
    // The names listed in the folder entered last (and not yet left); in listing order only
    // those of the batch read so far.
    qsizetype namesOfDeepest() const { return m_levels.empty() ? 0 : m_levels.back().names.size(); }

private:
    struct Level
    {
        FileDescriptor folder;
        QByteArray path;
        QList<QByteArray> names;
        qsizetype next = 0;
        bool listed = false; // every name of the folder has been read
    };
    bool readBatch(Level &level);

    Order m_order;
    std::vector<Level> m_levels;
    bool m_failed = false;
    QByteArray m_failedPath;
};
