#pragma once

#include <QByteArray>
#include <QString>

// Replaces a file's contents without following a symbolic link anywhere on its path: the folder
// chain is opened from "/" with O_NOFOLLOW, the new contents go into a temporary file created in
// that folder handle, and a rename inside the same handle puts it in place, so readers see the
// old or the new file. An existing file keeps its mode and owner; a link at the file's place is
// refused, never written through or replaced.
class SafeFileWrite
{
public:
    struct Options
    {
        unsigned mode = 0644; // of a new file, or of every file when keepExisting is false
        bool keepExisting = true; // an existing file keeps its mode and owner
    };

    static bool replaceContents(const QString &path, const QByteArray &data,
                                QString *error = nullptr);
    static bool replaceContents(const QString &path, const QByteArray &data, const Options &options,
                                QString *error = nullptr);
};
