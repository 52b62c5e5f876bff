#include "platform/ThreadMountView.h"

#include "platform/DiskMountCopy.h"
#include "platform/EscapedText.h"

#include <QDebug>
#include <QFile>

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

struct Identity
{
    int error = 0;
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const Identity &) const = default;
};

Identity identityOf(int fd)
{
    struct statx status
    {
    };
    // Told from what the kernel holds: nothing is asked of the file system.
    if (fd < 0 || ::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_INO, &status) != 0)
        return {errno, 0, 0};
    return {0, (quint64(status.stx_dev_major) << 32) | status.stx_dev_minor, status.stx_ino};
}

Identity identityOf(const QString &folder)
{
    const FileDescriptor handle(::open(QFile::encodeName(folder).constData(), O_PATH | O_CLOEXEC));
    return identityOf(handle.get());
}
} // namespace

ThreadMountView::Choice ThreadMountView::Choice::othersMounts(uid_t keptUser,
                                                              const QString &keptPath)
{
    return {keptPath, keptUser, QString()};
}

ThreadMountView::Choice ThreadMountView::Choice::inside(const QString &folder, const QString &kept)
{
    return {folder, std::nullopt, kept};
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
    // Nothing mounted in another view shows in this one, nor the other way round.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        m_error = systemError("cannot make the mounts of its own namespace private");
        return;
    }
    m_error = makeView(choice);
}

QString ThreadMountView::makeView(const Choice &choice)
{
    // Read once, in the namespace itself: its mount ids are the ones the view is made of.
    const UserMounts table = UserMounts::current();
    if (!table.error().isEmpty())
        return QStringLiteral("the mount table cannot be read: ") + table.error();
    m_host = table.mounts();
    const Identity keptBefore
        = choice.keptFolder.isEmpty() ? Identity() : identityOf(choice.keptFolder);
    const QByteArray disk = QFile::encodeName(choice.disk);
    const DiskMountCopy::Result copy = DiskMountCopy::make(disk, table, choice.allowedUser);
    if (!copy.error.isEmpty())
        return copy.error;
    m_hidden = copy.leftOut;
    // Reached again in the view, so a later path names the copy and not what lay there before.
    if (!choice.keptFolder.isEmpty()
        && ::chdir(QFile::encodeName(choice.keptFolder).constData()) != 0)
        return QStringLiteral("%1 cannot be entered in the view: %2")
            .arg(EscapedText::of(choice.keptFolder), QString::fromLocal8Bit(std::strerror(errno)));
    const DiskMountCopy::Reached again
        = DiskMountCopy::reach(disk, table, choice.allowedUser, {copy.copyMountId});
    if (!again.error.isEmpty())
        return again.error;
    const Identity diskAfter = identityOf(again.folder.get());
    if (again.mountId != copy.copyMountId
        || diskAfter != Identity {0, copy.diskDevice, copy.diskInode})
        return QStringLiteral("%1 is no longer the folder it was once the view of the disk was "
                              "made")
            .arg(UserMounts::shownPoint(disk));
    if (!choice.keptFolder.isEmpty() && identityOf(choice.keptFolder) != keptBefore)
        return QStringLiteral("%1 is no longer the folder it was once the view of the disk was "
                              "made")
            .arg(EscapedText::of(choice.keptFolder));
    return QString();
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
