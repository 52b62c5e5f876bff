#pragma once

#include "platform/FileDescriptor.h"

#include <QString>

#include <functional>

// The kernel's mount table read as it comes, a chunk at a time: a user chooses how long its
// lines are, so nothing here keeps a line; each reader keeps what it needs of it.
class MountTableStream
{
public:
    using Feed = std::function<void(const char *bytes, qsizetype size)>;

    // The calling thread's own table (a thread in a view of its own sees other mounts than the
    // process); invalid, with why in *error, when it cannot be opened.
    static FileDescriptor openThreadTable(QString *error);
    // Reads fd to its end, handing each chunk to feed. Empty when the whole table was read; else
    // why not (a read failed, or more than maxBytes came): part of a table is no table.
    static QString read(int fd, qint64 maxBytes, const Feed &feed);
};
