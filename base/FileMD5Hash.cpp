/*
 * Computes MD5 fingerprints of files and folders, reading regular files in chunkSize pieces
 * through RegularFile and a reusable MD5Digest. The public calls build a digest and a buffer and
 * pass them down. The private helpers take the digest's hex when reading ends, which readies the
 * digest for the next file. For a folder, its files are listed without following links, each
 * device and inode is hashed once, and the MD5 of the concatenated hex strings is returned. An
 * optional byte budget abandons the whole hash once it is exceeded.
 */
#include "base/FileMD5Hash.h"

#include "base/FileManagerExtensions.h"
#include "base/MD5Digest.h"
#include "base/SystemLogger.h"
#include "base/Utility.h"

#include <QCryptographicHash>
#include <QHash>

std::optional<QString> FileMD5Hash::fileMD5(const QString &path)
{
    MD5Digest digest;
    QByteArray buffer(chunkSize, Qt::Uninitialized);
    // A null budget means no byte limit.
    return fileMD5(path, digest, buffer, nullptr);
}

std::optional<QString> FileMD5Hash::fileMD5(const QString &path, MD5Digest &digest,
                                            QByteArray &buffer, qint64 *budget)
{
    // Only regular files: a pipe or device would never end.
    const RegularFile::Opened file = RegularFile::openWithoutLink(path);
    if (!file.ok())
        return std::nullopt;
    return budgetedMD5(file, digest, buffer, budget);
}

// A budget below zero afterwards: the file held more than it allowed (read no further).
std::optional<QString> FileMD5Hash::budgetedMD5(const RegularFile::Opened &file, MD5Digest &digest,
                                                QByteArray &buffer, qint64 *budget)
{
    // With no budget, the plain reader runs with no stop test.
    if (!budget)
        return openedFileMD5(file, digest, buffer);
    // The stop test is asked before each piece, so reading halts once the budget goes below zero.
    // For example, with a budget of 200000 and 131072-byte pieces, the budget is 68928 after one
    // piece and -62144 after two, and then reading stops.
    const RegularFile::Status read = RegularFile::readChunks(
        file, buffer,
        [&digest, budget](QByteArrayView piece) {
            digest.add(piece);
            *budget -= piece.size();
        },
        [budget] { return *budget >= 0; });
    const std::optional<QString> hash = digest.hex();
    if (read != RegularFile::Status::Ok)
        return std::nullopt;
    return hash;
}

std::optional<QString> FileMD5Hash::openedFileMD5(const RegularFile::Opened &file,
                                                  MD5Digest &digest, QByteArray &buffer)
{
    return openedFileMD5(file, digest, buffer, nullptr, nullptr);
}

std::optional<QString> FileMD5Hash::openedFileMD5(const RegularFile::Opened &file,
                                                  MD5Digest &digest, QByteArray &buffer,
                                                  const std::function<bool()> &goOn, bool *stopped)
{
    // Piece by piece: memory stays flat however large the file.
    const RegularFile::Status read = RegularFile::readChunks(
        file, buffer, [&digest](QByteArrayView piece) { digest.add(piece); }, goOn);
    // Ended either way, so the digest starts empty for the next file.
    const std::optional<QString> hash = digest.hex();
    // Tells a stop asked for by goOn apart from a read failure; both return none.
    if (stopped)
        *stopped = read == RegularFile::Status::Stopped;
    if (read != RegularFile::Status::Ok)
        return std::nullopt;
    return hash;
}

std::optional<QString> FileMD5Hash::md5HashForItemAtPath(const QString &path)
{
    return md5HashForItemAtPath(path, -1, nullptr);
}

std::optional<QString> FileMD5Hash::md5HashForItemAtPath(const QString &path, qint64 budget,
                                                         bool *overBudget)
{
    if (overBudget)
        *overBudget = false;
    // No budget (below zero): the files are read whatever they hold.
    qint64 *left = budget >= 0 ? &budget : nullptr;
    MD5Digest digest;
    QByteArray buffer(chunkSize, Qt::Uninitialized);
    // Reports an overrun both through its result and through *overBudget. It is checked after each
    // file, so a folder hash stops at the first file that goes over.
    const auto spent = [&] {
        if (left && *left < 0 && overBudget)
            *overBudget = true;
        return left && *left < 0;
    };
    if (path.isEmpty())
        return std::nullopt;
    // Anything that is not a folder, including a missing path, is hashed as a single file; fileMD5
    // then gives none for it.
    if (!Utility::folderExists(path)) {
        std::optional<QString> hash = fileMD5(path, digest, buffer, left);
        return spent() ? std::nullopt : hash;
    }

    QByteArray concatenated;
    // A file with several hard links in the folder is read once (device, inode).
    QHash<std::pair<quint64, quint64>, QString> linkedHashes;
    for (const QString &entry : FileManagerExtensions::enumerateFilesAtPath(path, true)) {
        if (Utility::folderExists(entry))
            continue;
        const RegularFile::Opened file = RegularFile::openWithoutLink(entry);
        // The key is built even when opening failed, but it is used only when linked is true, and
        // that needs file.ok().
        const auto key = std::make_pair(quint64(file.info.st_dev), quint64(file.info.st_ino));
        const bool linked = file.ok() && file.info.st_nlink > 1;
        std::optional<QString> hash;
        // A hard link already hashed reuses the stored hex, so it is neither read nor charged
        // against the budget again.
        if (linked && linkedHashes.contains(key))
            hash = linkedHashes.value(key);
        else if (file.ok())
            hash = budgetedMD5(file, digest, buffer, left);
        if (spent())
            return std::nullopt;
        if (hash && linked)
            linkedHashes.insert(key, *hash);
        // A file that cannot be hashed is logged and left out, so the fingerprint covers only
        // readable files. An empty folder gives the MD5 of empty input.
        if (hash)
            concatenated += hash->toLatin1();
        else
            SystemLogger::instance().warnOfScannedItem(
                "folder hash", "Cannot hash %s; left out of the folder's MD5",
                qUtf8Printable(entry));
    }
    // The outer hash is taken over the 32-character hex strings rather than the raw digests. Those
    // strings are ASCII, so toLatin1 loses nothing.
    return QString::fromLatin1(
        QCryptographicHash::hash(concatenated, QCryptographicHash::Md5).toHex());
}
