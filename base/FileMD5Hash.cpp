#include "base/FileMD5Hash.h"

#include "base/FileManagerExtensions.h"
#include "base/SystemLogger.h"
#include "base/Utility.h"

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr qint64 chunkSize = 4096;

std::optional<QString> fileHash(const QString &path)
{
    // Only regular files: a pipe or device would never end.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QFile file;
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)
        || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    QCryptographicHash hash(QCryptographicHash::Md5);
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(chunkSize);
        if (chunk.isEmpty() && file.error() != QFileDevice::NoError)
            return std::nullopt;
        if (chunk.isEmpty())
            break;
        hash.addData(chunk);
    }
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

std::optional<QString> FileMD5Hash::md5HashForItemAtPath(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    if (!Utility::folderExists(path))
        return fileHash(path);

    QByteArray concatenated;
    for (const QString &entry : FileManagerExtensions::enumerateFilesAtPath(path, true)) {
        if (Utility::folderExists(entry))
            continue;
        if (const std::optional<QString> hash = fileHash(entry))
            concatenated += hash->toLatin1();
        else
            SystemLogger::instance().warn("Cannot hash %s; left out of the folder's MD5",
                                          qUtf8Printable(entry));
    }
    return QString::fromLatin1(
        QCryptographicHash::hash(concatenated, QCryptographicHash::Md5).toHex());
}
