#pragma once

#include "platform/FileDescriptor.h"

#include <QByteArray>
#include <QString>

// The folder that holds the entry a path names, opened one name at a time. A link on the way is
// followed only where FolderChain follows one. An absolute path is walked from "/", a relative one
// from the working folder itself, never from its name: a working folder too deep to be named still
// works, and nothing meant for it lands at "/".
class EntryFolder
{
public:
    // Invalid, with errno set, when a folder on the way is a link that is not followed (ELOOP),
    // is not a folder (ENOTDIR), is missing (ENOENT, unless create makes it with mode 0755) or
    // cannot be opened; why (when given) then names a refused link.
    static FileDescriptor open(const QString &path, bool create = false, QString *why = nullptr);
    // The entry's own name; empty when the path names a folder ("", "logs/", "..").
    static QByteArray name(const QString &path);
    // Why open() failed with `error`, for an error line about the folder of `path`.
    static QString failure(const QString &path, int error);
};
