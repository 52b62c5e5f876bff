#include "platform/DiskMountCopy.h"

#include <QQueue>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}

// One name looked up in folder: across a mount only when `crossing`, never by a link.
FileDescriptor openStep(int folder, const QByteArray &name, bool crossing)
{
    open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | (crossing ? 0 : RESOLVE_NO_XDEV);
    return FileDescriptor(int(::syscall(SYS_openat2, folder, name.constData(), &how, sizeof how)));
}

struct Identity
{
    int mountId = -1;
    quint64 device = 0;
    quint64 inode = 0;
};

// Told from what the kernel holds: nothing is asked of the file system.
Identity identityOf(int fd)
{
    struct statx status
    {
    };
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_INO | STATX_MNT_ID, &status) != 0)
        return {};
    return {int(status.stx_mnt_id), (quint64(status.stx_dev_major) << 32) | status.stx_dev_minor,
            status.stx_ino};
}

bool sameFile(const Identity &one, const Identity &other)
{
    return one.mountId >= 0 && one.device == other.device && one.inode == other.inode;
}

QByteArray joined(const QByteArray &folder, const QByteArray &name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// The mount the table puts on top at point in the mount parent: the last one mounted there,
// and any stacked on it.
int coveringMount(const UserMounts &table, int parent, const QByteArray &point)
{
    int top = -1;
    for (int child : table.childrenOf(parent)) {
        const UserMounts::Node *node = table.node(child);
        if (node && !node->pointCut && node->mountPoint == point)
            top = child;
    }
    for (int next = top; next >= 0;) {
        top = next;
        next = -1;
        for (int child : table.childrenOf(top)) {
            const UserMounts::Node *node = table.node(child);
            if (node && !node->pointCut && node->mountPoint == point)
                next = child;
        }
    }
    return top;
}

QString madeBy(const UserMounts::Node &node)
{
    return node.mountedBy == uid_t(-1) ? QStringLiteral("an unknown user")
                                       : QStringLiteral("uid %1").arg(node.mountedBy);
}

bool allowed(const UserMounts::Node &node, std::optional<uid_t> allowedUser)
{
    return !node.byUser || (allowedUser && node.mountedBy == *allowedUser);
}

QList<QByteArray> namesBelow(const QByteArray &folder, const QByteArray &path)
{
    QList<QByteArray> names;
    for (const QByteArray &name : path.mid(folder == "/" ? 0 : folder.size()).split('/'))
        if (!name.isEmpty())
            names.append(name);
    return names;
}

bool below(const QByteArray &folder, const QByteArray &path)
{
    return path != folder && UserMounts::isAtOrAbove(folder, path);
}

// Root's own mounts below the disk put back in the copy, parents before children.
class PutBack
{
public:
    PutBack(const QByteArray &disk, const UserMounts &table, int diskMount, int diskFolder,
            int copyRoot, std::optional<uid_t> allowedUser)
        : m_disk(disk)
        , m_table(table)
        , m_diskMount(diskMount)
        , m_diskFolder(diskFolder)
        , m_copyRoot(copyRoot)
        , m_allowedUser(allowedUser)
    {
    }

    // Root's mounts (and the allowed user's) that could not be put back.
    QList<UserMounts::Mount> run()
    {
        QList<UserMounts::Mount> leftOut;
        // Each with whether it can be put back: none below a user's mount or one left out.
        QQueue<std::pair<int, bool>> waiting;
        for (int child : m_table.childrenOf(m_diskMount))
            waiting.enqueue({child, true});
        QSet<int> seen;
        while (!waiting.isEmpty()) {
            const auto [id, reachable] = waiting.dequeue();
            const UserMounts::Node *node = m_table.node(id);
            // A loop in the table ends too.
            if (!node || !below(m_disk, node->mountPoint) || seen.contains(id))
                continue;
            seen.insert(id);
            bool putBack = false;
            if (allowed(*node, m_allowedUser)) {
                const Outcome outcome = reachable ? place(*node) : Outcome::LeftOut;
                putBack = outcome != Outcome::LeftOut;
                if (!putBack)
                    leftOut.append({id, node->device, node->byUser ? node->mountedBy : 0,
                                    node->mountPoint, node->pointCut});
            }
            for (int child : m_table.childrenOf(id))
                waiting.enqueue({child, putBack});
        }
        return leftOut;
    }

private:
    enum class Outcome { Placed, Covered, LeftOut };

    // The mount found again by its place in the disk and copied alone to the same place in the
    // copy; each name is looked up in the disk and in the copy side by side, and both must be
    // the same folder.
    Outcome place(const UserMounts::Node &node)
    {
        if (node.pointCut)
            return Outcome::LeftOut;
        const QList<QByteArray> names = namesBelow(m_disk, node.mountPoint);
        FileDescriptor original(::fcntl(m_diskFolder, F_DUPFD_CLOEXEC, 0));
        FileDescriptor copy(::fcntl(m_copyRoot, F_DUPFD_CLOEXEC, 0));
        int originalMount = m_diskMount;
        QByteArray path = m_disk;
        for (qsizetype i = 0; i < names.size(); ++i) {
            const QByteArray &name = names.at(i);
            const bool last = i + 1 == names.size();
            path = joined(path, name);
            FileDescriptor nextOriginal = openStep(original.get(), name, false);
            FileDescriptor nextCopy = openStep(copy.get(), name, false);
            const int copyError = nextCopy.valid() ? 0 : errno;
            if (nextOriginal.valid()) {
                // Not a mount point any more: its place was renamed.
                if (last || !nextCopy.valid()
                    || !sameFile(identityOf(nextOriginal.get()), identityOf(nextCopy.get())))
                    return Outcome::LeftOut;
                original = std::move(nextOriginal);
                copy = std::move(nextCopy);
                continue;
            }
            if (errno != EXDEV)
                return Outcome::LeftOut;
            const int covering = coveringMount(m_table, originalMount, path);
            const UserMounts::Node *top = m_table.node(covering);
            if (!top || !allowed(*top, m_allowedUser))
                return Outcome::LeftOut;
            nextOriginal = openStep(original.get(), name, true);
            const Identity landed = identityOf(nextOriginal.get());
            if (landed.mountId != covering)
                return Outcome::LeftOut;
            if (last) {
                // Another of root's mounts stacked on it hides it: that one is put back.
                if (covering != node.mountId)
                    return Outcome::Covered;
                if (!nextCopy.valid())
                    return Outcome::LeftOut;
                return attach(nextOriginal.get(), nextCopy.get()) ? Outcome::Placed
                                                                  : Outcome::LeftOut;
            }
            // A mount above it, put back before it.
            if (copyError != EXDEV)
                return Outcome::LeftOut;
            nextCopy = openStep(copy.get(), name, true);
            if (!nextCopy.valid() || !sameFile(landed, identityOf(nextCopy.get())))
                return Outcome::LeftOut;
            original = std::move(nextOriginal);
            copy = std::move(nextCopy);
            originalMount = covering;
        }
        return Outcome::LeftOut;
    }

    static bool attach(int mountRoot, int place)
    {
        const FileDescriptor clone(
            ::open_tree(mountRoot, "", OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_EMPTY_PATH));
        return clone.valid()
            && ::move_mount(clone.get(), "", place, "",
                            MOVE_MOUNT_F_EMPTY_PATH | MOVE_MOUNT_T_EMPTY_PATH)
            == 0;
    }

    const QByteArray m_disk;
    const UserMounts &m_table;
    const int m_diskMount;
    const int m_diskFolder;
    const int m_copyRoot;
    const std::optional<uid_t> m_allowedUser;
};
} // namespace

