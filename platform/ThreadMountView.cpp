#include "platform/ThreadMountView.h"

#include <QDebug>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {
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
} // namespace

ThreadMountView::ThreadMountView(const UserMounts &mounts, uid_t keptUser, const QString &keptPath)
{
    if (::geteuid() != 0)
        return;
    QList<UserMounts::Mount> chosen;
    for (const UserMounts::Mount &mount : mounts.mounts()) {
        if (mount.mountedBy != keptUser && !isAtOrAbove(mount.mountPoint, keptPath))
            chosen.append(mount);
    }
    enter(chosen);
}

ThreadMountView::ThreadMountView(const QList<UserMounts::Mount> &mounts)
{
    if (::geteuid() == 0)
        enter(mounts);
}

void ThreadMountView::enter(const QList<UserMounts::Mount> &mounts)
{
    if (mounts.isEmpty())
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
    hide(mounts);
}

QList<UserMounts::Mount> ThreadMountView::inside(const UserMounts &mounts, const QString &folder,
                                                 const QString &kept)
{
    QList<UserMounts::Mount> chosen;
    for (const UserMounts::Mount &mount : mounts.mounts()) {
        if (mount.mountPoint != folder && isAtOrAbove(folder, mount.mountPoint)
            && !isAtOrAbove(mount.mountPoint, kept))
            chosen.append(mount);
    }
    return chosen;
}

void ThreadMountView::hide(const QList<UserMounts::Mount> &mounts)
{
    // Outer mounts first: detaching one takes every mount below it along, and walking to an inner
    // mount point through an outer user mount would enter it.
    QList<UserMounts::Mount> ordered = mounts;
    std::sort(ordered.begin(), ordered.end(), [](const auto &a, const auto &b) {
        return a.mountPoint.size() < b.mountPoint.size();
    });
    for (const UserMounts::Mount &mount : ordered) {
        const bool alreadyGone
            = std::any_of(m_hidden.cbegin(), m_hidden.cend(), [&mount](const auto &outer) {
                  return isAtOrAbove(outer.mountPoint, mount.mountPoint);
              });
        if (alreadyGone
            || ::umount2(QFile::encodeName(mount.mountPoint).constData(),
                         MNT_DETACH | UMOUNT_NOFOLLOW)
                == 0) {
            m_hidden.append(mount);
        } else if (errno != EINVAL && errno != ENOENT) {
            // EINVAL, ENOENT: unmounted since the table was read, so nothing is left to hide.
            m_error = systemError("cannot detach a user's mount") + QStringLiteral(" (")
                + mount.mountPoint + QLatin1Char(')');
        }
    }
}

ThreadMountView::~ThreadMountView()
{
    if (m_previous.valid() && ::setns(m_previous.get(), CLONE_NEWNS) != 0)
        qWarning().noquote() << systemError("cannot return to the earlier mount namespace");
}
