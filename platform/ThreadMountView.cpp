#include "platform/ThreadMountView.h"

#include <QDebug>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A rename above a mount between reading the table and reaching the mount is met by reading the
// table again, a few times; a user who keeps renaming makes the view fail, never go wrong.
constexpr int hideAttempts = 10;

// Whether the mount point is the path or a folder above it.
bool isAtOrAbove(const QString &point, const QString &path)
{
    return point == QLatin1String("/") || path == point
        || (path.startsWith(point) && path.at(point.size()) == QLatin1Char('/'));
}

QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}

// The mount point opened one name at a time from "/", following no link (a link as the last name
// is opened as itself, so it is no mount's root). Invalid with errno set otherwise.
FileDescriptor reachWithoutLinks(const QString &mountPoint)
{
    FileDescriptor at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    const QList<QByteArray> names = QFile::encodeName(mountPoint).split('/');
    for (qsizetype i = 1; at.valid() && i < names.size(); ++i) {
        const QByteArray &name = names.at(i);
        if (name.isEmpty() || name == "." || name == "..") {
            errno = EINVAL;
            return FileDescriptor();
        }
        const bool last = i == names.size() - 1;
        at.reset(::openat(at.get(), name.constData(),
                          O_PATH | O_NOFOLLOW | O_CLOEXEC | (last ? 0 : O_DIRECTORY)));
    }
    return at;
}

// The id of the mount the handle is on, as the kernel says of the open file: nothing is asked of
// the file system, so a server that never answers cannot hold it. -1 when it cannot be told.
int mountIdOf(const FileDescriptor &handle)
{
    const QByteArray path = "/proc/thread-self/fdinfo/" + QByteArray::number(handle.get());
    const FileDescriptor info(::open(path.constData(), O_RDONLY | O_CLOEXEC));
    char text[4096];
    const ssize_t got = info.valid() ? ::read(info.get(), text, sizeof text - 1) : -1;
    if (got <= 0)
        return -1;
    for (const QByteArray &line : QByteArray(text, got).split('\n')) {
        if (!line.startsWith("mnt_id:"))
            continue;
        bool ok = false;
        const int id = line.mid(7).trimmed().toInt(&ok);
        return ok ? id : -1;
    }
    return -1;
}
} // namespace

ThreadMountView::Choice ThreadMountView::Choice::othersMounts(uid_t keptUser,
                                                              const QString &keptPath)
{
    return {[keptUser, keptPath](const UserMounts::Mount &mount) {
                return mount.mountedBy != keptUser && !isAtOrAbove(mount.mountPoint, keptPath);
            },
            {keptPath}};
}

ThreadMountView::Choice ThreadMountView::Choice::inside(const QString &folder, const QString &kept)
{
    return {[folder, kept](const UserMounts::Mount &mount) {
                return mount.mountPoint != folder && isAtOrAbove(folder, mount.mountPoint)
                    && !isAtOrAbove(mount.mountPoint, kept);
            },
            {folder, kept}};
}

ThreadMountView::ThreadMountView(const Choice &choice)
{
    if (::geteuid() == 0)
        enter(choice);
}

void ThreadMountView::enter(const Choice &choice)
{
    const UserMounts table = UserMounts::current();
    if (!table.error().isEmpty()) {
        m_error = QStringLiteral("the users' file systems cannot be told: ") + table.error();
        return;
    }
    if (std::none_of(table.mounts().cbegin(), table.mounts().cend(), choice.hides))
        return;
    m_previous = FileDescriptor(::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC));
    if (!m_previous.valid()) {
        m_error = systemError("cannot open this thread's mount namespace");
        return;
    }
    if (::unshare(CLONE_NEWNS) != 0) {
        m_error = systemError("cannot take a mount namespace of its own");
        m_previous = FileDescriptor();
        return;
    }
    // Without this a detach would reach the mounts of every other view.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        m_error = systemError("cannot make the mounts of its own namespace private");
        return;
    }
    QList<Identity> before;
    for (const QString &folder : choice.keptFolders)
        before.append(identity(folder));
    if (!hide(choice))
        return;
    for (qsizetype i = 0; i < choice.keptFolders.size(); ++i) {
        if (identity(choice.keptFolders.at(i)) != before.at(i)) {
            m_error = QStringLiteral("%1 is no longer the folder it was once the users' file "
                                     "systems were hidden")
                          .arg(choice.keptFolders.at(i));
            return;
        }
    }
}

