#include "QuarantineTrust.h"

#include "base/FolderPaths.h"
#include "platform/FolderChain.h"
#include "platform/RegularFile.h"
#include "quarantine/QuarantineConsole.h"
#include "quarantine/QuarantineFiles.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

using namespace QuarantineConsole;
using QuarantineFiles::errnoText;

namespace QuarantineTrust {

namespace {

// Archives of earlier versions are read whole: they stopped at 256 MiB (the last ones) or at
// what the cipher takes in one piece (2 GiB), each plus its seal. Today's are read in place.
constexpr qint64 archiveReadCap = (qint64(1) << 31) + (qint64(1) << 20);

} // namespace

QString untrustedReason(const struct stat &info)
{
    if (::geteuid() != 0)
        return {};
    if (info.st_uid != 0)
        return QStringLiteral("not owned by root");
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("writable by other users");
    return {};
}

QString untrustedArchive(const QString &path)
{
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("a symbolic link");
    return untrustedReason(info);
}

FileDescriptor openArchive(const QString &path, QString *error)
{
    QString refusedLink;
    const FileDescriptor folder = RegularFile::openFolderOf(path, &refusedLink);
    FileDescriptor fd(folder.valid() ? ::openat(
                          folder.get(), QFile::encodeName(QFileInfo(path).fileName()).constData(),
                          O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)
                                     : -1);
    struct stat info
    {
    };
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0) {
        if (error)
            *error = !refusedLink.isEmpty() ? refusedLink
                : errno == ENOENT           ? QStringLiteral("missing")
                : errno == ELOOP            ? QStringLiteral("a symbolic link")
                                 : QStringLiteral("unreadable: %1").arg(errnoText(errno));
        return FileDescriptor();
    }
    if (const QString why = untrustedReason(info); !why.isEmpty()) {
        if (error)
            *error = why;
        warnLog(QStringLiteral("Quarantine file %1 refused: %2").arg(path, why));
        return FileDescriptor();
    }
    return fd;
}

std::optional<QByteArray> readOpenedArchive(int fd, const QString &path, QString *error)
{
    const RegularFile::Contents contents = RegularFile::readOpened(fd, path, archiveReadCap);
    if (contents.ok())
        return contents.data;
    if (error) {
        switch (contents.status) {
        case RegularFile::Status::NotRegular:
            *error = QStringLiteral("not a regular file");
            break;
        case RegularFile::Status::TooLarge:
            *error = QStringLiteral("too large");
            break;
        default:
            *error = QStringLiteral("unreadable");
        }
    }
    return std::nullopt;
}

std::optional<QByteArray> readArchive(const QString &path, QString *error)
{
    const FileDescriptor fd = openArchive(path, error);
    if (!fd.valid())
        return std::nullopt;
    return readOpenedArchive(fd.get(), path, error);
}

FileDescriptor openQuarantineFolder(const QString &folder)
{
    QString absolute = QFileInfo(folder).absoluteFilePath();
    while (absolute.size() > 1 && absolute.endsWith(QLatin1Char('/')))
        absolute.chop(1);
    const qsizetype slash = absolute.lastIndexOf(QLatin1Char('/'));
    const QString name = absolute.mid(slash + 1);
    FileDescriptor fd;
    if (!name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")) {
        const FileDescriptor parent(
            FolderChain::open(absolute.left(std::max<qsizetype>(slash, 1)), true));
        if (!parent.valid())
            return fd;
        const QByteArray encoded = QFile::encodeName(name);
        if (::mkdirat(parent.get(), encoded.constData(), 0700) != 0 && errno != EEXIST)
            return fd;
        fd.reset(::openat(parent.get(), encoded.constData(),
                          O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    } else {
        fd.reset(FolderChain::open(absolute, true));
    }
    if (!fd.valid() || ::geteuid() != 0 || FolderPaths::isInUserFolder(absolute))
        return fd;
    FileDescriptor opened(::openat(fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (opened.valid() && (::fchown(opened.get(), 0, 0) != 0 || ::fchmod(opened.get(), 0700) != 0))
        debugLog(QStringLiteral("Could not close the quarantine folder %1 to others: %2")
                     .arg(absolute, errnoText(errno)));
    return fd;
}

void giveToRoot(int folderFd, const QString &name)
{
    if (::fchownat(folderFd, QFile::encodeName(name).constData(), 0, 0, AT_SYMLINK_NOFOLLOW) != 0
        && errno != ENOENT)
        debugLog(QStringLiteral("Could not give %1 to root: %2").arg(name, errnoText(errno)));
}

} // namespace QuarantineTrust
