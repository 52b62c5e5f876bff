#pragma once

#include "platform/FileDescriptor.h"
#include "platform/UserMounts.h"

#include <QList>
#include <QString>

#include <optional>
#include <sys/types.h>

// The calling thread's own view of the mounts (a private mount namespace of its own) that holds
// of the disk it works on only the disk's own file system and root's mounts below it: a FUSE file
// system that a plain user mounted inside the disk is not there, so nothing the thread does, nor
// any thread it starts, can enter one and wait on a server that does not answer. The disk is
// reached from "/" without entering any user's mount; no user's mount anywhere is looked up
// inside or detached. A mount made after the view was taken does not show in it either, so root
// always takes one, even when no user's mount is there yet. Only root needs one (and may make
// it); for anyone else nothing changes.
//
// A view that cannot be made, or after which a kept folder is no longer the one it was, says so
// in error(): whoever relies on it must not go on.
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

    // The disk a view holds, and who may have a mount on the way to it.
    struct Choice
    {
        // A clean absolute path, "/" too.
        QString disk;
        // A user whose mounts may lie on the way to the disk; none for root's own commands.
        std::optional<uid_t> allowedUser;
        // A folder besides the disk that must stay the same (the working folder); may be empty.
        QString keptFolder;

        // The disk `keptPath` for a request of `keptUser` (who may wait on her own mounts).
        static Choice othersMounts(uid_t keptUser, const QString &keptPath);
        // The disk at `folder` for root's own command working in `kept`.
        static Choice inside(const QString &folder, const QString &kept);
    };

    explicit ThreadMountView(const Choice &choice, Lifetime lifetime = Lifetime::UntilDestroyed);
    ~ThreadMountView();
    ThreadMountView(const ThreadMountView &) = delete;
    ThreadMountView &operator=(const ThreadMountView &) = delete;

    // The mounts below the disk that the view does not show: the users' and root's own that
    // could not be put back (mountedBy 0).
    const QList<UserMounts::Mount> &hidden() const { return m_hidden; }
    // The users' mounts of the thread's table read before the view changed anything. Renaming an
    // entry in the view carries any of them at or below it along outside: the kernel refuses to
    // rename a mount point only where it is one.
    const QList<UserMounts::Mount> &hostMounts() const { return m_host; }
    // Why the view is not the one asked for, with every name in it escaped (one line, whatever a
    // user named her folders); empty when it is.
    const QString &error() const { return m_error; }

private:
    void enter(const Choice &choice, Lifetime lifetime);
    QString makeView(const Choice &choice);

    FileDescriptor m_previous;
    QList<UserMounts::Mount> m_hidden;
    QList<UserMounts::Mount> m_host;
    QString m_error;
};
