#pragma once

#include "platform/FileDescriptor.h"
#include "platform/UserMounts.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <sys/types.h>

// The calling thread's own view of the mounts (a mount namespace of its own), in which the FUSE
// file systems that plain users mounted are detached: nothing the thread does, nor any thread it
// starts, can enter one and wait on a server that does not answer. A mount made after the view was
// taken does not show in it either. Only root needs one (and may make it); for anyone else, or with
// no such mount, nothing changes. The thread returns to the view it had when the object goes.
//
// A user may rename or swap the folders above her mount at any time, so a mount is never detached
// by its path: it is reached one name at a time from "/" without following any link, the mount
// reached must be the very one the table names (its mount id), and the detach goes through that
// handle. Detaching never enters a mount and changes nothing outside the view. A view that cannot
// hide every chosen mount, or after which a kept folder is no longer the one it was, says so in
// error(): whoever relies on it must not go on.
class ThreadMountView
{
public:
    // Which mounts a view hides, and the folders that must stay the same after hiding.
    struct Choice
    {
        std::function<bool(const UserMounts::Mount &)> hides;
        QStringList keptFolders;

        // Every user's mount except those that `keptUser` made (a request may wait on its own
        // caller's file systems) and those at or above `keptPath` (the disk named for a scan).
        static Choice othersMounts(uid_t keptUser, const QString &keptPath);
        // The mounts strictly below `folder` (a clean absolute path) and not at or above `kept`:
        // a scan of the disk at `folder` does not enter them; both folders are kept.
        static Choice inside(const QString &folder, const QString &kept);
    };

    explicit ThreadMountView(const Choice &choice);
    ~ThreadMountView();
    ThreadMountView(const ThreadMountView &) = delete;
    ThreadMountView &operator=(const ThreadMountView &) = delete;

    // The mounts this thread no longer sees.
    const QList<UserMounts::Mount> &hidden() const { return m_hidden; }
    // Why the view is not the one asked for; empty when it is.
    const QString &error() const { return m_error; }

private:
    struct Identity
    {
        int error = 0;
        quint64 mountId = 0;
        quint64 device = 0;
        quint64 inode = 0;
        bool operator==(const Identity &) const = default;
    };

    void enter(const Choice &choice);
    bool hide(const Choice &choice);
    // Why the mount could not be detached through a handle reached without links; empty once it
    // is detached (with any of the chosen mounts stacked on it).
    static QString detach(const UserMounts::Mount &mount, const UserMounts &table,
                          const QList<int> &chosenIds);
    static Identity identity(const QString &folder);

    FileDescriptor m_previous;
    QList<UserMounts::Mount> m_hidden;
    QString m_error;
};
