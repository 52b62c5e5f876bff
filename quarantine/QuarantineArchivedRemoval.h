#pragma once

#include "quarantine/QuarantineZipArchive.h"

#include <QString>

// Removes of a quarantined item only what its archive holds, under the name it was archived by
// and as it was when it was read (change time included): an entry that appeared, was renamed,
// linked or rewritten since stays where it is, with the folders that lead to it.
// The walk follows no link and keeps no recursion, to any depth.
class QuarantineArchivedRemoval
{
public:
    enum class Outcome { Removed, ChangedAndKept, Failed };
    static Outcome remove(const QString &path, const QuarantineZipArchive::Taken &taken,
                          QString *error);
    // The same for the entry `name` of an open folder.
    static Outcome removeAt(int folderFd, const QByteArray &name,
                            const QuarantineZipArchive::Taken &taken, QString *error);
};
