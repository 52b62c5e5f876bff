#include "SafeFileMove.h"

#include "platform/FileDescriptor.h"

#include <QFileInfo>
#include <QStringList>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <list>
#include <mutex>
#include <optional>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

using Identity = std::pair<dev_t, ino_t>;

Identity identityOf(const struct stat &info)
{
    return {info.st_dev, info.st_ino};
}

// An entry being moved, claimed by its file identity for the steps that move it: a second move
// of the same entry (by the same path or another link to it), of an entry inside it or of a
// folder that holds it is refused meanwhile, so an entry copied across file systems is never
// copied twice, nor a part of it moved on its own. Once the first move is done, the entry is
// gone from where the second looks for it. The folders that hold an entry are those its move
// walked through from "/".
class MoveClaim
{
public:
    MoveClaim(const struct stat &entry, const std::vector<Identity> &folders)
        : m_group(currentGroup())
    {
        const Identity identity = identityOf(entry);
        const auto holds = [](const std::vector<Identity> &chain, const Identity &wanted) {
            return std::find(chain.cbegin(), chain.cend(), wanted) != chain.cend();
        };
        std::lock_guard lock(claimsLock());
        for (const Held &other : claims()) {
            if (other.entry == identity)
                m_conflict = QStringLiteral("it");
            else if (holds(other.folders, identity))
                m_conflict = QStringLiteral("an entry inside it");
            else if (holds(folders, other.entry))
                m_conflict = QStringLiteral("a folder that holds it");
            if (!m_conflict.isEmpty())
                return;
        }
        m_id = ++lastId();
        claims().push_back(Held {m_id, identity, folders, m_group.get()});
    }
    ~MoveClaim()
    {
        if (m_id == 0)
            return;
        std::lock_guard lock(claimsLock());
        claims().remove_if([this](const Held &held) { return held.id == m_id; });
    }
    MoveClaim(const MoveClaim &) = delete;
    MoveClaim &operator=(const MoveClaim &) = delete;
    bool held() const { return m_id != 0; }
    // False once its request's claims were released: what the move has not done by then, it
    // does not do.
    bool stillHeld() const
    {
        std::lock_guard lock(claimsLock());
        return std::any_of(claims().cbegin(), claims().cend(),
                           [this](const Held &held) { return held.id == m_id; });
    }
    QString refusal() const
    {
        return QStringLiteral("another request is moving %1 now").arg(m_conflict);
    }

    // Frees the claims a request's moves hold now; those they take later hold as any other.
    static void release(SafeFileMove::ClaimGroup::State *group)
    {
        std::lock_guard lock(claimsLock());
        claims().remove_if([group](const Held &held) { return held.group == group; });
    }
    // The group the moves of this thread claim for, if any.
    static std::shared_ptr<SafeFileMove::ClaimGroup::State> &currentGroup()
    {
        thread_local std::shared_ptr<SafeFileMove::ClaimGroup::State> group;
        return group;
    }

private:
    struct Held
    {
        quint64 id;
        Identity entry;
        std::vector<Identity> folders;
        const SafeFileMove::ClaimGroup::State *group;
    };
    static std::mutex &claimsLock()
    {
        static std::mutex lock;
        return lock;
    }
    static std::list<Held> &claims()
    {
        static std::list<Held> held;
        return held;
    }
    static quint64 &lastId()
    {
        static quint64 id = 0;
        return id;
    }

    std::shared_ptr<SafeFileMove::ClaimGroup::State> m_group;
    quint64 m_id = 0;
    QString m_conflict;
};

// True when the entry at the name is still the one that was looked at.
bool isSameEntry(int folderFd, const QByteArray &name, const struct stat &seen)
{
    struct stat now
    {
    };
    return ::fstatat(folderFd, name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0
        && identityOf(now) == identityOf(seen);
}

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

// The folder reached from "/" one name at a time without following links, or -1 (errno set);
// with a chain, the identity of every folder passed and of the folder itself.
int walkFolders(const QString &path, bool createMissing, std::vector<Identity> *chain)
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
        struct stat info
        {
        };
        if (next >= 0 && chain && ::fstat(next, &info) != 0) {
            ::close(next);
            next = -1;
        }
        const int saved = errno;
        ::close(fd);
        errno = saved;
        fd = next;
        if (fd >= 0 && chain)
            chain->push_back(identityOf(info));
    }
    return fd;
}
} // namespace

