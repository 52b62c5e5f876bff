#pragma once

#include "platform/RegularFile.h"

#include <QString>

// Small system files of the scanned machine ("/etc/hosts"), read with every link resolved inside
// its root: an absolute link such as "/etc" -> "/private/etc" leads where it would on that
// machine, and no link leads out of it to this host's own files.
class MachineFile
{
public:
    static constexpr qint64 defaultCap = 16 * 1024 * 1024;

    // The file at a path of the scanned machine ("/etc/hosts").
    static RegularFile::Contents read(const QString &macPath, qint64 cap = defaultCap);
};
