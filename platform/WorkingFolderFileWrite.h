#pragma once

#include "platform/SafeFileWrite.h"

// SafeFileWrite for a path that may be relative: a relative one is written in the folder opened
// from the working folder itself (EntryFolder), so a working folder too deep to be named still
// gets its file, and nothing meant for it is written at "/". An absolute path goes to
// SafeFileWrite as it stands.
class WorkingFolderFileWrite
{
public:
    static bool replaceContents(const QString &path, const QByteArray &data,
                                const SafeFileWrite::Options &options, QString *error = nullptr);
    // The file `name` of the working folder: its absolute path, or the bare name when the
    // working folder cannot be named (deeper than the system's path limit, or removed).
    static QString inWorkingFolder(const QString &name);
};
