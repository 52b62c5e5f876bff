#include "QuarantineTrust.h"

#include "base/ProtectedFolders.h"
#include "platform/FolderChain.h"
#include "platform/MountLayers.h"
#include "platform/RegularFile.h"
#include "platform/SafeFileMove.h"
#include "quarantine/QuarantineConsole.h"
#include "quarantine/QuarantineFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace QuarantineConsole;
using QuarantineFiles::errnoText;
using QuarantineFiles::joinPath;

namespace QuarantineTrust {

namespace {

// Archives of earlier versions are read whole: they stopped at 256 MiB (the last ones) or at
// what the cipher takes in one piece (2 GiB), each plus its seal. Today's are read in place.
constexpr qint64 archiveReadCap = (qint64(1) << 31) + (qint64(1) << 20);

bool othersMayWrite(const struct stat &info)
{
    // A POSIX ACL that grants anyone a write shows in the group bits (its mask).
    return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// No one but root can add, rename or remove a name in the folder.
bool closedToOthers(const struct stat &folder)
{
    return folder.st_uid == 0 && !othersMayWrite(folder);
}

// The status of the folder that holds the path; one that cannot be examined counts as open.
struct stat holderOf(const QString &path)
{
    struct stat folder
    {
    };
    if (::lstat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &folder) != 0)
        folder.st_mode = S_IFDIR | S_IWOTH;
    return folder;
}

QString cleanAbsolute(const QString &folder)
{
    QString absolute = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    while (absolute.size() > 1 && absolute.endsWith(QLatin1Char('/')))
        absolute.chop(1);
    return absolute;
}

// The mounts met on one question, read from the thread's table once, with what was found of
// each.
struct MountQuestion
{
    std::optional<MountLayers> table;
    bool reread = false;
    int depth = 0; // overlays whose layers are being walked
    QSet<quint64> serving; // mounts found to serve
};

// Overlays stack at most two deep in the kernel.
constexpr int maxOverlayDepth = 3;

FolderChain::Walk walkRootOnly(const QString &absolute, QString *refusal, int *error,
                               MountQuestion &question);

QString layerRefusal(const MountLayers::Mount &mount, const QString &path, MountQuestion &question)
{
    if (question.depth >= maxOverlayDepth)
        return QStringLiteral("%1 lies on overlay mounts stacked more than %2 deep")
            .arg(path)
            .arg(maxOverlayDepth);
    for (const QByteArray &layer : mount.layers) {
        const QString folder = QFile::decodeName(layer);
        QString why;
        ++question.depth;
        const FolderChain::Walk walk = walkRootOnly(folder, &why, nullptr, question);
        --question.depth;
        if (walk.missing)
            why = QStringLiteral("it cannot be found");
        if (!why.isEmpty())
            return QStringLiteral("%1 lies on an overlay mount of %2, and %3")
                .arg(path, folder, why);
    }
    return {};
}

// Why the open folder must not hold root's quarantine for the mount it lies on: an idmapped
// mount may show a user's files as root's, and an overlay shows whatever its layers hold, so
// each layer must pass the rule itself.
QString mountRefusal(int fd, const QString &path, MountQuestion &question)
{
    struct statx status
    {
    };
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &status) != 0
        || !(status.stx_mask & STATX_MNT_ID))
        return QStringLiteral("the mount that holds %1 cannot be told").arg(path);
    const quint64 mountId = status.stx_mnt_id;
    if (question.serving.contains(mountId))
        return {};
    // A mount made since the table was read is not in it: read once more.
    if (!question.table || (!question.table->lists(int(mountId)) && !question.reread)) {
        question.reread = question.table.has_value();
        question.table = MountLayers::current();
    }
    if (!question.table->error().isEmpty())
        return QStringLiteral("the mount that holds %1 cannot be told: %2")
            .arg(path, question.table->error());
    if (!question.table->lists(int(mountId)))
        return QStringLiteral("%1 lies on a mount the mount table does not list").arg(path);
    const MountLayers::Mount *shown = question.table->shown(int(mountId));
    if (!shown) {
        question.serving.insert(mountId);
        return {};
    }
    // A copy: walking the layers may read the table again.
    const MountLayers::Mount mount = *shown;
    QString why;
    if (!mount.untold.isEmpty())
        why = QStringLiteral("%1 lies on a mount that cannot be examined: %2")
                  .arg(path, mount.untold);
    else if (mount.idmapped)
        why = QStringLiteral("%1 lies on an idmapped mount, which may show another user's files "
                             "as root's")
                  .arg(path);
    else if (mount.overlay)
        why = layerRefusal(mount, path, question);
    if (why.isEmpty())
        question.serving.insert(mountId);
    return why;
}

