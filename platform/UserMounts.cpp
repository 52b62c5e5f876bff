#include "platform/UserMounts.h"

#include "platform/EscapedText.h"
#include "platform/FileDescriptor.h"
#include "platform/MountTableStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {
// mountinfo writes a byte of a path as four ("\040"): enough raw bytes for keptPointBytes.
constexpr qsizetype rawPointBytes = 4 * UserMounts::keptPointBytes + 3;
// The kernel writes FUSE's options itself; a longer field is cut and read as it begins.
constexpr qsizetype keptOptionBytes = 4096;
// The cap for the id, parent, device and type fields, which are short numbers or names; a longer
// one is kept cut and marked so.
constexpr qsizetype keptShortBytes = 64;
// What a message shows of a mount point.
constexpr qsizetype shownPointBytes = 300;

// Matches plain fuse and fuseblk and their subtyped forms such as "fuse.sshfs". A subtype needs
// the dot, so "fusectl" does not match.
bool isFuse(const QByteArray &type)
{
    return type == "fuse" || type == "fuseblk" || type.startsWith("fuse.")
        || type.startsWith("fuseblk.");
}

// user_id=N among the super options; -1 when absent.
long long mountingUser(const QByteArray &options)
{
    // Only the first user_id= counts. "user_id=1000" gives 1000, while "user_id=4294967296" (past
    // 32 bits) or a non-number gives -1.
    for (const QByteArray &option : options.split(',')) {
        if (!option.startsWith("user_id="))
            continue;
        bool ok = false;
        const qulonglong uid = option.mid(8).toULongLong(&ok);
        return ok && uid <= 0xFFFFFFFFull ? (long long)uid : -1;
    }
    return -1;
}
} // namespace

// mountinfo lines fed in pieces of any size, each field kept to its first bytes:
// "36 35 98:0 /root /mnt/point rw,noatime master:1 - fuse.sshfs host: rw,user_id=1000"
class MountInfoLines
{
public:
    // Keeps the current field, its place before or after the "-" separator, and the fields kept so
    // far for the line; nothing else of a line is held.
    explicit MountInfoLines(UserMounts &table)
        : m_table(table)
    {
    }

    void feed(const char *bytes, qsizetype size)
    {
        // A space ends a field, so two spaces in a row give an empty field. Bytes past the field's
        // cap are dropped and the field is marked cut, so memory stays at the cap however long the
        // line is.
        for (qsizetype i = 0; i < size; ++i) {
            const char c = bytes[i];
            if (c == '\n')
                endLine();
            else if (c == ' ')
                endField();
            else if (m_field.size() < cap())
                m_field.append(c);
            else
                m_cut = true;
        }
    }

    // Also called once after the stream ends, so a last line without a newline is still added. The
    // empty line left after a final newline fails the id check in addLine and adds nothing.
    void endLine()
    {
        endField();
        addLine();
        m_index = 0;
        m_afterSeparator = -1;
        m_fields = {};
    }

private:
    // Fields by place: 0 id, 1 parent, 2 device, 3 root, 4 mount point; after "-": 0 type,
    // 1 source, 2 super options.
    struct Fields
    {
        QByteArray id, parent, device, point, type, options;
        bool pointCut = false;
        bool typeCut = false;
        bool optionsCut = false;
        bool separated = false;
    };

    // Before the separator, fields 0 to 2 get keptShortBytes and the mount point gets
    // rawPointBytes. The root (3) and mount options (5) are not kept at all. Each optional field
    // from 6 on keeps one byte, just enough to tell "-" from a tag such as "master:1", which is
    // cut and so never taken for the separator. After the separator, the type keeps
    // keptShortBytes, the source nothing and the super options keptOptionBytes.
    qsizetype cap() const
    {
        if (m_afterSeparator < 0) {
            if (m_index == 3 || m_index >= 5)
                return m_index >= 6 ? 1 : 0; // only "-" among the optional fields matters
            return m_index == 4 ? rawPointBytes : keptShortBytes;
        }
        if (m_afterSeparator == 0)
            return keptShortBytes;
        return m_afterSeparator == 2 ? keptOptionBytes : 0;
    }

    // Places before "-" are counted in m_index and places after it in m_afterSeparator. Meeting
    // the separator returns early, so m_index stays on the separator's place.
    void endField()
    {
        if (m_afterSeparator < 0) {
            switch (m_index) {
            case 0:
                m_fields.id = m_field;
                break;
            case 1:
                m_fields.parent = m_field;
                break;
            case 2:
                m_fields.device = m_field;
                break;
            case 4:
                m_fields.point = m_field;
                m_fields.pointCut = m_cut;
                break;
            default:
                // A cut field is never the separator, even though it too was kept as one byte
                // "-"-long.
                if (m_index >= 6 && m_field == "-" && !m_cut) {
                    m_afterSeparator = 0;
                    m_fields.separated = true;
                    m_field.clear();
                    m_cut = false;
                    return;
                }
            }
            ++m_index;
        } else {
            if (m_afterSeparator == 0) {
                m_fields.type = m_field;
                m_fields.typeCut = m_cut;
            } else if (m_afterSeparator == 2) {
                m_fields.options = m_field;
                m_fields.optionsCut = m_cut;
            }
            ++m_afterSeparator;
        }
        m_field.clear();
        m_cut = false;
    }

