#include "platform/TrustedFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
bool refuse(QString *why, const QString &reason)
{
    if (why)
        *why = reason;
    return false;
}

// The path with the links of its existing part resolved; the missing rest as given.
QString resolved(const QString &path)
{
    QString existing = QDir::cleanPath(path);
    QStringList missing;
    while (!QFileInfo::exists(existing) && existing != QLatin1String("/")) {
        missing.prepend(QFileInfo(existing).fileName());
        existing = QFileInfo(existing).path();
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    return missing.isEmpty()
        ? canonical
        : QDir::cleanPath(canonical + QLatin1Char('/') + missing.join(QLatin1Char('/')));
}

bool trusted(int fd, const QString &path, QString *why)
{
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0)
        return refuse(why,
                      QStringLiteral("cannot examine %1: %2")
                          .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    const uid_t installer = ::geteuid();
    const bool ownersOnly = info.st_uid == 0 || info.st_uid == installer;
    if (!S_ISDIR(info.st_mode) || !ownersOnly)
        return refuse(why, QStringLiteral("%1 is not a folder of root's").arg(path));
    const bool othersWrite = info.st_mode & (S_IWGRP | S_IWOTH);
    if (othersWrite && !(info.st_mode & S_ISVTX))
        return refuse(why, QStringLiteral("%1 may be written by other users").arg(path));
    return true;
}
} // namespace

FileDescriptor TrustedFolder::open(const QString &path, bool create, QString *why)
{
    if (!path.startsWith(QLatin1Char('/'))) {
        refuse(why, QStringLiteral("%1 is not an absolute path").arg(path));
        return FileDescriptor();
    }
    FileDescriptor folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid() || !trusted(folder.get(), QStringLiteral("/"), why))
        return FileDescriptor();
    QString walked;
    for (const QString &name : resolved(path).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        walked += QLatin1Char('/') + name;
        const QByteArray encoded = QFile::encodeName(name);
        bool made = false;
        if (create && ::mkdirat(folder.get(), encoded.constData(), folderMode) == 0)
            made = true;
        FileDescriptor next(::openat(folder.get(), encoded.constData(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            refuse(why,
                   QStringLiteral("cannot open the folder %1: %2")
                       .arg(walked, QString::fromLocal8Bit(std::strerror(errno))));
            return FileDescriptor();
        }
        // mkdir leaves out what the umask holds; the mode is set whole.
        if (made && ::fchmod(next.get(), folderMode) != 0) {
            refuse(why, QStringLiteral("cannot set the mode of %1").arg(walked));
            return FileDescriptor();
        }
        if (!trusted(next.get(), walked, why))
            return FileDescriptor();
        folder = std::move(next);
    }
    return folder;
}
