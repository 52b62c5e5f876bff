#pragma once

#include <QByteArray>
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
        dev_t device = 0;
        uid_t mountedBy = 0;
        QString mountPoint; // as the kernel gives it, "\040" and the like decoded
    };

    // The mounts of the running process's mount table (/proc/self/mountinfo) read now. A table
    // that cannot be read holds none.
    static UserMounts current();
    // The FUSE mounts of mountinfo text whose user_id is not root's.
    static UserMounts fromMountInfo(const QByteArray &text);

    const QList<Mount> &mounts() const { return m_mounts; }
    bool isEmpty() const { return m_mounts.isEmpty(); }
    // The mount whose file system has this device number, or null.
    const Mount *onDevice(dev_t device) const;
    // The mount that holds path (an absolute, clean path): its mount point is the path or a
    // folder above it. The innermost one when mounts nest, or null.
    const Mount *holding(const QString &path) const;

private:
    QList<Mount> m_mounts;
};
