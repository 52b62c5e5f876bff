#pragma once

#include <QString>

#include <optional>

// MD5 fingerprints as 32 lower-case hex digits. A folder's fingerprint is the MD5 of the
// concatenated fingerprints of the files below it, in listing order (links are not followed).
class FileMD5Hash
{
public:
    // None when the path is not a folder and is not a readable regular file.
    static std::optional<QString> md5HashForItemAtPath(const QString &path);
    // The file's whole contents, whatever their size, read in pieces; none for a link (never
    // followed), anything that is no regular file, or a file that cannot be read.
    static std::optional<QString> fileMD5(const QString &path);
};
