/*
 * Detaches one user mount in the main thread's mount namespace. detach compares the namespace of
 * /proc/self with this thread's; when they differ, the thread unshares its fs state, enters the
 * main one, runs detachHere and switches back. detachHere rereads the mount table and walks the
 * mount point from "/" one name at a time with openat2 refusing links. It stops when a folder on
 * the way lies on another listed mount, checks that the final handle is on the wanted mount id,
 * and unmounts through that handle's /proc/thread-self/fd path.
 */
#include "platform/HostMountDetach.h"

#include "platform/FileDescriptor.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Two handles on the same namespace file have the same device and inode, so equal pairs mean one
// namespace.
bool sameNamespace(int one, int other)
{
    struct stat a
    {
    };
    struct stat b
    {
    };
    return ::fstat(one, &a) == 0 && ::fstat(other, &b) == 0 && a.st_dev == b.st_dev
        && a.st_ino == b.st_ino;
}

// The id of the mount the handle is on, from what the kernel says of the open file: nothing is
// asked of the file system. -1 when it cannot be told.
int mountIdOf(const FileDescriptor &handle)
{
    // The kernel's fdinfo for the handle holds a line like "mnt_id:\t42"; at most 4095 bytes are
    // read, and a failed open or read leaves the text empty and gives -1.
    const QByteArray path = "/proc/thread-self/fdinfo/" + QByteArray::number(handle.get());
    const FileDescriptor info(::open(path.constData(), O_RDONLY | O_CLOEXEC));
    char text[4096];
    const ssize_t got = info.valid() ? ::read(info.get(), text, sizeof text - 1) : -1;
    for (const QByteArray &line : QByteArray(text, got > 0 ? got : 0).split('\n')) {
        bool ok = false;
        // "mnt_id:\t42" gives mid(7) = "\t42", trimmed to "42", so 42; lines that do not parse
        // leave ok false and are skipped.
        const int id = line.startsWith("mnt_id:") ? line.mid(7).trimmed().toInt(&ok) : -1;
        if (ok)
            return id;
    }
    return -1;
}

FileDescriptor openName(int folder, const QByteArray &name)
{
    open_how how {};
    // O_PATH gives a handle that only names the object; RESOLVE_NO_SYMLINKS makes a link in the
    // name fail instead of being followed.
    how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return FileDescriptor(int(::syscall(SYS_openat2, folder, name.constData(), &how, sizeof how)));
}

// In the namespace the thread is in now.
QString detachHere(const UserMounts::Mount &wanted)
{
    const FileDescriptor tableFile(::open("/proc/thread-self/mountinfo", O_RDONLY | O_CLOEXEC));
    if (!tableFile.valid())
        return QStringLiteral("the mount table cannot be opened: ") + errnoText();
    const UserMounts table = UserMounts::read(tableFile.get());
    if (!table.error().isEmpty())
        return table.error();
    // The id is looked up in a table read just now, so a mount that went away meanwhile counts as
    // done.
    const UserMounts::Mount *mount = table.withId(wanted.mountId);
    if (!mount)
        return {}; // gone already
    const QList<QByteArray> names = mount->mountPoint.split('/');
    FileDescriptor at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (const QByteArray &name : names) {
        if (name.isEmpty())
            continue;
        if (!at.valid())
            break;
        // Her other mount on the way would be looked up in.
        const UserMounts::Mount *onTheWay = table.withId(mountIdOf(at));
        if (onTheWay && onTheWay->mountId != mount->mountId)
            return QStringLiteral("another user's file system lies on the way");
        at = openName(at.get(), name);
    }
    if (!at.valid())
        return QStringLiteral("it cannot be reached without following a link: ") + errnoText();
    if (mountIdOf(at) != mount->mountId)
        return QStringLiteral("it was moved or replaced meanwhile");
    // Unmounting through the magic link of the held handle targets exactly the mount root that was
    // checked, instead of resolving the mount point again.
    const QByteArray held = "/proc/thread-self/fd/" + QByteArray::number(at.get());
    if (::umount2(held.constData(), MNT_DETACH) != 0)
        return errnoText();
    return {};
}
} // namespace

QString HostMountDetach::detach(const UserMounts::Mount &mount)
{
    const FileDescriptor host(::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC));
    const FileDescriptor own(::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC));
    if (!host.valid() || !own.valid())
        return QStringLiteral("the mount namespaces cannot be opened: ") + errnoText();
    // inView is true when this thread has a mount namespace of its own, different from the one
    // /proc/self shows.
    const bool inView = !sameNamespace(host.get(), own.get());
    // A thread that shares its root with others cannot change namespace.
    if (inView && (::unshare(CLONE_FS) != 0 || ::setns(host.get(), CLONE_NEWNS) != 0))
        return QStringLiteral("the host's mount namespace cannot be entered: ") + errnoText();
    QString failure = detachHere(mount);
    // The thread tries to return even after a failed detach, and that failure is appended to any
    // earlier one.
    if (inView && ::setns(own.get(), CLONE_NEWNS) != 0)
        failure += QStringLiteral("; the thread cannot return to its own view: ") + errnoText();
    return failure;
}
