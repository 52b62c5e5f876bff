#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <sys/types.h>

// The file systems a plain user mounted through FUSE (with "user_allow_other" in
// /etc/fuse.conf root sees them too). Their server is the user's own program: it may report any
// owner and mode, and a server that stops answering holds every call that enters its mount. The
// kernel names the mounting user in the mount's "user_id=" option. Telling them apart reads only
// the mount table, never the mount itself, so a stalled server cannot hold the question.
class UserMounts
{
public:
    struct Mount
    {
        int mountId = -1;
        dev_t device = 0;
        uid_t mountedBy = 0;
        // The table's bytes, "\040" and the like decoded: a name need not be UTF-8.
        QByteArray mountPoint;
    };

    // Far more than the table of a machine at its limit of mounts.
    static constexpr qint64 defaultMaximumTableBytes = qint64(1) << 30;

    // The mounts of the calling thread's mount table (/proc/thread-self/mountinfo) read now,
    // whole. A table that cannot be read whole holds none and says why in error().
    static UserMounts current();
    // The table read from fd to its end, a line at a time (a user's many long-named mounts cost
    // no more memory than the mounts kept); more than maxBytes is refused, not cut.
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
    // Whether one of `ancestors` (mount ids) holds the mount mountId further up the table's
    // tree of mounts: detaching that one takes it along.
    bool liesBelowAny(int mountId, const QList<int> &ancestors) const;
    // Any mount's parent (the mount its mount point lies in), user's or not; -1 when the table
    // has none (the root of the namespace).
    int parentOf(int mountId) const;
    // Any mount's mount point; null when the table does not have the mount.
    QByteArray mountPointOf(int mountId) const;

    // Whether the mount point is the path or a folder above it.
    static bool isAtOrAbove(const QByteArray &point, const QByteArray &path);

private:
    struct Node
    {
        int parent = -1;
        QByteArray mountPoint;
    };

    void addLine(const QByteArray &line);

    QList<Mount> m_mounts;
    // Every mount, user's or not, by mount id.
    QHash<int, Node> m_all;
    QString m_error;
};
