/*
 * Reads and writes the command line's enciphered archive files. read stats the file, applies the
 * root-only ownership checks, reads at most storeCap bytes and deciphers them. write enciphers the
 * archive and replaces the file through the working-folder writer. Errors come back as short texts
 * for the caller's error line.
 */
#include "cmdline/EncipheredStore.h"

#include "base/RC4Encrypt.h"
#include "platform/RegularFile.h"
#include "platform/WorkingFolderFileWrite.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// 16 MiB: a larger file is refused rather than read.
constexpr qint64 storeCap = 16 * 1024 * 1024;
} // namespace

namespace EncipheredStore {

QString refusalForRoot(const QString &path)
{
    // A process that is not root skips every check.
    if (::geteuid() != 0)
        return {};
    struct stat status
    {
    };
    // lstat does not follow a link, so a symbolic link fails the regular-file test below.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (!S_ISREG(status.st_mode))
        return QStringLiteral("it is not a regular file");
    if (status.st_uid != 0)
        return QStringLiteral("it is not owned by root");
    // Example: mode 0664 with group 20 is refused, while the same mode with group 0 passes.
    if ((status.st_mode & S_IWOTH) || ((status.st_mode & S_IWGRP) && status.st_gid != 0))
        return QStringLiteral("other users can write it");
    return {};
}

ReadResult read(const QString &path)
{
    ReadResult result;
    struct stat status
    {
    };
    // Only a missing file counts as absent; any other lstat failure goes on with exists set, and
    // refusalForRoot then reports it for root.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 && errno == ENOENT)
        return result;
    result.exists = true;
    result.error = refusalForRoot(path);
    if (!result.error.isEmpty())
        return result;
    const RegularFile::Contents contents = RegularFile::read(path, storeCap);
    if (!contents.ok()) {
        result.error = contents.status == RegularFile::Status::TooLarge
            ? QStringLiteral("it is too large")
            : QStringLiteral("it cannot be read");
        return result;
    }
    const std::optional<QByteArray> archive
        = RC4Encrypt::decryptDataWithKey(contents.data, RC4Encrypt::mainKey());
    // An archive that deciphers to nothing is refused like one that cannot be deciphered.
    if (!archive || archive->isEmpty()) {
        result.error = QStringLiteral("it cannot be deciphered");
        return result;
    }
    result.archive = archive;
    return result;
}

QString write(const QString &path, const QByteArray &archive)
{
    const std::optional<QByteArray> enciphered
        = RC4Encrypt::encryptDataWithKey(archive, RC4Encrypt::mainKey());
    if (!enciphered)
        return QStringLiteral("the data could not be enciphered");
    // Tokens live here: readable by the owner only, whoever owned an earlier file.
    const SafeFileWrite::Options options = SafeFileWrite::Options::ownerOnly();
    QString error;
    if (!WorkingFolderFileWrite::replaceContents(path, *enciphered, options, &error))
        return error.isEmpty() ? QStringLiteral("the file could not be written") : error;
    return {};
}

} // namespace EncipheredStore