DiskMountCopy::Reached DiskMountCopy::reach(const QByteArray &disk, const UserMounts &table,
                                            std::optional<uid_t> allowedUser,
                                            const QSet<int> &ownMounts)
{
    Reached reached;
    reached.folder = FileDescriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    reached.mountId = identityOf(reached.folder.get()).mountId;
    if (!reached.folder.valid() || reached.mountId < 0) {
        reached.error = systemError("cannot open the root folder");
        return reached;
    }
    QByteArray path = "/";
    for (const QByteArray &name : namesBelow("/", disk)) {
        path = joined(path, name);
        FileDescriptor next = openStep(reached.folder.get(), name, false);
        if (!next.valid() && errno == EXDEV) {
            // The table tells whose mount covers the name before anything crosses into it.
            const int covering = coveringMount(table, reached.mountId, path);
            const UserMounts::Node *top = table.node(covering);
            if (top && !allowed(*top, allowedUser)) {
                reached.error = QStringLiteral("%1 is a file system that %2 mounted, on the way "
                                               "to the disk")
                                    .arg(UserMounts::shownPoint(top->mountPoint, top->pointCut),
                                         madeBy(*top));
                return reached;
            }
            next = openStep(reached.folder.get(), name, true);
            const int landed = identityOf(next.get()).mountId;
            const UserMounts::Node *node = table.node(landed);
            if (!ownMounts.contains(landed) && (!node || !allowed(*node, allowedUser))) {
                reached.error = QStringLiteral("the mount at %1 on the way to the disk is not "
                                               "one the mount table gave root")
                                    .arg(UserMounts::shownPoint(path));
                return reached;
            }
            reached.mountId = landed;
        }
        if (!next.valid()) {
            reached.error = QStringLiteral("%1: %2").arg(
                UserMounts::shownPoint(path), QString::fromLocal8Bit(std::strerror(errno)));
            return reached;
        }
        reached.folder = std::move(next);
    }
    return reached;
}

DiskMountCopy::Result DiskMountCopy::make(const QByteArray &disk, const UserMounts &table,
                                          std::optional<uid_t> allowedUser)
{
    Result result;
    const Reached reached = reach(disk, table, allowedUser);
    if (!reached.error.isEmpty()) {
        result.error = reached.error;
        return result;
    }
    const Identity folder = identityOf(reached.folder.get());
    result.diskDevice = folder.device;
    result.diskInode = folder.inode;
    // Without AT_RECURSIVE: the copy holds the disk's own file system alone.
    const FileDescriptor copy(
        ::open_tree(reached.folder.get(), "", OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_EMPTY_PATH));
    if (!copy.valid()) {
        result.error = systemError("cannot copy the disk's mount");
        return result;
    }
    if (::move_mount(copy.get(), "", reached.folder.get(), "",
                     MOVE_MOUNT_F_EMPTY_PATH | MOVE_MOUNT_T_EMPTY_PATH)
        != 0) {
        result.error = systemError("cannot put the copy of the disk's mount over the disk");
        return result;
    }
    result.copyMountId = identityOf(copy.get()).mountId;
    // The namespace's root is not left by a lookup from "/": the thread moves into the copy.
    if (disk == "/" && (::fchdir(copy.get()) != 0 || ::chroot(".") != 0)) {
        result.error = systemError("cannot make the copy of the disk the root folder");
        return result;
    }
    // The caller's own mounts are put back with root's: a request may wait on its own caller's
    // file systems (his removal folder may lie on one).
    for (const UserMounts::Mount &mount : table.mounts()) {
        if (below(disk, mount.mountPoint) && !(allowedUser && mount.mountedBy == *allowedUser))
            result.leftOut.append(mount);
    }
    result.leftOut
        += PutBack(disk, table, reached.mountId, reached.folder.get(), copy.get(), allowedUser)
               .run();
    return result;
}
