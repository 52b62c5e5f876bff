#include "platform/PrivateTemporaryFolders.h"

#include "platform/FileDescriptor.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>

Q_LOGGING_CATEGORY(lcTemporary, "tessaly.temporary")

namespace {
constexpr char lockName[] = ".owner.lock";
constexpr char lockInTheMaking[] = ".owner.lock.new";

bool isOurPrivateFolder(const struct stat &status)
{
    return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid()
        && (status.st_mode & 07777) == 0700;
}

FileDescriptor openFolder(int parent, const QByteArray &name)
{
    return FileDescriptor(
        ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The lock of a folder whose owner is gone, held; invalid when the folder is live or not one
// of ours.
FileDescriptor lockOfLeftFolder(int parent, const QByteArray &name, struct stat *folderStatus)
{
    const FileDescriptor folder = openFolder(parent, name);
    if (!folder.valid() || ::fstat(folder.get(), folderStatus) != 0
        || !isOurPrivateFolder(*folderStatus))
        return FileDescriptor();
    FileDescriptor lock(::openat(folder.get(), lockName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat lockStatus
    {
    };
    if (!lock.valid() || ::fstat(lock.get(), &lockStatus) != 0 || !S_ISREG(lockStatus.st_mode)
        || lockStatus.st_uid != ::geteuid() || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
        return FileDescriptor();
    return lock;
}

// Still the folder that was checked: the name may not lead elsewhere now.
bool isSameFolder(int parent, const QByteArray &name, const struct stat &checked)
{
    struct stat now
    {
    };
    return ::fstatat(parent, name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0
        && now.st_dev == checked.st_dev && now.st_ino == checked.st_ino;
}
} // namespace

QString PrivateTemporaryFolders::nameTemplate()
{
    return QStringLiteral("tessaly-XXXXXX");
}

bool PrivateTemporaryFolders::hold(const QString &folder)
{
    const FileDescriptor handle = openFolder(AT_FDCWD, QFile::encodeName(folder));
    struct stat status
    {
    };
    if (!handle.valid() || ::fstat(handle.get(), &status) != 0 || !isOurPrivateFolder(status)) {
        qCWarning(lcTemporary) << folder << "is not a private folder: it is not locked";
        return false;
    }
    // Locked before it gets the name others look for, so no one finds it unlocked.
    const int lock = ::openat(handle.get(), lockInTheMaking,
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0
        || ::renameat(handle.get(), lockInTheMaking, handle.get(), lockName) != 0) {
        qCWarning(lcTemporary) << "cannot lock the private folder" << folder << ":"
                               << std::strerror(errno);
        if (lock >= 0)
            ::close(lock);
        return false;
    }
    // Left open on purpose: the lock lasts as long as the process.
    return true;
}

int PrivateTemporaryFolders::removeAbandoned(const QString &parent)
{
    static const QRegularExpression ourName(QRegularExpression::anchoredPattern(
        QString(nameTemplate()).replace(QStringLiteral("XXXXXX"), QStringLiteral("[^/]{6}"))));
    const FileDescriptor parentFolder(
        ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parentFolder.valid())
        return 0;
    int removed = 0;
    const QStringList names = QDir(parent).entryList(QDir::Dirs | QDir::Hidden | QDir::System
                                                     | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString &name : names) {
        if (!ourName.match(name).hasMatch())
            continue;
        const QByteArray encoded = QFile::encodeName(name);
        struct stat status
        {
        };
        const FileDescriptor lock = lockOfLeftFolder(parentFolder.get(), encoded, &status);
        if (!lock.valid() || !isSameFolder(parentFolder.get(), encoded, status))
            continue;
        // Path-based, but only this user (and root) may change a 0700 folder of this user, and
        // the sticky temporary folder keeps others from renaming it; links are removed, never
        // followed.
        std::error_code error;
        std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(parent).toStdString())
                                        / encoded.toStdString(),
                                    error);
        if (error)
            qCWarning(lcTemporary) << "cannot remove the left temporary folder" << name << "in"
                                   << parent << ":" << error.message().c_str();
        else
            ++removed;
    }
    return removed;
}