    // A line is dropped when its id or parent is not a number, or when its decoded mount point
    // does not begin with "/". The point is decoded before it is cut, so up to rawPointBytes of
    // escapes can still yield a whole keptPointBytes point.
    void addLine()
    {
        bool idOk = false;
        bool parentOk = false;
        UserMounts::Node node;
        node.mountId = m_fields.id.toInt(&idOk);
        node.parent = m_fields.parent.toInt(&parentOk);
        node.mountPoint = UserMounts::decodedField(m_fields.point);
        node.pointCut = m_fields.pointCut || node.mountPoint.size() > UserMounts::keptPointBytes;
        node.mountPoint.truncate(UserMounts::keptPointBytes);
        if (!idOk || !parentOk || !node.mountPoint.startsWith('/'))
            return;
        const QList<QByteArray> numbers = m_fields.device.split(':');
        bool majorOk = false;
        bool minorOk = false;
        const uint major = numbers.value(0).toUInt(&majorOk);
        const uint minor = numbers.value(1).toUInt(&minorOk);
        // A device field that is not exactly two numbers gives 0, and a node with device 0 is
        // never taken for a user's mount.
        node.device = numbers.size() == 2 && majorOk && minorOk ? makedev(major, minor) : 0;
        // A cut type that begins as FUSE's is taken for FUSE: trusted no more than a user's.
        const bool fuse
            = isFuse(m_fields.type) || (m_fields.typeCut && m_fields.type.startsWith("fuse"));
        // A line without "-" never had its type or options read, so it counts as no user's mount.
        if (m_fields.separated && fuse && node.device != 0) {
            const long long uid = mountingUser(m_fields.options);
            // A FUSE mount that does not say who made it is trusted no more than a user's.
            node.byUser = uid != 0;
            // Without user_id, -1 wraps to uid_t(-1), the value the header gives for a mount that
            // does not say who made it.
            node.mountedBy = uid < 0 ? uid_t(-1) : uid_t(uid);
        }
        m_table.add(node);
    }

    UserMounts &m_table;
    Fields m_fields;
    QByteArray m_field;
    bool m_cut = false;
    qsizetype m_index = 0;
    qsizetype m_afterSeparator = -1;
};

// A table that cannot be opened gives an empty result carrying the open error.
UserMounts UserMounts::current()
{
    QString error;
    const FileDescriptor table = MountTableStream::openThreadTable(&error);
    if (!table.valid()) {
        UserMounts none;
        none.m_error = error;
        return none;
    }
    return read(table.get());
}

// MountTableStream::read pushes each chunk it reads into the line splitter and returns an error,
// or nothing. The last line is added only when the whole table came in.
UserMounts UserMounts::read(int fd, qint64 maxBytes)
{
    UserMounts result;
    MountInfoLines lines(result);
    result.m_error = MountTableStream::read(
        fd, maxBytes, [&lines](const char *bytes, qsizetype size) { lines.feed(bytes, size); });
    if (result.m_error.isEmpty()) {
        lines.endLine();
        return result;
    }
    // Part of a table is no table: a mount left unread would be entered.
    result.m_mounts.clear();
    result.m_all.clear();
    result.m_children.clear();
    return result;
}

UserMounts UserMounts::fromMountInfo(const QByteArray &text)
{
    UserMounts result;
    MountInfoLines lines(result);
    lines.feed(text.constData(), text.size());
    lines.endLine();
    return result;
}

// A node whose parent is itself is not listed as its own child, so a walk down childrenOf cannot
// loop on it. A repeated id replaces the node in m_all, but it is appended again to the child and
// user lists.
void UserMounts::add(const Node &node)
{
    m_all.insert(node.mountId, node);
    if (node.parent != node.mountId)
        m_children[node.parent].append(node.mountId);
    if (node.byUser)
        m_mounts.append(
            {node.mountId, node.device, node.mountedBy, node.mountPoint, node.pointCut});
}

// The first match in table order.
const UserMounts::Mount *UserMounts::onDevice(dev_t device) const
{
    for (const Mount &mount : m_mounts)
        if (mount.device == device)
            return &mount;
    return nullptr;
}

const UserMounts::Mount *UserMounts::withId(int mountId) const
{
    for (const Mount &mount : m_mounts)
        if (mount.mountId == mountId)
            return &mount;
    return nullptr;
}

const UserMounts::Node *UserMounts::node(int mountId) const
{
    const auto found = m_all.constFind(mountId);
    return found == m_all.cend() ? nullptr : &*found;
}

QList<int> UserMounts::childrenOf(int mountId) const
{
    return m_children.value(mountId);
}

// Compares whole names only: "/mnt/a" is above "/mnt/a/b" but not above "/mnt/ab", and "/" is
// above every path.
bool UserMounts::isAtOrAbove(const QByteArray &point, const QByteArray &path)
{
    return point == "/" || path == point
        || (path.startsWith(point) && path.size() > point.size() && path.at(point.size()) == '/');
}

// Example: for a 400-byte point the cut starts at byte 300. If that byte is a UTF-8 continuation
// byte (10xxxxxx), end moves back to the character's lead byte, so the kept bytes end on a whole
// character.
QString UserMounts::shownPoint(const QByteArray &point, bool cut)
{
    if (point.size() <= shownPointBytes && !cut)
        return EscapedText::ofBytes(point);
    // Cut on a character's first byte, so the escaped text ends whole.
    qsizetype end = std::min(point.size(), shownPointBytes);
    while (end > 0 && end < point.size() && (uchar(point.at(end)) & 0xC0) == 0x80)
        --end;
    return EscapedText::ofBytes(point.left(end)) + QStringLiteral("... (cut)");
}

// The longest matching mount point wins. With users' mounts at /home/u and /home/u/m, the path
// /home/u/m/x gives the second. On equal length the first listed is kept.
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

// A backslash is decoded only when three more bytes follow and they are octal digits below 256, so
// "a\040b" becomes "a b". A short or bad escape such as "\400" stays as its bytes.
QByteArray UserMounts::decodedField(const QByteArray &field)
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
