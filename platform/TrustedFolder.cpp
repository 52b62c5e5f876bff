#include "platform/TrustedFolder.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {
bool refuse(QString *why, const QString &reason)
{
    if (why)
        *why = reason;
    return false;
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Root, or the user this program runs as when that is not root.
bool trustedOwner(uid_t uid)
{
    return uid == 0 || uid == ::geteuid();
}

bool trusted(int fd, const QString &path, QString *why)
{
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0)
        return refuse(why, QStringLiteral("cannot examine %1: %2").arg(path, systemError()));
    if (!S_ISDIR(info.st_mode) || !trustedOwner(info.st_uid))
        return refuse(why, QStringLiteral("%1 is not a folder of root's").arg(path));
    const bool othersWrite = info.st_mode & (S_IWGRP | S_IWOTH);
    if (othersWrite && !(info.st_mode & S_ISVTX))
        return refuse(why, QStringLiteral("%1 may be written by other users").arg(path));
    return true;
}

// A link is followed only where nobody but root can have put it or can change it: a sticky
// folder keeps others from removing root's entries, not from adding their own.
bool trustedLink(int holder, uid_t owner, const QString &path, QString *why)
{
    struct stat folder
    {
    };
    if (::fstat(holder, &folder) != 0)
        return refuse(
            why, QStringLiteral("cannot examine the folder of %1: %2").arg(path, systemError()));
    if (!trustedOwner(owner))
        return refuse(why,
                      QStringLiteral("%1 is a link of uid %2, not root's: it is not followed")
                          .arg(path)
                          .arg(owner));
    if (!trustedOwner(folder.st_uid) || (folder.st_mode & (S_IWGRP | S_IWOTH)))
        return refuse(why,
                      QStringLiteral("%1 is a link in a folder other users may write: it is not "
                                     "followed")
                          .arg(path));
    return true;
}

std::optional<QString> linkTarget(int holder, const QByteArray &name, const QString &path,
                                  QString *why)
{
    char buffer[PATH_MAX];
    const ssize_t length = ::readlinkat(holder, name.constData(), buffer, sizeof buffer);
    if (length <= 0 || size_t(length) >= sizeof buffer) {
        refuse(why, QStringLiteral("cannot read the link %1: %2").arg(path, systemError()));
        return std::nullopt;
    }
    return QFile::decodeName(QByteArray(buffer, length));
}

struct Entry
{
    struct stat status
    {
    };
    bool made = false;
    bool missing = false;
};

// The entry's status without following it; a missing folder is made when create is set.
bool examine(int folder, const QByteArray &name, bool create, const QString &path, Entry *entry,
             QString *why)
{
    if (::fstatat(folder, name.constData(), &entry->status, AT_SYMLINK_NOFOLLOW) == 0)
        return true;
    if (errno != ENOENT)
        return refuse(why, QStringLiteral("cannot examine %1: %2").arg(path, systemError()));
    if (!create) {
        entry->missing = true;
        return refuse(why, QStringLiteral("%1 does not exist").arg(path));
    }
    if (::mkdirat(folder, name.constData(), TrustedFolder::folderMode) == 0)
        entry->made = true;
    else if (errno != EEXIST)
        return refuse(why,
                      QStringLiteral("cannot make the folder %1: %2").arg(path, systemError()));
    if (::fstatat(folder, name.constData(), &entry->status, AT_SYMLINK_NOFOLLOW) != 0)
        return refuse(why, QStringLiteral("cannot examine %1: %2").arg(path, systemError()));
    return true;
}

// One walk from "/" over the cleaned absolute path target. At a trusted link it stops and sets
// redirected to the path the rest continues at.
TrustedFolder::Walk walkOnce(const QString &target, bool create, QString *redirected, QString *why)
{
    TrustedFolder::Walk result;
    FileDescriptor folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) {
        refuse(why, QStringLiteral("cannot open /: %1").arg(systemError()));
        return result;
    }
    if (!trusted(folder.get(), QStringLiteral("/"), why))
        return result;
    QString walked;
    const QStringList names = target.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString here = walked + QLatin1Char('/') + names.at(i);
        const QByteArray name = QFile::encodeName(names.at(i));
        Entry entry;
        if (!examine(folder.get(), name, create, here, &entry, why)) {
            result.missing = entry.missing;
            return result;
        }
        if (S_ISLNK(entry.status.st_mode)) {
            if (!trustedLink(folder.get(), entry.status.st_uid, here, why))
                return result;
            const std::optional<QString> link = linkTarget(folder.get(), name, here, why);
            if (!link)
                return result;
            // The walked part holds no link, so ".." in the target is resolved by its text.
            const QString base = link->startsWith(QLatin1Char('/')) ? QString() : walked;
            *redirected = QDir::cleanPath(base + QLatin1Char('/') + *link + QLatin1Char('/')
                                          + names.mid(i + 1).join(QLatin1Char('/')));
            return result;
        }
        FileDescriptor next(::openat(folder.get(), name.constData(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            refuse(why, QStringLiteral("cannot open the folder %1: %2").arg(here, systemError()));
            return result;
        }
        // mkdir leaves out what the umask holds; the mode is set whole.
        if (entry.made && ::fchmod(next.get(), TrustedFolder::folderMode) != 0) {
            refuse(why, QStringLiteral("cannot set the mode of %1").arg(here));
            return result;
        }
        if (!trusted(next.get(), here, why))
            return result;
        folder = std::move(next);
        walked = here;
    }
    result.folder = std::move(folder);
    result.path = walked.isEmpty() ? QStringLiteral("/") : walked;
    return result;
}
} // namespace

TrustedFolder::Walk TrustedFolder::walk(const QString &path, bool create, QString *why)
{
    if (!path.startsWith(QLatin1Char('/'))) {
        refuse(why, QStringLiteral("%1 is not an absolute path").arg(path));
        return Walk();
    }
    QString target = QDir::cleanPath(path);
    for (int links = 0; links <= maxLinks; ++links) {
        QString redirected;
        Walk result = walkOnce(target, create, &redirected, why);
        if (redirected.isEmpty())
            return result;
        target = redirected;
    }
    refuse(why, QStringLiteral("%1 leads through more than %2 links").arg(path).arg(maxLinks));
    return Walk();
}
