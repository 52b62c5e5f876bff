#include "platform/ThreadMountView.h"

#include "platform/EscapedText.h"
#include "platform/MountDetacher.h"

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
// Why this thread could not return from a view it took: it stays in that view, so it takes no
// other, and every later request on it fails saying so.
thread_local QString t_noWayBack;

QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}
} // namespace

ThreadMountView::Choice ThreadMountView::Choice::othersMounts(uid_t keptUser,
                                                              const QString &keptPath)
{
    const QByteArray kept = QFile::encodeName(keptPath);
    return {[keptUser, kept](const UserMounts::Mount &mount) {
                return mount.mountedBy != keptUser
                    && !UserMounts::isAtOrAbove(mount.mountPoint, kept);
            },
            {keptPath}};
}

ThreadMountView::Choice ThreadMountView::Choice::inside(const QString &folder, const QString &kept)
{
    const QByteArray folderBytes = QFile::encodeName(folder);
    const QByteArray keptBytes = QFile::encodeName(kept);
    return {[folderBytes, keptBytes](const UserMounts::Mount &mount) {
                return mount.mountPoint != folderBytes
                    && UserMounts::isAtOrAbove(folderBytes, mount.mountPoint)
                    && !UserMounts::isAtOrAbove(mount.mountPoint, keptBytes);
            },
            {folder, kept}};
}

ThreadMountView::ThreadMountView(const Choice &choice, Lifetime lifetime)
{
    if (!t_noWayBack.isEmpty())
        m_error = QStringLiteral("this thread is still in an earlier view of the mounts: ")
            + t_noWayBack;
    else if (::geteuid() == 0)
        enter(choice, lifetime);
}

void ThreadMountView::enter(const Choice &choice, Lifetime lifetime)
{
    const UserMounts table = UserMounts::current();
    if (!table.error().isEmpty()) {
        m_error = QStringLiteral("the mount table cannot be read: ") + table.error();
        return;
    }
    m_host = table.mounts();
    // Taken even with no user's mount in the table: one made later must not show in the view.
    if (lifetime == Lifetime::UntilDestroyed) {
        m_previous = FileDescriptor(::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC));
        if (!m_previous.valid()) {
            m_error = systemError("cannot open this thread's mount namespace");
            return;
        }
    }
    if (::unshare(CLONE_NEWNS) != 0) {
        m_error = systemError("cannot take a mount namespace of its own");
        m_previous = FileDescriptor();
        return;
    }
    // Without this a detach would reach the mounts of every other view, and a mount made in
    // another view would show in this one.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        m_error = systemError("cannot make the mounts of its own namespace private");
        return;
    }
    QList<Identity> before;
    for (const QString &folder : choice.keptFolders)
        before.append(identity(folder));
    MountDetacher detacher(choice.hides);
    m_error = detacher.run();
    m_hidden = detacher.detached();
    addHiddenToHost();
    if (!m_error.isEmpty())
        return;
    for (qsizetype i = 0; i < choice.keptFolders.size(); ++i) {
        if (identity(choice.keptFolders.at(i)) != before.at(i)) {
            m_error = QStringLiteral("%1 is no longer the folder it was once the users' file "
                                     "systems were hidden")
                          .arg(EscapedText::of(choice.keptFolders.at(i)));
            return;
        }
    }
}

void ThreadMountView::addHiddenToHost()
{
    // A mount made between the two reads of the table is outside the view all the same. Mount ids
    // are the view's own once it is taken: a mount is told by its file system and place.
    for (const UserMounts::Mount &mount : std::as_const(m_hidden)) {
        const bool known
            = std::any_of(m_host.cbegin(), m_host.cend(), [&mount](const UserMounts::Mount &host) {
                  return host.device == mount.device && host.mountPoint == mount.mountPoint;
              });
        if (!known)
            m_host.append(mount);
    }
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
    if (!m_previous.valid())
        return;
    // A thread started in the view shares this thread's root and working folder, which keeps it
    // from changing namespace: this thread takes a copy of its own first.
    if (::unshare(CLONE_FS) == 0 && ::setns(m_previous.get(), CLONE_NEWNS) == 0)
        return;
    t_noWayBack = systemError("cannot return to the earlier mount namespace");
    qCritical().noquote() << t_noWayBack << "- this thread takes no other view";
}
