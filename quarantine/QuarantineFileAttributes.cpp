/*
 * Reads a file system entry's details into a dictionary under platform attribute keys, and writes
 * owner, group, permissions, modification time and the immutable flag back through an open handle.
 * Reading uses lstat, so a link is described rather than its target. Owner and group names are
 * looked up in the account databases and left out when no entry exists. Writing tries every
 * attribute and collects each failure into one text instead of stopping at the first.
 */
#include "QuarantineFileAttributes.h"

#include <QDateTime>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// attributesOfItemAtPath writes these keys and setAttributes reads them back, so both sides must
// keep the same spellings.
const QString typeKey = QStringLiteral("NSFileType");
const QString sizeKey = QStringLiteral("NSFileSize");
const QString modificationKey = QStringLiteral("NSFileModificationDate");
const QString ownerNameKey = QStringLiteral("NSFileOwnerAccountName");
const QString groupNameKey = QStringLiteral("NSFileGroupOwnerAccountName");
const QString ownerIdKey = QStringLiteral("NSFileOwnerAccountID");
const QString groupIdKey = QStringLiteral("NSFileGroupOwnerAccountID");
const QString permissionsKey = QStringLiteral("NSFilePosixPermissions");
const QString immutableKey = QStringLiteral("NSFileImmutable");
const QString linkCountKey = QStringLiteral("NSFileReferenceCount");

// Only the mode's file type bits are tested; a FIFO matches none of these and falls through to the
// unknown type.
QString typeName(mode_t mode)
{
    if (S_ISREG(mode))
        return QStringLiteral("NSFileTypeRegular");
    if (S_ISDIR(mode))
        return QStringLiteral("NSFileTypeDirectory");
    if (S_ISLNK(mode))
        return QStringLiteral("NSFileTypeSymbolicLink");
    if (S_ISSOCK(mode))
        return QStringLiteral("NSFileTypeSocket");
    if (S_ISCHR(mode))
        return QStringLiteral("NSFileTypeCharacterSpecial");
    if (S_ISBLK(mode))
        return QStringLiteral("NSFileTypeBlockSpecial");
    return QStringLiteral("NSFileTypeUnknown");
}

// An empty result stands for an ID with no account entry, and the caller then leaves the name key
// out.
QString userName(uid_t uid)
{
    const passwd *entry = ::getpwuid(uid);
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

QString groupName(gid_t gid)
{
    const group *entry = ::getgrgid(gid);
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString();
}

// Opened without following a link and non-blocking, so a FIFO or device does not hang the open.
// Returns false when the open fails, leaving *immutable untouched, or when the file system reports
// no flags, setting it to false.
bool immutableFlag(const QByteArray &path, bool *immutable)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    const bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    ::close(fd);
    *immutable = ok && (flags & FS_IMMUTABLE_FL);
    return ok;
}

// Joins failure texts with "; ", so an owner failure followed by a time failure reads "owner: …;
// modification date: …".
void note(QString *failures, const QString &text)
{
    if (!failures->isEmpty())
        failures->append(QStringLiteral("; "));
    failures->append(text);
}

} // namespace

QVariantMap QuarantineFileAttributes::attributesOfItemAtPath(const QString &path, QString *error)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat info
    {
    };
    // An unreadable entry yields an empty map, with the reason when error is given.
    if (::lstat(encoded.constData(), &info) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return {};
    }
    QVariantMap attributes;
    attributes.insert(typeKey, typeName(info.st_mode));
    attributes.insert(sizeKey, qint64(info.st_size));
    // Nanoseconds are cut to milliseconds: 5 s and 250000000 ns give 5250 ms, and anything finer
    // is dropped.
    attributes.insert(modificationKey,
                      QDateTime::fromMSecsSinceEpoch(qint64(info.st_mtim.tv_sec) * 1000
                                                     + info.st_mtim.tv_nsec / 1000000));
    attributes.insert(ownerIdKey, qint64(info.st_uid));
    attributes.insert(groupIdKey, qint64(info.st_gid));
    const QString owner = userName(info.st_uid);
    if (!owner.isEmpty())
        attributes.insert(ownerNameKey, owner);
    const QString group = groupName(info.st_gid);
    if (!group.isEmpty())
        attributes.insert(groupNameKey, group);
    // Masking with 07777 keeps the permission, set-ID and sticky bits and drops the file type.
    attributes.insert(permissionsKey, qint64(info.st_mode & 07777));
    attributes.insert(linkCountKey, qint64(info.st_nlink));
    bool immutable = false;
    // A link is never opened, so it gets no immutable key; neither does an entry whose flags
    // cannot be read.
    if (!S_ISLNK(info.st_mode) && immutableFlag(encoded, &immutable))
        attributes.insert(immutableKey, immutable);
    return attributes;
}

bool QuarantineFileAttributes::setAttributes(const QVariantMap &attributes, int fd,
                                             const char *name, QString *error)
{
    QString failures;
    auto failed = [&failures](const QString &what) {
        note(&failures, what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)));
    };
    // An absent ID becomes -1, which chown takes as "leave unchanged"; when both are absent the
    // call is skipped.
    const uid_t owner = attributes.contains(ownerIdKey)
        ? uid_t(attributes.value(ownerIdKey).toLongLong())
        : uid_t(-1);
    const gid_t group = attributes.contains(groupIdKey)
        ? gid_t(attributes.value(groupIdKey).toLongLong())
        : gid_t(-1);
    // Owner first: changing it clears set-user-ID bits, which the permissions then put back.
    if ((owner != uid_t(-1) || group != gid_t(-1))
        && (name ? ::fchownat(fd, name, owner, group, AT_SYMLINK_NOFOLLOW)
                 : ::fchown(fd, owner, group))
            != 0)
        failed(QStringLiteral("owner"));

    // Permissions and the immutable flag are set only when fd is the entry itself; a named link
    // never gets them.
    if (attributes.contains(permissionsKey) && !name
        && ::fchmod(fd, mode_t(attributes.value(permissionsKey).toLongLong() & 07777)) != 0)
        failed(QStringLiteral("permissions"));

    const QDateTime modified = attributes.value(modificationKey).toDateTime();
    if (modified.isValid()) {
        const qint64 ms = modified.toMSecsSinceEpoch();
        // Access and modification both get the recorded time: 5250 ms becomes 5 s and 250000000
        // ns.
        const struct timespec times[2]
            = {{ms / 1000, (ms % 1000) * 1000000}, {ms / 1000, (ms % 1000) * 1000000}};
        if ((name ? ::utimensat(fd, name, times, AT_SYMLINK_NOFOLLOW) : ::futimens(fd, times)) != 0)
            failed(QStringLiteral("modification date"));
    }

    // The current flags are read first and the immutable bit is added to them, so any other flags
    // stay as they were.
    int flags = 0;
    if (attributes.value(immutableKey).toBool() && !name
        && (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0
            || ::ioctl(fd, FS_IOC_SETFLAGS, &(flags |= FS_IMMUTABLE_FL)) != 0))
        failed(QStringLiteral("immutable flag"));
    // error receives the joined failures, which stay empty when every attribute was set.
    if (error)
        *error = failures;
    return failures.isEmpty();
}
