#include "base/FileMD5Hash.h"

#include "base/FileManagerExtensions.h"
#include "base/SystemLogger.h"
#include "base/Utility.h"
#include "platform/RegularFile.h"

#include <QCryptographicHash>

namespace {
// Read piece by piece: memory stays flat however large the file.
constexpr qsizetype chunkSize = 4096;
} // namespace

std::optional<QString> FileMD5Hash::fileMD5(const QString &path)
{
    // Only regular files: a pipe or device would never end.
    const RegularFile::Opened file = RegularFile::openWithoutLink(path);
    if (!file.ok())
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Md5);
    const RegularFile::Status read = RegularFile::readChunks(
        file, chunkSize, [&hash](QByteArrayView piece) { hash.addData(piece); });
    if (read != RegularFile::Status::Ok)
        return std::nullopt;
    return QString::fromLatin1(hash.result().toHex());
}

std::optional<QString> FileMD5Hash::md5HashForItemAtPath(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    if (!Utility::folderExists(path))
        return fileMD5(path);

    QByteArray concatenated;
    for (const QString &entry : FileManagerExtensions::enumerateFilesAtPath(path, true)) {
        if (Utility::folderExists(entry))
            continue;
        if (const std::optional<QString> hash = fileMD5(entry))
            concatenated += hash->toLatin1();
        else
            SystemLogger::instance().warn("Cannot hash %s; left out of the folder's MD5",
                                          qUtf8Printable(entry));
    }
    return QString::fromLatin1(
        QCryptographicHash::hash(concatenated, QCryptographicHash::Md5).toHex());
}