int SafeFileMove::openFolderNoFollow(const QString &path, bool createMissing)
{
    return walkFolders(path, createMissing, nullptr);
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

namespace {
// One entry's move: where it is, what it was when looked at, and where it goes.
struct EntryMove
{
    int sourceFolder;
    QByteArray sourceName;
    struct stat info;
    std::vector<Identity> sourceFolders;
    QString folder;
    int targetFolder;
    QString name;
};

bool failWith(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return false;
}

QByteArray freeName(const EntryMove &move)
{
    return encoded(SafeFileMove::uniqueName(move.name, [&move](const QString &candidate) {
        return entryExistsAt(move.targetFolder, candidate);
    }));
}

QString movedPath(const EntryMove &move, const QByteArray &targetName)
{
    return move.folder + QLatin1Char('/') + QString::fromLocal8Bit(targetName);
}

SafeFileMove::RenameCheck *&currentRenameCheck()
{
    thread_local SafeFileMove::RenameCheck *check = nullptr;
    return check;
}

// Renames a refused entry back from the removal folder through the handles its move holds,
// replacing nothing; false with why set when it cannot.
bool renameBack(const EntryMove &move, const QByteArray &targetName, QString *why)
{
    if (!isSameEntry(move.targetFolder, targetName, move.info)) {
        *why = QStringLiteral("it was replaced in the removal folder meanwhile");
        return false;
    }
    if (::renameat2(move.targetFolder, targetName.constData(), move.sourceFolder,
                    move.sourceName.constData(), RENAME_NOREPLACE)
        == 0)
        return true;
    *why = errnoText(errno);
    return false;
}

// The rename into the removal folder under the entry's claim: 0, or the error (errno's, or -1
// with why set when the claim was refused, the entry replaced or the rename check refused it).
int renameClaimed(const EntryMove &move, const QByteArray &targetName, QString *why)
{
    const MoveClaim claim(move.info, move.sourceFolders);
    if (!claim.held()) {
        *why = claim.refusal();
        return -1;
    }
    if (!isSameEntry(move.sourceFolder, move.sourceName, move.info)) {
        *why = QStringLiteral("source: it was replaced while being moved");
        return -1;
    }
    std::optional<LiftedImmutableFlag> lifted;
    if (!S_ISLNK(move.info.st_mode))
        lifted.emplace(move.sourceFolder, move.sourceName.constData());
    if (::renameat2(move.sourceFolder, move.sourceName.constData(), move.targetFolder,
                    targetName.constData(), RENAME_NOREPLACE)
        != 0)
        return errno;
    SafeFileMove::RenameCheck *check = currentRenameCheck();
    const QString refusal = check ? check->refusal(movedPath(move, targetName)) : QString();
    if (refusal.isEmpty()) {
        if (lifted)
            lifted->keepLifted();
        return 0;
    }
    QString notPutBack;
    if (renameBack(move, targetName, &notPutBack)) {
        check->putBack();
        *why = refusal + QStringLiteral(": put back where it was");
        return -1;
    }
    // It stays in the removal folder as any moved entry does.
    if (lifted)
        lifted->keepLifted();
    *why = QStringLiteral("%1; it could not be put back (%2): %3")
               .arg(refusal, notPutBack, check->stranded(movedPath(move, targetName), notPutBack));
    return -1;
}

QString releasedText()
{
    return QStringLiteral("its request was answered at its time limit meanwhile");
}

// Across file systems the entry is first copied into a private staging folder inside the
// removal folder and renamed from there, so a partial copy never sits under a real name and
// nothing of another owner is touched; the source goes once the copy is in place. The staging
// folder is made before the entry is claimed; the copy, its rename and the delete are the move.
bool copyAcross(const EntryMove &move, QString *movedTo, QString *error)
{
    const QByteArray stagingName = stagingFolder(move.targetFolder);
    if (stagingName.isEmpty())
        return failWith(error, QStringLiteral("staging folder: ") + errnoText(errno));
    const auto dropStaging = [&](const QString &why) {
        removeTree(move.targetFolder, stagingName.constData());
        return failWith(error, why);
    };
    FileDescriptor staging(::openat(move.targetFolder, stagingName.constData(),
                                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!staging.valid())
        return dropStaging(QStringLiteral("staging folder: ") + errnoText(errno));
    const MoveClaim claim(move.info, move.sourceFolders);
    if (!claim.held())
        return dropStaging(claim.refusal());
    if (!isSameEntry(move.sourceFolder, move.sourceName, move.info))
        return dropStaging(QStringLiteral("source: it was replaced while being moved"));
    if (!copyTree(move.sourceFolder, move.sourceName.constData(), staging.get(),
                  move.sourceName.constData()))
        return dropStaging(QStringLiteral("copy: ") + errnoText(errno));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray targetName = freeName(move);
        if (!claim.stillHeld())
            return dropStaging(releasedText());
        if (::renameat2(staging.get(), move.sourceName.constData(), move.targetFolder,
                        targetName.constData(), RENAME_NOREPLACE)
            != 0) {
            if (errno == EEXIST)
                continue; // someone took the name in between: pick the next free one
            return dropStaging(errnoText(errno));
        }
        if (movedTo)
            *movedTo = movedPath(move, targetName);
        ::unlinkat(move.targetFolder, stagingName.constData(), AT_REMOVEDIR);
        if (!claim.stillHeld())
            return failWith(error,
                            QStringLiteral("copied, but %1: the source stays").arg(releasedText()));
        if (!isSameEntry(move.sourceFolder, move.sourceName, move.info))
            return failWith(error,
                            QStringLiteral("copied, but the source was replaced meanwhile: "
                                           "it stays"));
        if (!removeTree(move.sourceFolder, move.sourceName.constData()))
            return failWith(error,
                            QStringLiteral("copied, but the source could not be deleted: ")
                                + errnoText(errno));
        return true;
    }
    return dropStaging(QStringLiteral("no free name"));
}
} // namespace

bool SafeFileMove::moveIntoFolder(const QString &source, const QString &folder, const QString &name,
                                  QString *movedTo, QString *error)
{
    const QFileInfo sourceInfo(source);
    const QByteArray sourceName = encoded(sourceInfo.fileName());
    if (sourceName.isEmpty() || name.isEmpty() || name.contains(QLatin1Char('/')))
        return failWith(error, QStringLiteral("invalid name"));
    std::vector<Identity> sourceFolders;
    FileDescriptor sourceFolder(walkFolders(sourceInfo.path(), false, &sourceFolders));
    if (!sourceFolder.valid())
        return failWith(error, QStringLiteral("source folder: ") + errnoText(errno));
    FileDescriptor targetFolder(openFolderNoFollow(folder));
    if (!targetFolder.valid())
        return failWith(error, QStringLiteral("removal folder: ") + errnoText(errno));
    struct stat info
    {
    };
    if (::fstatat(sourceFolder.get(), sourceName.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return failWith(error, QStringLiteral("source: ") + errnoText(errno));
    const EntryMove move {sourceFolder.get(), sourceName, info, std::move(sourceFolders), folder,
                          targetFolder.get(), name};

    // Within one file system the rename is the move. Its free name, which only waits on the
    // removal folder, is found before the entry is claimed: a removal folder that never answers
    // holds no other request's move of the entry.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray targetName = freeName(move);
        QString why;
        const int result = renameClaimed(move, targetName, &why);
        if (result == 0) {
            if (movedTo)
                *movedTo = movedPath(move, targetName);
            return true;
        }
        if (result == EEXIST)
            continue; // someone took the name in between: pick the next free one
        if (result == EXDEV) // told before either file system is asked
            return copyAcross(move, movedTo, error);
        return failWith(error, result < 0 ? why : errnoText(result));
    }
    return failWith(error, QStringLiteral("no free name"));
}

SafeFileMove::RenameCheck::Scope::Scope(RenameCheck &check)
    : m_previous(currentRenameCheck())
{
    currentRenameCheck() = &check;
}

SafeFileMove::RenameCheck::Scope::~Scope()
{
    currentRenameCheck() = m_previous;
}

SafeFileMove::ClaimGroup::ClaimGroup()
    : m_state(std::make_shared<State>())
{
}

void SafeFileMove::ClaimGroup::release()
{
    MoveClaim::release(m_state.get());
}

SafeFileMove::ClaimGroup::Scope::Scope(const ClaimGroup &group)
{
    MoveClaim::currentGroup() = group.m_state;
}

SafeFileMove::ClaimGroup::Scope::~Scope()
{
    MoveClaim::currentGroup().reset();
}
