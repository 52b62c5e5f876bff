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
};