bool ThreadMountView::hide(const Choice &choice)
{
    QString failure;
    for (int attempt = 0; attempt < hideAttempts; ++attempt) {
        // Read in this view: its mounts have ids of their own.
        const UserMounts table = UserMounts::current();
        if (!table.error().isEmpty()) {
            m_error = QStringLiteral("the users' file systems cannot be told: ") + table.error();
            return false;
        }
        QList<UserMounts::Mount> chosen;
        QList<int> chosenIds;
        for (const UserMounts::Mount &mount : table.mounts()) {
            if (choice.hides(mount)) {
                chosen.append(mount);
                chosenIds.append(mount.mountId);
            }
        }
        failure.clear();
        for (const UserMounts::Mount &mount : chosen) {
            // Detaching a mount takes every mount below it along.
            if (table.liesBelowAny(mount.mountId, chosenIds))
                continue;
            const QString why = detach(mount, table, chosenIds);
            if (!why.isEmpty()) {
                failure = why;
                continue;
            }
            for (const UserMounts::Mount &inner : chosen) {
                if (inner.mountId == mount.mountId
                    || table.liesBelowAny(inner.mountId, {mount.mountId}))
                    m_hidden.append(inner);
            }
        }
        if (failure.isEmpty())
            return true;
    }
    m_error = failure;
    return false;
}

QString ThreadMountView::detach(const UserMounts::Mount &mount, const UserMounts &table,
                                const QList<int> &chosenIds)
{
    // A walk ends on the topmost mount at a path: another chosen mount stacked on hers goes first.
    for (qsizetype stacked = 0; stacked <= chosenIds.size(); ++stacked) {
        const FileDescriptor handle = reachWithoutLinks(mount.mountPoint);
        if (!handle.valid())
            return systemError("a user's file system cannot be reached without following a link")
                + QStringLiteral(" (") + mount.mountPoint + QLatin1Char(')');
        const int reached = mountIdOf(handle);
        const bool isHers = reached == mount.mountId;
        if (!isHers
            && !(chosenIds.contains(reached) && table.liesBelowAny(reached, {mount.mountId})))
            return QStringLiteral("%1 is no longer the user's file system the mount table "
                                  "names there")
                .arg(mount.mountPoint);
        // The handle's own mount, whatever its folders are renamed to meanwhile.
        const QByteArray held = "/proc/thread-self/fd/" + QByteArray::number(handle.get());
        if (::umount2(held.constData(), MNT_DETACH) != 0)
            return systemError("cannot detach a user's file system") + QStringLiteral(" (")
                + mount.mountPoint + QLatin1Char(')');
        if (isHers)
            return QString();
    }
    return QStringLiteral("%1: too many file systems are stacked there").arg(mount.mountPoint);
}

ThreadMountView::Identity ThreadMountView::identity(const QString &folder)
{
    Identity result;
    const FileDescriptor handle(::open(QFile::encodeName(folder).constData(), O_PATH | O_CLOEXEC));
    struct statx status
    {
    };
    // Told from what the kernel holds: nothing is asked of the file system.
    if (!handle.valid()
        || ::statx(handle.get(), "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_INO | STATX_MNT_ID,
                   &status)
            != 0) {
        result.error = errno;
        return result;
    }
    result.mountId = status.stx_mnt_id;
    result.device = (quint64(status.stx_dev_major) << 32) | status.stx_dev_minor;
    result.inode = status.stx_ino;
    return result;
}

ThreadMountView::~ThreadMountView()
{
    if (m_previous.valid() && ::setns(m_previous.get(), CLONE_NEWNS) != 0)
        qWarning().noquote() << systemError("cannot return to the earlier mount namespace");
}
