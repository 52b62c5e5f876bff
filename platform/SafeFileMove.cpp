#include "SafeFileMove.h"

#include "platform/FileDescriptor.h"

#include <QFileInfo>
#include <QStringList>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <mutex>
#include <optional>
#include <set>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QByteArray encoded(const QString &text)
{
    return text.toLocal8Bit();
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Clears the immutable flag of an entry so it can be renamed or deleted; file systems without
// the flag are fine as they are.
void clearImmutableFlag(int folderFd, const char *name)
{
    FileDescriptor fd(::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
        return;
    int flags = 0;
    if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL)) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags);
    }
}

// The immutable flag of the entry to move, lifted through its own handle so it can be renamed,
// and set again on that same entry unless the move went through.
class LiftedImmutableFlag
{
public:
    LiftedImmutableFlag(int folderFd, const char *name)
        : m_fd(::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC))
    {
        if (m_fd.valid() && ::ioctl(m_fd.get(), FS_IOC_GETFLAGS, &m_flags) == 0
            && (m_flags & FS_IMMUTABLE_FL)) {
            int lifted = m_flags & ~FS_IMMUTABLE_FL;
            m_lifted = ::ioctl(m_fd.get(), FS_IOC_SETFLAGS, &lifted) == 0;
        }
    }
    ~LiftedImmutableFlag()
    {
        if (m_lifted)
            ::ioctl(m_fd.get(), FS_IOC_SETFLAGS, &m_flags);
    }
    LiftedImmutableFlag(const LiftedImmutableFlag &) = delete;
    LiftedImmutableFlag &operator=(const LiftedImmutableFlag &) = delete;
    void keepLifted() { m_lifted = false; }

private:
    FileDescriptor m_fd;
    int m_flags = 0;
    bool m_lifted = false;
};

// An entry being moved, claimed by its file identity for as long as its move runs: a second
// move of the same entry (by the same path or another link to it) is refused meanwhile, so an
// entry copied across file systems is never copied twice. Once the first move is done, the
// entry is gone from where the second looks for it.
class MoveClaim
{
public:
    explicit MoveClaim(const struct stat &entry)
        : m_identity(entry.st_dev, entry.st_ino)
    {
        std::lock_guard lock(claimsLock());
        m_held = claims().insert(m_identity).second;
    }
    ~MoveClaim()
    {
        if (!m_held)
            return;
        std::lock_guard lock(claimsLock());
        claims().erase(m_identity);
    }
    MoveClaim(const MoveClaim &) = delete;
    MoveClaim &operator=(const MoveClaim &) = delete;
    bool held() const { return m_held; }

private:
    using Identity = std::pair<dev_t, ino_t>;
    static std::mutex &claimsLock()
    {
        static std::mutex lock;
        return lock;
    }
    static std::set<Identity> &claims()
    {
        static std::set<Identity> held;
        return held;
    }

    Identity m_identity;
    bool m_held = false;
};

