#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <limits>
#include <sys/types.h>

// The file systems a plain user mounted through FUSE (with "user_allow_other" in
// /etc/fuse.conf root sees them too). Their server is the user's own program: it may report any
// owner and mode, and a server that stops answering holds every call that enters its mount. The
// kernel names the mounting user in the mount's "user_id=" option. Telling them apart reads only
// the mount table, never the mount itself, so a stalled server cannot hold the question.
//
// The table is read as a stream: a line costs no more memory than the fields kept from it, and a
// mount point is kept to its first keptPointBytes (a user chooses its length).
class UserMounts
{
public:
    // Longer mount points are kept cut and said so: a path call refuses a longer path anyway.
    static constexpr qsizetype keptPointBytes = 4096;

    struct Mount
    {
        int mountId = -1;
        dev_t device = 0;
        uid_t mountedBy = 0;
        // The table's bytes, "\040" and the like decoded: a name need not be UTF-8.
        QByteArray mountPoint;
        // The mount point is longer than mountPoint, which holds its first keptPointBytes.
        bool pointCut = false;
    };

    // Any mount of the table, a user's or not.
    struct Node
    {
        int mountId = -1;
        int parent = -1;
        dev_t device = 0;
        QByteArray mountPoint;
        bool pointCut = false;
        // A FUSE mount that a plain user made (mountedBy is uid_t(-1) when it does not say who).
        bool byUser = false;
        uid_t mountedBy = 0;
    };

    // No bound by default: a user's folder names make the table as long as she likes, so a bound
    // would be hers to reach and fail root's view with; memory stays bounded by what is kept.
    static constexpr qint64 defaultMaximumTableBytes = std::numeric_limits<qint64>::max();

    // The mounts of the calling thread's mount table (/proc/thread-self/mountinfo) read now,
    // whole. A table that cannot be read whole holds none and says why in error().
    static UserMounts current();
    // The table read from fd to its end; more than maxBytes is refused, not cut.
    static UserMounts read(int fd, qint64 maxBytes = defaultMaximumTableBytes);
    // The FUSE mounts of mountinfo text whose user_id is not root's.
    static UserMounts fromMountInfo(const QByteArray &text);

    const QList<Mount> &mounts() const { return m_mounts; }
    bool isEmpty() const { return m_mounts.isEmpty(); }
    // Why the table could not be read whole; empty when it was.
    const QString &error() const { return m_error; }
    // The mount whose file system has this device number, or null.
    const Mount *onDevice(dev_t device) const;
    // The mount that holds path (an absolute, clean path): its mount point is the path or a
    // folder above it. The innermost one when mounts nest, or null.
    const Mount *holding(const QByteArray &path) const;
    // The user's mount with this id, or null.
    const Mount *withId(int mountId) const;
    // Any mount by its id, or null.
    const Node *node(int mountId) const;
    // The mounts whose parent is mountId, in the table's order.
    QList<int> childrenOf(int mountId) const;

    // A mountinfo field as its bytes: space, tab, newline and backslash (and in option values
    // the comma) are written as three octal digits.
    static QByteArray decodedField(const QByteArray &field);
    // Whether the mount point is the path or a folder above it.
    static bool isAtOrAbove(const QByteArray &point, const QByteArray &path);
    // A mount point as a message names it: its first few hundred bytes, escaped, in one line.
    static QString shownPoint(const QByteArray &point, bool cut = false);

private:
    friend class MountInfoLines;
    void add(const Node &node);

    QList<Mount> m_mounts;
    QHash<int, Node> m_all;
    QHash<int, QList<int>> m_children;
    QString m_error;
};
