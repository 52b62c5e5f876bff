#include "platform/UserMounts.h"

#include "platform/FileDescriptor.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {
// A mount point and a root of PATH_MAX each, written with four bytes a character, and options.
constexpr qsizetype maxLineSize = 1024 * 1024;

// mountinfo writes space, tab, newline and backslash in a path as three octal digits.
QByteArray decodedPath(const QByteArray &field)
{
    QByteArray bytes;
    bytes.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field.at(i);
        if (c == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = false;
            const int value = digits.toInt(&ok, 8);
            if (ok && digits.size() == 3 && value < 256) {
                bytes.append(char(value));
                i += 3;
                continue;
            }
        }
        bytes.append(c);
    }
    return bytes;
}

bool isFuse(const QByteArray &type)
{
    return type == "fuse" || type == "fuseblk" || type.startsWith("fuse.")
        || type.startsWith("fuseblk.");
}

// user_id=N among the super options; -1 when absent.
long long mountingUser(const QByteArray &options)
{
    for (const QByteArray &option : options.split(',')) {
        if (!option.startsWith("user_id="))
            continue;
        bool ok = false;
        const qulonglong uid = option.mid(8).toULongLong(&ok);
        return ok && uid <= 0xFFFFFFFFull ? (long long)uid : -1;
    }
    return -1;
}

// "36 35 98:0 /root /mnt/point rw,noatime master:1 - fuse.sshfs host: rw,user_id=1000"
bool parseIds(const QByteArray &line, int *mountId, int *parentId, QByteArray *mountPoint)
{
    const QList<QByteArray> head = line.split(' ');
    bool idOk = false;
    bool parentOk = false;
    *mountId = head.value(0).toInt(&idOk);
    *parentId = head.value(1).toInt(&parentOk);
    *mountPoint = decodedPath(head.value(4));
    return head.size() > 5 && idOk && parentOk && mountPoint->startsWith('/');
}

bool parseLine(const QByteArray &line, UserMounts::Mount *mount)
{
    const qsizetype separator = line.indexOf(" - ");
    if (separator < 0)
        return false;
    const QList<QByteArray> head = line.left(separator).split(' ');
    const QList<QByteArray> tail = line.mid(separator + 3).split(' ');
    if (head.size() < 5 || tail.size() < 3 || !isFuse(tail.at(0)))
        return false;
    bool idOk = false;
    mount->mountId = head.at(0).toInt(&idOk);
    if (!idOk)
        return false;
    const long long uid = mountingUser(tail.at(2));
    if (uid == 0)
        return false;
    const QList<QByteArray> numbers = head.at(2).split(':');
    bool majorOk = false;
    bool minorOk = false;
    const uint major = numbers.value(0).toUInt(&majorOk);
    const uint minor = numbers.value(1).toUInt(&minorOk);
    if (numbers.size() != 2 || !majorOk || !minorOk)
        return false;
    mount->device = makedev(major, minor);
    // A FUSE mount that does not say who made it is trusted no more than a user's.
    mount->mountedBy = uid < 0 ? uid_t(-1) : uid_t(uid);
    mount->mountPoint = decodedPath(head.at(4));
    return true;
}
} // namespace

UserMounts UserMounts::current()
{
    // The thread's own table: a thread in a view of its own sees other mounts than the process.
    const FileDescriptor table(::open("/proc/thread-self/mountinfo", O_RDONLY | O_CLOEXEC));
    if (!table.valid()) {
        UserMounts none;
        none.m_error = QStringLiteral("the mount table cannot be opened: %1")
                           .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return none;
    }
    return read(table.get());
}

UserMounts UserMounts::read(int fd, qint64 maxBytes)
{
    UserMounts result;
    QByteArray pending;
    qint64 total = 0;
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            result.m_error = QStringLiteral("the mount table cannot be read: %1")
                                 .arg(QString::fromLocal8Bit(std::strerror(errno)));
            break;
        }
        if (got == 0) {
            result.addLine(pending);
            return result;
        }
        total += got;
        pending.append(chunk, got);
        qsizetype start = 0;
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n', start)) {
            result.addLine(pending.mid(start, end - start));
            start = end + 1;
        }
        pending.remove(0, start);
        if (total > maxBytes || pending.size() > maxLineSize) {
            result.m_error = total > maxBytes
                ? QStringLiteral("the mount table is longer than %1 bytes").arg(maxBytes)
                : QStringLiteral("the mount table has a line longer than %1 bytes")
                      .arg(maxLineSize);
            break;
        }
    }
    // Part of a table is no table: a mount left unread would be entered.
    result.m_mounts.clear();
    result.m_all.clear();
    return result;
}

UserMounts UserMounts::fromMountInfo(const QByteArray &text)
{
    UserMounts result;
    for (const QByteArray &line : text.split('\n'))
        result.addLine(line);
    return result;
}

void UserMounts::addLine(const QByteArray &line)
{
    int mountId = 0;
    int parentId = 0;
    QByteArray mountPoint;
    if (parseIds(line, &mountId, &parentId, &mountPoint))
        m_all.insert(mountId, {parentId, mountPoint});
    Mount mount;
    if (parseLine(line, &mount))
        m_mounts.append(mount);
}

bool UserMounts::liesBelowAny(int mountId, const QList<int> &ancestors) const
{
    // Bounded by the table's size, so a loop in a hostile table ends too.
    int current = mountId;
    for (qsizetype step = 0; step <= m_all.size(); ++step) {
        const int parent = parentOf(current);
        if (parent < 0)
            return false;
        current = parent;
        if (ancestors.contains(current))
            return true;
    }
    return false;
}

const UserMounts::Mount *UserMounts::onDevice(dev_t device) const
{
    for (const Mount &mount : m_mounts)
        if (mount.device == device)
            return &mount;
    return nullptr;
}

int UserMounts::parentOf(int mountId) const
{
    const auto node = m_all.constFind(mountId);
    // The namespace's root names a parent outside it, or itself.
    if (node == m_all.cend() || node->parent == mountId || !m_all.contains(node->parent))
        return -1;
    return node->parent;
}

QByteArray UserMounts::mountPointOf(int mountId) const
{
    const auto node = m_all.constFind(mountId);
    return node == m_all.cend() ? QByteArray() : node->mountPoint;
}

const UserMounts::Mount *UserMounts::withId(int mountId) const
{
    for (const Mount &mount : m_mounts)
        if (mount.mountId == mountId)
            return &mount;
    return nullptr;
}

bool UserMounts::isAtOrAbove(const QByteArray &point, const QByteArray &path)
{
    return point == "/" || path == point
        || (path.startsWith(point) && path.size() > point.size() && path.at(point.size()) == '/');
}

const UserMounts::Mount *UserMounts::holding(const QByteArray &path) const
{
    const Mount *innermost = nullptr;
    for (const Mount &mount : m_mounts) {
        if (isAtOrAbove(mount.mountPoint, path)
            && (!innermost || mount.mountPoint.size() > innermost->mountPoint.size()))
            innermost = &mount;
    }
    return innermost;
}
