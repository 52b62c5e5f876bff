#pragma once

#include <QString>
#include <QVariantMap>

// The platform attribute dictionary of a file system entry, as the quarantine records it before
// archiving and gives it back on restore: "NSFileType", "NSFileSize", "NSFileModificationDate",
// "NSFileOwnerAccountName", "NSFileGroupOwnerAccountName", "NSFileOwnerAccountID",
// "NSFileGroupOwnerAccountID", "NSFilePosixPermissions", "NSFileImmutable",
// "NSFileReferenceCount". Links are never followed.
class QuarantineFileAttributes
{
public:
    // Empty when the entry cannot be read.
    static QVariantMap attributesOfItemAtPath(const QString &path, QString *error = nullptr);
    // Owner, group, permissions, modification date and the immutable flag, each when present,
    // set through a handle: with no name, fd is the entry itself; with a name, the entry is a
    // link of that name in the folder fd, never followed (its owner and time only). False (with
    // the reason) when one of them could not be set; the others are still set.
    static bool setAttributes(const QVariantMap &attributes, int fd, const char *name,
                              QString *error = nullptr);
};