bool removeTree(int folderFd, const char *name)
{
    struct stat info
    {
    };
    if (::fstatat(folderFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))
        clearImmutableFlag(folderFd, name);
    if (!S_ISDIR(info.st_mode))
        return ::unlinkat(folderFd, name, 0) == 0;
    const int fd = ::openat(folderFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    while (dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        ok = removeTree(::dirfd(dir), entry->d_name) && ok;
    }
    ::closedir(dir);
    return ::unlinkat(folderFd, name, AT_REMOVEDIR) == 0 && ok;
}

void copyAttributes(int fd, const struct stat &info)
{
    ::fchmod(fd, info.st_mode & 07777);
    if (::fchown(fd, info.st_uid, info.st_gid) != 0 && errno != EPERM)
        return;
    const timespec times[2] = {info.st_atim, info.st_mtim};
    ::futimens(fd, times);
}

bool copyFile(int fromFolder, const char *name, int toFolder, const char *newName)
{
    FileDescriptor in(::openat(fromFolder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info
    {
    };
    if (!in.valid() || ::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    FileDescriptor out(
        ::openat(toFolder, newName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid())
        return false;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out.get(), buffer + done, size_t(got - done));
            if (put < 0 && errno != EINTR)
                return false;
            done += put > 0 ? put : 0;
        }
    }
    copyAttributes(out.get(), info);
    return ::fsync(out.get()) == 0;
}

bool copyTree(int fromFolder, const char *name, int toFolder, const char *newName)
{
    struct stat info
    {
    };
    if (::fstatat(fromFolder, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (S_ISREG(info.st_mode))
        return copyFile(fromFolder, name, toFolder, newName);
    if (S_ISLNK(info.st_mode)) {
        QByteArray target(PATH_MAX, '\0');
        const ssize_t length = ::readlinkat(fromFolder, name, target.data(), size_t(target.size()));
        if (length < 0 || length >= target.size())
            return false;
        target.truncate(length);
        return ::symlinkat(target.constData(), toFolder, newName) == 0;
    }
    if (S_ISFIFO(info.st_mode))
        return ::mkfifoat(toFolder, newName, info.st_mode & 07777) == 0;
    if (!S_ISDIR(info.st_mode))
        return false; // devices and sockets are not carried across
    if (::mkdirat(toFolder, newName, 0700) != 0)
        return false;
    FileDescriptor target(
        ::openat(toFolder, newName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const int sourceFd
        = ::openat(fromFolder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (!target.valid() || sourceFd < 0) {
        if (sourceFd >= 0)
            ::close(sourceFd);
        return false;
    }
    DIR *dir = ::fdopendir(sourceFd);
    if (!dir) {
        ::close(sourceFd);
        return false;
    }
    bool ok = true;
    while (ok) {
        dirent *entry = ::readdir(dir);
        if (!entry)
            break;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        ok = copyTree(::dirfd(dir), entry->d_name, target.get(), entry->d_name);
    }
    ::closedir(dir);
    copyAttributes(target.get(), info);
    return ok;
}

// A fresh private folder inside the removal folder for a copy in progress; "" on failure.
QByteArray stagingFolder(int folderFd)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        const QByteArray name
            = ".tessaly-move-" + QUuid::createUuid().toString(QUuid::Id128).toLatin1();
        if (::mkdirat(folderFd, name.constData(), 0700) == 0)
            return name;
        if (errno != EEXIST)
            break;
    }
    return {};
}

bool entryExistsAt(int folderFd, const QString &name)
{
    struct stat info
    {
    };
    return ::fstatat(folderFd, encoded(name).constData(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}
} // namespace

int SafeFileMove::openFolderNoFollow(const QString &path, bool createMissing)
{
    if (!path.startsWith(QLatin1Char('/'))) {
        errno = EINVAL;
        return -1;
    }
    int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (fd < 0)
            return -1;
        if (part == QLatin1String("..")) {
            ::close(fd);
            errno = EINVAL;
            return -1;
        }
        if (part == QLatin1String("."))
            continue;
        const QByteArray name = encoded(part);
        int next = ::openat(fd, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && createMissing
            && (::mkdirat(fd, name.constData(), 0755) == 0 || errno == EEXIST))
            next = ::openat(fd, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int saved = errno;
        ::close(fd);
        errno = saved;
        fd = next;
    }
    return fd;
}

QString SafeFileMove::unreachableFolderText(const QString &folder, int error)
{
    if (error == ELOOP || error == ENOTDIR)
        return QStringLiteral("%1 cannot be reached without following a link (or a file stands "
                              "in its path)")
            .arg(folder);
    return QStringLiteral("%1 cannot be opened: %2").arg(folder, errnoText(error));
}

bool SafeFileMove::removeEntry(const QString &path, QString *error)
{
    const QFileInfo info(path);
    const QByteArray name = encoded(info.fileName());
    if (name.isEmpty() || name == "." || name == "..") {
        if (error)
            *error = QStringLiteral("invalid name");
        return false;
    }
    FileDescriptor folder(openFolderNoFollow(info.absolutePath()));
    if (!folder.valid()) {
        if (error)
            *error = unreachableFolderText(QStringLiteral("the folder"), errno);
        return false;
    }
    if (removeTree(folder.get(), name.constData()))
        return true;
    if (error)
        *error = errnoText(errno);
    return false;
}

bool SafeFileMove::entryExists(const QString &path)
{
    struct stat info
    {
    };
    return ::lstat(encoded(path).constData(), &info) == 0;
}

QString SafeFileMove::uniqueName(const QString &name,
                                 const std::function<bool(const QString &)> &taken)
{
    if (!taken(name))
        return name;
    const QString extension = QFileInfo(name).suffix();
    const QString base = extension.isEmpty() ? name : name.left(name.size() - extension.size() - 1);
    for (int n = 2;; ++n) {
        const QString candidate = QStringLiteral("%1_%2.%3").arg(base).arg(n).arg(extension);
        if (!taken(candidate))
            return candidate;
    }
}

bool SafeFileMove::moveIntoFolder(const QString &source, const QString &folder, const QString &name,
                                  QString *movedTo, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    const QFileInfo sourceInfo(source);
    const QByteArray sourceName = encoded(sourceInfo.fileName());
    if (sourceName.isEmpty() || name.isEmpty() || name.contains(QLatin1Char('/')))
        return fail(QStringLiteral("invalid name"));
    FileDescriptor sourceFolder(openFolderNoFollow(sourceInfo.path()));
    if (!sourceFolder.valid())
        return fail(QStringLiteral("source folder: ") + errnoText(errno));
    FileDescriptor targetFolder(openFolderNoFollow(folder));
    if (!targetFolder.valid())
        return fail(QStringLiteral("removal folder: ") + errnoText(errno));
    struct stat info
    {
    };
    if (::fstatat(sourceFolder.get(), sourceName.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(QStringLiteral("source: ") + errnoText(errno));
    const MoveClaim claim(info);
    if (!claim.held())
        return fail(QStringLiteral("another request is moving it now"));
    std::optional<LiftedImmutableFlag> lifted;
    if (!S_ISLNK(info.st_mode))
        lifted.emplace(sourceFolder.get(), sourceName.constData());

    const auto taken
        = [&](const QString &candidate) { return entryExistsAt(targetFolder.get(), candidate); };
    // Within one file system the rename is the move; across file systems the entry is first
    // copied into a private staging folder inside the removal folder and renamed from there,
    // so a partial copy never sits under a real name and nothing of another owner is touched.
    QByteArray stagingName;
    int fromFolder = sourceFolder.get();
    QByteArray fromName = sourceName;
    FileDescriptor staging;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray targetName = encoded(uniqueName(name, taken));
        if (::renameat2(fromFolder, fromName.constData(), targetFolder.get(),
                        targetName.constData(), RENAME_NOREPLACE)
            == 0) {
            if (movedTo)
                *movedTo = folder + QLatin1Char('/') + QString::fromLocal8Bit(targetName);
            if (lifted)
                lifted->keepLifted();
            if (staging.valid()) {
                ::unlinkat(targetFolder.get(), stagingName.constData(), AT_REMOVEDIR);
                if (!removeTree(sourceFolder.get(), sourceName.constData()))
                    return fail(QStringLiteral("copied, but the source could not be deleted: ")
                                + errnoText(errno));
            }
            return true;
        }
        if (errno == EEXIST)
            continue; // someone took the name in between: pick the next free one
        if (errno != EXDEV || staging.valid()) {
            const QString why = errnoText(errno);
            if (staging.valid())
                removeTree(targetFolder.get(), stagingName.constData());
            return fail(why);
        }
        stagingName = stagingFolder(targetFolder.get());
        if (stagingName.isEmpty())
            return fail(QStringLiteral("staging folder: ") + errnoText(errno));
        staging.reset(::openat(targetFolder.get(), stagingName.constData(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!staging.valid()
            || !copyTree(sourceFolder.get(), sourceName.constData(), staging.get(),
                         sourceName.constData())) {
            const QString why = errnoText(errno);
            removeTree(targetFolder.get(), stagingName.constData());
            return fail(QStringLiteral("copy: ") + why);
        }
        fromFolder = staging.get();
        --attempt;
    }
    if (staging.valid())
        removeTree(targetFolder.get(), stagingName.constData());
    return fail(QStringLiteral("no free name"));
}
