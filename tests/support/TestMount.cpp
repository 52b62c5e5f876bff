/*
 * Makes mounts for tests that undo themselves. idmappedBind() clones a folder's tree and attaches
 * it at another place with an idmap taken from a throwaway user namespace; overlay() mounts an
 * overlay file system. Each returns a TestMount whose m_made says whether the mount worked and
 * whose m_why names the failing step. The destructor detaches the mount only when m_made is set,
 * and a move clears it in the source, so only one object detaches a given mount.
 */
#include "TestMount.h"

#include "platform/FileDescriptor.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/mount.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QString systemError(const char *what)
{
    // Reads errno, so call it straight after the failing call: it gives "what: message".
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}

bool writeFile(const QByteArray &path, const QByteArray &text)
{
    const FileDescriptor fd(::open(path.constData(), O_WRONLY | O_CLOEXEC));
    return fd.valid() && ::write(fd.get(), text.constData(), size_t(text.size())) == text.size();
}

// A user namespace in which `shown` is root, held by the returned handle: a child process makes
// it, the maps are written from here, and the child goes.
FileDescriptor userNamespaceShowingAsRoot(uid_t shown, QString *why)
{
    // ready tells the parent whether unshare worked. release keeps the child, and with it its
    // /proc entry and namespace, alive until the maps are written and the namespace is opened.
    int ready[2];
    int release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) {
        *why = systemError("pipe");
        return FileDescriptor();
    }
    const FileDescriptor readyRead(ready[0]), readyWrite(ready[1]);
    const FileDescriptor releaseRead(release[0]), releaseWrite(release[1]);
    const pid_t child = ::fork();
    if (child < 0) {
        *why = systemError("fork");
        return FileDescriptor();
    }
    if (child == 0) {
        // Only system calls here: the test process has threads.
        const char made = ::unshare(CLONE_NEWUSER) == 0 ? '1' : '0';
        (void)!::write(ready[1], &made, 1);
        char done;
        (void)!::read(release[0], &done, 1);
        ::_exit(0);
    }
    char made = '0';
    // A failed unshare, or a child that ended without writing, leaves told false.
    const bool told = ::read(readyRead.get(), &made, 1) == 1 && made == '1';
    const QByteArray proc = "/proc/" + QByteArray::number(child);
    // One line pairs id `shown` inside the namespace with 0 outside, length 1: for shown 1000 it
    // is "1000 0 1\n". The same map serves uids and gids.
    const QByteArray map = QByteArray::number(shown) + " 0 1\n";
    FileDescriptor ns;
    if (!told)
        *why = QStringLiteral("no user namespace can be made here");
    else if (!writeFile(proc + "/uid_map", map) || !writeFile(proc + "/gid_map", map))
        *why = systemError("writing the namespace's maps");
    else if (ns.reset(::open((proc + "/ns/user").constData(), O_RDONLY | O_CLOEXEC)); !ns.valid())
        *why = systemError("opening the user namespace");
    (void)!::write(releaseWrite.get(), "x", 1);
    ::waitpid(child, nullptr, 0);
    // Invalid whenever a step failed, with why set; the child is released and reaped on every
    // path.
    return ns;
}

} // namespace

TestMount TestMount::idmappedBind(const QString &source, const QString &target, uid_t shown)
{
    TestMount mount;
    if (::geteuid() != 0) {
        mount.m_why = QStringLiteral("only root makes mounts");
        return mount;
    }
    const FileDescriptor ns = userNamespaceShowingAsRoot(shown, &mount.m_why);
    if (!ns.valid())
        return mount;
    // OPEN_TREE_CLONE gives a copy of the source tree that is not attached anywhere yet, so it can
    // take attributes before move_mount places it at target.
    const FileDescriptor tree(
        int(::syscall(SYS_open_tree, AT_FDCWD, QFile::encodeName(source).constData(),
                      OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC)));
    // Value-initialized, so every field other than attr_set and userns_fd stays zero.
    struct mount_attr attributes
    {
    };
    attributes.attr_set = MOUNT_ATTR_IDMAP;
    attributes.userns_fd = quint64(ns.get());
    if (!tree.valid())
        mount.m_why = systemError("open_tree");
    else if (::syscall(SYS_mount_setattr, tree.get(), "", AT_EMPTY_PATH, &attributes,
                       sizeof attributes)
             != 0)
        mount.m_why = systemError("the file system takes no idmapped mount (mount_setattr)");
    else if (::syscall(SYS_move_mount, tree.get(), "", AT_FDCWD,
                       QFile::encodeName(target).constData(), MOVE_MOUNT_F_EMPTY_PATH)
             != 0)
        mount.m_why = systemError("move_mount");
    else
        mount.m_made = true;
    // Recorded even on failure; only m_made decides whether the destructor unmounts.
    mount.m_target = target;
    return mount;
}

TestMount TestMount::overlay(const QStringList &lower, const QString &upper, const QString &work,
                             const QString &target)
{
    TestMount mount;
    // The layers join with ':' in order: {"/a", "/b"} gives "lowerdir=/a:/b".
    QByteArray options = "lowerdir=" + QFile::encodeName(lower.join(QLatin1Char(':')));
    // With no upper folder the work folder is not passed, and the overlay is read-only.
    if (!upper.isEmpty())
        options += ",upperdir=" + QFile::encodeName(upper) + ",workdir=" + QFile::encodeName(work);
    if (::mount("overlay", QFile::encodeName(target).constData(), "overlay", 0, options.constData())
        != 0)
        mount.m_why = systemError("the kernel makes no overlay here");
    else
        mount.m_made = true;
    mount.m_target = target;
    return mount;
}

TestMount::TestMount(TestMount &&other) noexcept
    : m_target(std::move(other.m_target))
    , m_made(other.m_made)
    , m_why(std::move(other.m_why))
{
    other.m_made = false;
}

TestMount::~TestMount()
{
    // MNT_DETACH unmounts lazily, so files still open inside the mount do not block it.
    if (m_made)
        ::umount2(QFile::encodeName(m_target).constData(), MNT_DETACH);
}
