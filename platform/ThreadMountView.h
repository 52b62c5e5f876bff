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
// taken does not show in it either, so root always takes one, even when no user's mount is there
// yet. Only root needs one (and may make it); for anyone else nothing changes.
//
// A mount is never detached by its path (MountDetacher): detaching never enters a mount, follows
// no link and changes nothing outside the view. A view that cannot hide every chosen mount, or
// after which a kept folder is no longer the one it was, says so in error(): whoever relies on it
// must not go on.
class ThreadMountView
{
public:
    enum class Lifetime {
        // The thread returns to the view it had when the object goes: for a thread that serves
        // later requests. It must start no thread that outlives the object.
        UntilDestroyed,
        // The thread keeps the view for good: for a process or command that ends with its work,
        // whose threads (started in the view) share it.
        ForGood,
    };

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

    explicit ThreadMountView(const Choice &choice, Lifetime lifetime = Lifetime::UntilDestroyed);
    ~ThreadMountView();
    ThreadMountView(const ThreadMountView &) = delete;
    ThreadMountView &operator=(const ThreadMountView &) = delete;

    // The mounts this thread no longer sees.
    const QList<UserMounts::Mount> &hidden() const { return m_hidden; }
    // The users' mounts outside the view: those of the thread's table read just before the view
    // was taken, and those it hid. Renaming an entry in the view carries any of them at or below
    // it along outside: the kernel refuses to rename a mount point only where it is one.
    const QList<UserMounts::Mount> &hostMounts() const { return m_host; }
    // Why the view is not the one asked for, with every name in it escaped (one line, whatever a
    // user named her folders); empty when it is.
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

    void enter(const Choice &choice, Lifetime lifetime);
    void addHiddenToHost();
    static Identity identity(const QString &folder);

    FileDescriptor m_previous;
    QList<UserMounts::Mount> m_hidden;
    QList<UserMounts::Mount> m_host;
    QString m_error;
};
