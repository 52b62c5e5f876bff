#pragma once

#include "platform/RegularFile.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

class MD5Digest;

// MD5 fingerprints as 32 lower-case hex digits. A folder's fingerprint is the MD5 of the
// concatenated fingerprints of the files below it, in listing order (links are not followed).
class FileMD5Hash
{
public:
    // Bytes read at a time: few reads for a long file, little memory per reader.
    static constexpr qsizetype chunkSize = 128 * 1024;

    // None when the path is not a folder and is not a readable regular file.
    static std::optional<QString> md5HashForItemAtPath(const QString &path);
    // The same reading at most `budget` bytes of file data (and a piece): none, with *overBudget
    // set, once the files hold more, as a file growing while it is read may. Below zero: no
    // budget.
    static std::optional<QString> md5HashForItemAtPath(const QString &path, qint64 budget,
                                                       bool *overBudget);
    // The file's whole contents, whatever their size, read in pieces; none for a link (never
    // followed), anything that is no regular file, or a file that cannot be read.
    static std::optional<QString> fileMD5(const QString &path);
    // The same for a file the caller opened, read through the caller's digest and buffer (whose
    // size is the piece length), which serve file after file.
    static std::optional<QString> openedFileMD5(const RegularFile::Opened &file, MD5Digest &digest,
                                                QByteArray &buffer);
    // The same, asking `goOn` before each piece: none once it answers false (*stopped is then
    // set).
    static std::optional<QString> openedFileMD5(const RegularFile::Opened &file, MD5Digest &digest,
                                                QByteArray &buffer,
                                                const std::function<bool()> &goOn, bool *stopped);

private:
    static std::optional<QString> fileMD5(const QString &path, MD5Digest &digest,
                                          QByteArray &buffer, qint64 *budget);
    static std::optional<QString> budgetedMD5(const RegularFile::Opened &file, MD5Digest &digest,
                                              QByteArray &buffer, qint64 *budget);
};
