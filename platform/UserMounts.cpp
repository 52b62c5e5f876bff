#include "platform/UserMounts.h"

#include "platform/FileDescriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {
// A mount table of many thousand mounts stays far below this.
constexpr qsizetype maxTableSize = 16 * 1024 * 1024;

QByteArray readTable()
{
    FileDescriptor table(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    if (!table.valid())
        return {};
    QByteArray text;
    char chunk[65536];
    while (text.size() < maxTableSize) {
        const ssize_t got = ::read(table.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(chunk, got);
    }
    return text;
}

// mountinfo writes space, tab, newline and backslash in a path as three octal digits.
QString decodedPath(const QByteArray &field)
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
    return QString::fromLocal8Bit(bytes);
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

bool parseLine(const QByteArray &line, UserMounts::Mount *mount)
{
    // "36 35 98:0 /root /mnt/point rw,noatime master:1 - fuse.sshfs host: rw,user_id=1000"
    const qsizetype separator = line.indexOf(" - ");
    if (separator < 0)
        return false;
    const QList<QByteArray> head = line.left(separator).split(' ');
    const QList<QByteArray> tail = line.mid(separator + 3).split(' ');
    if (head.size() < 5 || tail.size() < 3 || !isFuse(tail.at(0)))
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
    return fromMountInfo(readTable());
}

UserMounts UserMounts::fromMountInfo(const QByteArray &text)
{
    UserMounts result;
    for (const QByteArray &line : text.split('\n')) {
        Mount mount;
        if (parseLine(line, &mount))
            result.m_mounts.append(mount);
    }
    return result;
}

const UserMounts::Mount *UserMounts::onDevice(dev_t device) const
{
    for (const Mount &mount : m_mounts)
        if (mount.device == device)
            return &mount;
    return nullptr;
}

const UserMounts::Mount *UserMounts::holding(const QString &path) const
{
    const Mount *innermost = nullptr;
    for (const Mount &mount : m_mounts) {
        const QString &point = mount.mountPoint;
        const bool below = path == point || point == QLatin1String("/")
            || (path.startsWith(point) && path.at(point.size()) == QLatin1Char('/'));
        if (below && (!innermost || point.size() > innermost->mountPoint.size()))
            innermost = &mount;
    }
    return innermost;
}
