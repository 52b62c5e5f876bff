#pragma once

#include "platform/FileDescriptor.h"
#include "platform/UserMounts.h"

#include <QList>
#include <QString>

#include <sys/types.h>

// The calling thread's own view of the mounts (a mount namespace of its own), in which the FUSE
// file systems that plain users mounted are detached: nothing the thread does, nor any thread it
// starts, can enter one and wait on a server that does not answer. A mount made after the view was
// taken does not show in it either. Detaching never enters a mount and changes nothing outside the
// view. Only root needs one (and may make it); for anyone else, or with no such mount, nothing
// changes. The thread returns to the view it had when the object goes.
class ThreadMountView
{
public:
    // Hides every mount of `mounts` except those that `keptUser` made (a request may wait on its
    // own caller's file systems) and those at or above `keptPath` (the disk named for a scan).
    ThreadMountView(const UserMounts &mounts, uid_t keptUser, const QString &keptPath);
    // Hides exactly these mounts.
    explicit ThreadMountView(const QList<UserMounts::Mount> &mounts);
    ~ThreadMountView();
    ThreadMountView(const ThreadMountView &) = delete;
    ThreadMountView &operator=(const ThreadMountView &) = delete;

    // The mounts this thread no longer sees.
    const QList<UserMounts::Mount> &hidden() const { return m_hidden; }
    // Why the view could not be made (then nothing is hidden); empty otherwise.
    const QString &error() const { return m_error; }

    // The mounts of `mounts` strictly below `folder` (a clean absolute path) and not at or above
    // `kept`: a scan of the disk at `folder` does not enter them.
    static QList<UserMounts::Mount> inside(const UserMounts &mounts, const QString &folder,
                                           const QString &kept);

private:
    void enter(const QList<UserMounts::Mount> &mounts);
    void hide(const QList<UserMounts::Mount> &mounts);

    FileDescriptor m_previous;
    QList<UserMounts::Mount> m_hidden;
    QString m_error;
};