// Whether each folder on the way is root's and closed to others but for a sticky one above a
// folder of root's, and on no mount that shows others' folders as root's; fills `refusal` with
// the first that is not (error: EACCES), or with the link or file on the way that stops the walk
// (error: its errno). The walk ends at the folder, or at the first one missing.
FolderChain::Walk walkRootOnly(const QString &absolute, QString *refusal, int *error,
                               MountQuestion &question)
{
    QString stickyFolder; // the folder last examined, when others may write it
    FolderChain::Options options;
    options.check = [&](int fd, const QString &path, bool, QString *why) {
        struct stat info
        {
        };
        if (path == QLatin1String("/"))
            stickyFolder.clear(); // a followed link starts the walk again
        if (::fstat(fd, &info) != 0) {
            *why = QStringLiteral("%1 cannot be examined: %2").arg(path, errnoText(errno));
            return false;
        }
        // Whoever mounted it decides what its server says of owners and modes.
        if (const std::optional<uid_t> by = FolderChain::userMountOf(fd, info); by && *by != 0) {
            *why = QStringLiteral("%1 lies on a file system a user mounted (FUSE), which may "
                                  "claim any owner")
                       .arg(path);
            return false;
        }
        if (info.st_uid != 0) {
            *why = QStringLiteral("%1 belongs to uid %2, not to root").arg(path).arg(info.st_uid);
            return false;
        }
        // In a sticky folder only a name's owner may rename or remove it, so a folder of root's
        // below it stays root's.
        if (othersMayWrite(info) && !(info.st_mode & S_ISVTX)) {
            *why = QStringLiteral("%1 may be written by other users").arg(path);
            return false;
        }
        if (*why = mountRefusal(fd, path, question); !why->isEmpty())
            return false;
        stickyFolder = othersMayWrite(info) ? path : QString();
        return true;
    };
    FolderChain::Walk walk = FolderChain::walk(absolute, options, refusal);
    int code = walk.folder.valid() ? 0 : errno;
    if (walk.folder.valid() && !stickyFolder.isEmpty()) {
        *refusal = QStringLiteral("%1 may be written by other users (a sticky folder counts only "
                                  "above a folder of root's)")
                       .arg(stickyFolder);
        walk.folder.reset();
        code = EACCES;
    } else if (walk.folder.valid() || walk.missing) {
        refusal->clear();
        code = 0;
    }
    if (error)
        *error = code;
    return walk;
}

FolderChain::Walk walkRootOnly(const QString &absolute, QString *refusal, int *error = nullptr)
{
    MountQuestion question;
    return walkRootOnly(absolute, refusal, error, question);
}

} // namespace

QString folderRefusal(const QString &folder, int *error)
{
    if (error)
        *error = 0;
    if (::geteuid() != 0)
        return {};
    QString refusal;
    walkRootOnly(cleanAbsolute(folder), &refusal, error);
    return refusal;
}

QString refusedFolderText(const QString &folder, const QString &why, int error)
{
    const QString named = QStringLiteral("The quarantine folder %1").arg(folder);
    if (error != EACCES) {
        debugLog(QStringLiteral("%1: %2").arg(named, why));
        return SafeFileMove::unreachableFolderText(named, error);
    }
    return QStringLiteral("%1 is not used: run as root, the quarantine is kept only where root "
                          "alone may write, and %2. To move it, name a folder only root may "
                          "write with -path, or use -resetpath for the disk's default folder.")
        .arg(named, why);
}

QString untrustedReason(const struct stat &info, const struct stat &folder)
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
    // A second name could be anyone's file, linked in by whoever may write the folder; in a
    // folder only root writes it is root's own doing (a backup made with hard links).
    if (info.st_nlink != 1 && !closedToOthers(folder))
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
    return untrustedReason(info, holderOf(path));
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
        else if (struct stat holder {}; ::fstat(folder, &holder) != 0)
            why = QStringLiteral("unreadable: %1").arg(errnoText(errno));
        else if (why = untrustedReason(opened.info, holder); why.isEmpty())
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

FileDescriptor openQuarantineFolder(const QString &folder, QString *why)
{
    const QString absolute = cleanAbsolute(folder);
    const bool asRoot = ::geteuid() == 0;
    QString refusal;
    int error = 0;
    if (asRoot && (walkRootOnly(absolute, &refusal, &error), !refusal.isEmpty())) {
        if (why)
            *why = refusal;
        errno = error;
        return FileDescriptor();
    }
    const qsizetype slash = absolute.lastIndexOf(QLatin1Char('/'));
    const QString name = absolute.mid(slash + 1);
    FileDescriptor fd;
    bool made = false;
    if (!name.isEmpty()) {
        const FileDescriptor parent(
            FolderChain::open(absolute.left(std::max<qsizetype>(slash, 1)), true, why));
        if (!parent.valid())
            return fd;
        const QByteArray encoded = QFile::encodeName(name);
        made = ::mkdirat(parent.get(), encoded.constData(), 0700) == 0;
        if (!made && errno != EEXIST)
            return fd;
        fd.reset(::openat(parent.get(), encoded.constData(),
                          O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    } else {
        fd.reset(FolderChain::open(absolute, true, why));
    }
    if (!fd.valid() || !asRoot)
        return fd;
    // Checked again as made: in a sticky folder someone else could have made it first.
    const FolderChain::Walk walk = walkRootOnly(absolute, &refusal, &error);
    struct stat opened
    {
    };
    struct stat walked
    {
    };
    if (refusal.isEmpty()
        && (!walk.folder.valid() || ::fstat(fd.get(), &opened) != 0
            || ::fstat(walk.folder.get(), &walked) != 0 || opened.st_dev != walked.st_dev
            || opened.st_ino != walked.st_ino)) {
        refusal = QStringLiteral("%1 changed while it was made").arg(absolute);
        error = EACCES;
    }
    if (!refusal.isEmpty()) {
        if (why)
            *why = refusal;
        errno = error;
        return FileDescriptor();
    }
    // An existing folder named with -path (/srv, /etc) keeps its mode unless it already is a
    // quarantine: its other files are not ours to close. The program's own default folder is
    // closed whatever an earlier version left it as.
    if (!made && absolute != cleanAbsolute(ProtectedFolders::defaultQuarantineFolder())
        && ::faccessat(fd.get(), QFile::encodeName(QuarantineFiles::catalogFileName).constData(),
                       F_OK, AT_SYMLINK_NOFOLLOW)
            != 0)
        return fd;
    FileDescriptor readable(::openat(fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (readable.valid()
        && (::fchown(readable.get(), 0, 0) != 0 || ::fchmod(readable.get(), 0700) != 0))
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
