#include "base/FileMD5Hash.h"

#include "base/FileManagerExtensions.h"
#include "base/MD5Digest.h"
#include "base/SystemLogger.h"
#include "base/Utility.h"

#include <QCryptographicHash>

std::optional<QString> FileMD5Hash::fileMD5(const QString &path)
{
    MD5Digest digest;
    QByteArray buffer(chunkSize, Qt::Uninitialized);
    return fileMD5(path, digest, buffer);
}

std::optional<QString> FileMD5Hash::fileMD5(const QString &path, MD5Digest &digest,
                                            QByteArray &buffer)
{
    // Only regular files: a pipe or device would never end.
    const RegularFile::Opened file = RegularFile::openWithoutLink(path);
    if (!file.ok())
        return std::nullopt;
    return openedFileMD5(file, digest, buffer);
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
    if (stopped)
        *stopped = read == RegularFile::Status::Stopped;
    if (read != RegularFile::Status::Ok)
        return std::nullopt;
    return hash;
}

std::optional<QString> FileMD5Hash::md5HashForItemAtPath(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    if (!Utility::folderExists(path))
        return fileMD5(path);

    MD5Digest digest;
    QByteArray buffer(chunkSize, Qt::Uninitialized);
    QByteArray concatenated;
    for (const QString &entry : FileManagerExtensions::enumerateFilesAtPath(path, true)) {
        if (Utility::folderExists(entry))
            continue;
        if (const std::optional<QString> hash = fileMD5(entry, digest, buffer))
            concatenated += hash->toLatin1();
        else
            SystemLogger::instance().warn("Cannot hash %s; left out of the folder's MD5",
                                          qUtf8Printable(entry));
    }
    return QString::fromLatin1(
        QCryptographicHash::hash(concatenated, QCryptographicHash::Md5).toHex());
}
