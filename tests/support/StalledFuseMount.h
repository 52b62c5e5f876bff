#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// A FUSE file system over a folder whose server never answers (not even the kernel's first
// request), as one whose daemon was stopped: every call that enters it waits. It is mounted as
// the user `mountedBy` would mount it, with allow_other, so the mount table names that user.
// When the object goes, the connection is ended (every waiting call fails at once) and the mount
// detached. Mounting needs root and FUSE; a test skips when mounted() is false, saying why().
class StalledFuseMount
{
public:
    StalledFuseMount(const QString &folder, uid_t mountedBy);
    // At a folder named by its bytes, which need not be UTF-8.
    StalledFuseMount(const QByteArray &folder, uid_t mountedBy);
    ~StalledFuseMount();
    StalledFuseMount(const StalledFuseMount &) = delete;
    StalledFuseMount &operator=(const StalledFuseMount &) = delete;

    bool mounted() const { return m_mounted; }
    QString why() const { return m_why; }

private:
    QByteArray m_folder;
    int m_device = -1;
    bool m_mounted = false;
    QString m_why;
};
