#pragma once

#include <QString>

// What archiving an item would read, measured from the file system's sizes before any of its
// bytes are read: the sizes of its regular files summed (a file with several hard links in the
// item counts once), no link followed. Reading, not the archive, is what takes time: a sparse or
// all-zero file compresses to almost nothing yet is read byte by byte (to hash it and to zip it).
class QuarantineItemSize
{
public:
    // Ordinary data fills the archive limit long before this; only near-empty data (zeros,
    // sparse files) could compress past it, and reading is what this bounds: about a minute.
    static constexpr qint64 defaultFileDataLimit = qint64(4) << 30;
    // Archiving keeps about 150 bytes an entry and its name (below the item) in memory until
    // the archive is finished: these bound it to about 80 MiB of the process's 100.
    static constexpr qint64 defaultEntryLimit = 500000;
    static constexpr qint64 defaultNameLimit = qint64(32) << 20;

    static qint64 fileDataLimit();
    // Only ever lowered (tests).
    static void setFileDataLimit(qint64 bytes);
    static qint64 entryLimit();
    // Only ever lowered (tests).
    static void setEntryLimit(qint64 entries);
    static qint64 nameLimit();
    // Only ever lowered (tests).
    static void setNameLimit(qint64 bytes);

    // Why the item may not be archived ("" when it may): its files hold more than the limit, it
    // holds more entries (or longer names together) than the quarantine keeps, or a part of it
    // could not be examined. The
    // walk (without recursion, to any depth) stops at the first of these.
    static QString refusal(const QString &path);
    // Why an item that was measured could not be read within the limit: it grew meanwhile.
    static QString grewText();
};
