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
using QuarantineFiles::joinPath;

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
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("a symbolic link");
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("not a regular file");
    if (info.st_uid != 0)
        return QStringLiteral("not owned by root");
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("writable by other users");
    // A second name could be anyone's file, linked in by whoever may write the folder.
    if (info.st_nlink != 1)
        return QStringLiteral("linked under %1 names").arg(info.st_nlink);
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

RegularFile::Opened openTrusted(int folder, const QString &path, QString *error)
{
    const QByteArray name = QFile::encodeName(QFileInfo(path).fileName());
    struct stat entry
    {
    };
    RegularFile::Opened refused;
    QString why;
    if (::fstatat(folder, name.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
        why = errno == ENOENT ? QStringLiteral("missing")
                              : QStringLiteral("unreadable: %1").arg(errnoText(errno));
    else if (S_ISLNK(entry.st_mode))
        why = QStringLiteral("a symbolic link");
    else if (!S_ISREG(entry.st_mode))
        why = QStringLiteral("not a regular file");
    if (why.isEmpty()) {
        // Only the entry checked above is opened, and the checks are made again on its handle.
        RegularFile::Opened opened = RegularFile::openAt(folder, name, path);
        if (!opened.ok())
            why = opened.status == RegularFile::Status::NotRegular
                ? QStringLiteral("not a regular file")
                : QStringLiteral("unreadable: %1").arg(errnoText(errno));
        else if (why = untrustedReason(opened.info); why.isEmpty())
            return opened;
        if (opened.ok())
            warnLog(QStringLiteral("Quarantine file %1 refused: %2").arg(path, why));
    }
    if (error)
        *error = why;
    return refused;
}

FileDescriptor openArchive(const QString &path, QString *error)
{
    QString refusedLink;
    const FileDescriptor folder = RegularFile::openFolderOf(path, &refusedLink);
    if (!folder.valid()) {
        if (error)
            *error = !refusedLink.isEmpty() ? refusedLink
                : errno == ENOENT           ? QStringLiteral("missing")
                                  : QStringLiteral("unreadable: %1").arg(errnoText(errno));
        return FileDescriptor();
    }
    return std::move(openTrusted(folder.get(), path, error).fd);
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

void closeToOthers(int folderFd, const QString &folder, const QString &name)
{
    struct stat entry
    {
    };
    if (::geteuid() != 0
        || ::fstatat(folderFd, QFile::encodeName(name).constData(), &entry, AT_SYMLINK_NOFOLLOW)
            != 0)
        return;
    const QString path = joinPath(folder, name);
    QString why;
    const RegularFile::Opened opened = openTrusted(folderFd, path, &why);
    if (!opened.ok()) {
        const QString line = QStringLiteral(" A quarantine file is left as it is, unread (%1):  %2")
                                 .arg(why, path);
        statusOut(line);
        scanLog(line);
        return;
    }
    if ((opened.info.st_gid != 0 && ::fchown(opened.fd.get(), 0, 0) != 0)
        || ((opened.info.st_mode & 07777) != 0600 && ::fchmod(opened.fd.get(), 0600) != 0))
        debugLog(QStringLiteral("Could not close %1 to others: %2").arg(path, errnoText(errno)));
}

} // namespace QuarantineTrust
