#include "platform/MountDetacher.h"

#include "platform/EscapedText.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
// A user who renames the folders above her mount costs a retry of the name she renamed; one who
// never stops still loses only that many tries per name, and the view fails rather than go wrong.
constexpr int attemptsPerName = 400;
constexpr int attemptsPerView = 20000;
// Deeper than any table's nesting of mounts; a loop in a hostile table ends too.
constexpr int deepestMount = 256;

QString named(const QByteArray &point)
{
    return EscapedText::ofBytes(point);
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// One name in the folder, following no link and no magic link. Within the folder's own mount
// unless `landOnMount`, when a mount at the name is entered at its root (nothing in it is looked
// up) and a link as the name is opened as itself.
FileDescriptor openName(int folder, const QByteArray &name, bool landOnMount)
{
    struct open_how how
    {
    };
    how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC | (landOnMount ? 0 : O_DIRECTORY);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | (landOnMount ? 0 : RESOLVE_NO_XDEV);
    return FileDescriptor(int(::syscall(SYS_openat2, folder, name.constData(), &how, sizeof how)));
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

QByteArray heldPath(const FileDescriptor &handle)
{
    return "/proc/thread-self/fd/" + QByteArray::number(handle.get());
}

// Where the held folder is now, as the mount table would name it; null when it cannot be told.
QByteArray currentPath(const FileDescriptor &handle)
{
    char path[PATH_MAX + 1];
    const ssize_t got = ::readlink(heldPath(handle).constData(), path, sizeof path);
    if (got <= 0 || got >= ssize_t(sizeof path) || path[0] != '/')
        return QByteArray();
    return QByteArray(path, got);
}

// The names that lead from the folder to the path below it; null when the path is not below it.
QByteArray pathBelow(const QByteArray &folder, const QByteArray &path)
{
    if (folder.isNull() || path.isNull())
        return QByteArray();
    if (folder == "/")
        return path.size() > 1 && path.startsWith('/') ? path.mid(1) : QByteArray();
    if (path.size() > folder.size() + 1 && path.startsWith(folder) && path.at(folder.size()) == '/')
        return path.mid(folder.size() + 1);
    return QByteArray();
}
} // namespace

MountDetacher::MountDetacher(Hides hides)
    : m_hides(std::move(hides))
{
}

QString MountDetacher::run()
{
    for (bool first = true;; first = false) {
        if (!readTable())
            return m_failure;
        QList<const UserMounts::Mount *> tops;
        for (const UserMounts::Mount &mount : m_table.mounts()) {
            if (first && isChosen(mount.mountId))
                m_first.append(mount);
            // Detaching a mount takes every mount below it along.
            if (isChosen(mount.mountId) && !m_table.liesBelowAny(mount.mountId, m_chosenIds))
                tops.append(&mount);
        }
        if (tops.isEmpty())
            break;
        if (!detachAll(tops).isEmpty())
            return m_failure;
    }
    for (const UserMounts::Mount &mount : std::as_const(m_first)) {
        if (m_table.mountPointOf(mount.mountId).isNull())
            m_detached.append(mount);
    }
    return QString();
}

bool MountDetacher::readTable()
{
    // Read in this thread's own namespace: its mounts have ids of their own.
    m_table = UserMounts::current();
    if (!m_table.error().isEmpty()) {
        m_failure = QStringLiteral("the users' file systems cannot be told: ") + m_table.error();
        return false;
    }
    m_chosenIds.clear();
    for (const UserMounts::Mount &mount : m_table.mounts()) {
        if (m_hides(mount))
            m_chosenIds.append(mount.mountId);
    }
    return true;
}

bool MountDetacher::isChosen(int mountId) const
{
    return m_chosenIds.contains(mountId);
}

// Empty once each is detached, or when a chosen mount met on the way was (the table is read
// again); else why not.
QString MountDetacher::detachAll(const QList<const UserMounts::Mount *> &tops)
{
    for (const UserMounts::Mount *mount : tops) {
        const Reached reached = reach(mount->mountId, 0);
        if (reached.outcome == Outcome::Again)
            return QString();
        if (reached.outcome == Outcome::Failed
            || !detach(reached.handle, m_table.mountPointOf(mount->mountId)))
            return m_failure;
    }
    return QString();
}

MountDetacher::Reached MountDetacher::reach(int mountId, int depth)
{
    const QByteArray point = m_table.mountPointOf(mountId);
    if (depth > deepestMount)
        return failed(QStringLiteral("%1: the mounts nest too deep").arg(named(point)));
    // A mount stacked on another at the same folder is reached from the folder's own mount.
    int base = m_table.parentOf(mountId);
    for (int step = 0; base >= 0 && m_table.mountPointOf(base) == point; ++step) {
        if (step > deepestMount)
            return failed(QStringLiteral("%1: the mounts nest too deep").arg(named(point)));
        base = m_table.parentOf(base);
    }
    if (base < 0) {
        FileDescriptor root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (root.valid() && mountIdOf(root) == mountId)
            return {Outcome::Reached, std::move(root)};
        return failed(QStringLiteral("the root folder is not the mount the table names there (%1)")
                          .arg(named(point)));
    }
    const Reached from = reach(base, depth + 1);
    if (from.outcome != Outcome::Reached)
        return {from.outcome, FileDescriptor()};
    return walk(from.handle, base, mountId);
}

// Where a walk stands: the folder held, how many names below the base it lies, and the mount's
// path as the table last gave it.
struct MountDetacher::Route
{
    explicit Route(const FileDescriptor &baseRoot)
        : base(baseRoot)
    {
    }
    void restart()
    {
        held = &base;
        depth = 0;
    }

    const FileDescriptor &base;
    const FileDescriptor *held = &base;
    FileDescriptor reached;
    qsizetype depth = 0;
    QList<QByteArray> names;
    QByteArray point;
};

// From the root of the mount that holds the mount point, one name at a time within that mount;
// the last name is entered, landing on the topmost mount there.
MountDetacher::Reached MountDetacher::walk(const FileDescriptor &baseRoot, int baseId, int mountId)
{
    Route route(baseRoot);
    route.point = m_table.mountPointOf(mountId);
    route.names = pathBelow(m_table.mountPointOf(baseId), route.point).split('/');
    int tries = 0;
    int lastError = 0;
    while (spend()) {
        Reached step = nextName(route, baseId, mountId, &lastError);
        if (step.outcome == Outcome::Onward) {
            tries = 0;
            continue;
        }
        if (step.outcome != Outcome::Changed)
            return step;
        if (++tries > attemptsPerName) {
            const QString found = lastError == ELOOP ? QStringLiteral("a link where a folder was")
                : lastError == 0                     ? QStringLiteral("no mount at its name")
                                                     : errorText(lastError);
            return failed(QStringLiteral("a user's file system cannot be reached (%1): the "
                                         "folders above it kept changing (last met: %2)")
                              .arg(named(route.point), found));
        }
        const Outcome traced = retrace(route, baseId, mountId, tries);
        if (traced != Outcome::Onward)
            return {traced, FileDescriptor()};
    }
    return failed(QStringLiteral("a user's file system cannot be reached (%1): the folders "
                                 "above the users' file systems kept changing")
                      .arg(named(route.point)));
}

// The next name looked up from the folder held: one folder further (Onward), the mount reached,
// another mount met on the way, or the name found other than the table said (Changed, with what
// was met in *error).
MountDetacher::Reached MountDetacher::nextName(Route &route, int baseId, int mountId, int *error)
{
    if (route.depth >= route.names.size())
        route.restart(); // her renames moved her mount nearer the base
    const QByteArray &name = route.names.at(route.depth);
    const bool last = route.depth == route.names.size() - 1;
    if (name.isEmpty() || name == "." || name == "..")
        return failed(QStringLiteral("%1 is no path to a mount").arg(named(route.point)));
    FileDescriptor next = openName(route.held->get(), name, last);
    *error = errno;
    if (next.valid() && !last) {
        route.reached = std::move(next);
        route.held = &route.reached;
        ++route.depth;
        return {Outcome::Onward, FileDescriptor()};
    }
    if (next.valid()) {
        const int reached = mountIdOf(next);
        if (reached == mountId)
            return {Outcome::Reached, std::move(next)};
        if (reached != baseId)
            return metMount(std::move(next), reached, mountId, route.point);
        *error = 0; // no mount at the name now
        return {Outcome::Changed, FileDescriptor()};
    }
    if (*error == EXDEV) {
        // A mount covers the name: entered at its root only, to be told which one it is.
        FileDescriptor covering = openName(route.held->get(), name, true);
        if (covering.valid())
            return metMount(std::move(covering), mountIdOf(covering), mountId, route.point);
        *error = errno;
    }
    if (*error == ENOENT || *error == ENOTDIR || *error == ELOOP)
        return {Outcome::Changed, FileDescriptor()};
    return failed(QStringLiteral("a user's file system cannot be reached (%1): %2")
                      .arg(named(route.point), errorText(*error)));
}

// After her rename or swap: the mount's path now, so the name at this depth is looked up again
// from the folder already reached (Onward). The table and the folders change together: taken by
// depth, the names above cannot put it off. Again when the mount has left this namespace (its
// folder removed once it was unmounted elsewhere): nothing is left to hide. Failed, saying why,
// when the mount cannot be placed.
MountDetacher::Outcome MountDetacher::retrace(Route &route, int baseId, int mountId, int tries)
{
    const UserMounts now = UserMounts::current();
    if (!now.error().isEmpty()) {
        m_failure = QStringLiteral("the users' file systems cannot be told: ") + now.error();
        return Outcome::Failed;
    }
    const QByteArray point = now.mountPointOf(mountId);
    if (point.isNull())
        return Outcome::Again;
    const QByteArray below = pathBelow(now.mountPointOf(baseId), point);
    if (below.isNull()) {
        m_failure = QStringLiteral("the mount at %1 no longer lies in the file system that held it")
                        .arg(named(route.point));
        return Outcome::Failed;
    }
    route.point = point;
    route.names = below.split('/');
    // Now and then: is the folder held still above her mount, or did she move it away?
    if (route.depth > 0 && tries % 16 == 0 && pathBelow(currentPath(*route.held), point).isNull())
        route.restart();
    return Outcome::Onward;
}

// A mount other than the one sought, met at or above its mount point: a chosen one is detached
// first; any other hides the one sought from every path.
MountDetacher::Reached MountDetacher::metMount(FileDescriptor handle, int mountId, int soughtId,
                                               const QByteArray &point)
{
    if (mountId >= 0 && isChosen(mountId)) {
        if (!detach(handle, m_table.mountPointOf(mountId)))
            return {Outcome::Failed, FileDescriptor()};
        return {Outcome::Again, FileDescriptor()};
    }
    const QByteArray other = m_table.mountPointOf(mountId);
    return failed(QStringLiteral("%1 lies below %2, a file system that is not hidden (mount %3 "
                                 "under mount %4)")
                      .arg(named(point), other.isNull() ? QStringLiteral("?") : named(other))
                      .arg(soughtId)
                      .arg(mountId));
}

MountDetacher::Reached MountDetacher::failed(const QString &why)
{
    m_failure = why;
    return {Outcome::Failed, FileDescriptor()};
}

bool MountDetacher::detach(const FileDescriptor &handle, const QByteArray &point)
{
    // The handle's own mount, whatever its folders are renamed to meanwhile.
    const int mountId = mountIdOf(handle);
    if (::umount2(heldPath(handle).constData(), MNT_DETACH) == 0)
        return true;
    const int error = errno;
    // Her folder removed once she unmounted it elsewhere takes the mount out of this namespace
    // too: gone, as this namespace's own table tells, is as good as detached.
    const UserMounts now = UserMounts::current();
    if (mountId >= 0 && now.error().isEmpty() && now.mountPointOf(mountId).isNull())
        return true;
    errno = error;
    m_failure = QStringLiteral("cannot detach a user's file system (%1): %2")
                    .arg(named(point), errorText(errno));
    return false;
}

bool MountDetacher::spend()
{
    return ++m_attempts <= attemptsPerView;
}
