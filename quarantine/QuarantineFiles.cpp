/*
 * Shared helpers for the quarantine folder: reserved-name checks, path joining, errno text and
 * errors in the POSIX domain, and a one-level folder listing. It also wraps the platform's remove
 * and its owner-only atomic write, and clears one entry's immutable flag through its folder's
 * handle.
 */
#include "QuarantineFiles.h"

#include "platform/FileDescriptor.h"
#include "platform/SafeFileMove.h"
#include "platform/SafeFileWrite.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

namespace QuarantineFiles {

namespace {

const QStringList reservedNames {QStringLiteral("RestoreList.xml"), recoveredFilesName,
                                 catalogFileName, QStringLiteral(".DS_Store")};

} // namespace

// A substring test: any name containing a reserved name, such as "old catalog.dat.bak", counts as
// reserved.
bool containsReservedName(const QString &name)
{
    for (const QString &reserved : reservedNames) {
        if (name.contains(reserved))
            return true;
    }
    return false;
}

QString joinPath(const QString &folder, const QString &name)
{
    return QDir(folder).filePath(name);
}

QString errnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

QuarantineFileError fileError(int code, const QString &description)
{
    return {QStringLiteral("NSPOSIXErrorDomain"), code, description};
}

bool listFolder(const QString &folder, QStringList *names)
{
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return false;
    // readdir returns null both at the end and on error, so errno is cleared first; only a nonzero
    // errno tells them apart. Its value is kept past closedir for the caller.
    errno = 0;
    while (dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names->append(QFile::decodeName(name));
    }
    const int saved = errno;
    ::closedir(dir);
    errno = saved;
    return saved == 0;
}

bool removeEntry(const QString &path, QString *error)
{
    return SafeFileMove::removeEntry(path, error);
}

bool writeAtomically(const QString &path, const QByteArray &data, QString *error)
{
    const SafeFileWrite::Options options = SafeFileWrite::Options::ownerOnly();
    return SafeFileWrite::replaceContents(path, data, options, error);
}

void clearImmutableFlag(int folderFd, const QByteArray &name)
{
    // Most entries are not: the file system says so without opening them.
    struct statx attributes
    {
    };
    // Returns early only when the file system says it knows the immutable attribute and the entry
    // lacks it. If statx fails or cannot tell, the entry is opened and asked.
    if (::statx(folderFd, name.constData(), AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, 0,
                &attributes)
            == 0
        && (attributes.stx_attributes_mask & STATX_ATTR_IMMUTABLE)
        && !(attributes.stx_attributes & STATX_ATTR_IMMUTABLE))
        return;
    FileDescriptor fd(
        ::openat(folderFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    int flags = 0;
    // A failure to open, read or clear the flags is not reported, since the function returns
    // nothing.
    if (fd.valid() && ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0
        && (flags & FS_IMMUTABLE_FL)) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags);
    }
}

} // namespace QuarantineFiles
