#pragma once

#include "platform/FileDescriptor.h"
#include "platform/UserMounts.h"

#include <QList>
#include <QString>

#include <functional>

// Detaches the chosen users' mounts from the calling thread's own mount namespace without a
// lookup inside any of them and without following a link. Each mount is reached from the root of
// its parent mount (itself reached the same way from the namespace's root), one name at a time,
// never crossing into another mount on the way: a chosen mount met on the way (one that covers a
// folder above another) is detached first, any other one fails the view. The mount reached must
// be the very one the table names (its mount id), and the detach goes through that handle.
//
// A user may rename or swap the folders above her mount at any time: a name found changed is
// looked up again from the folder already reached, by the mount's current path in the table, so
// her renames cost a retry of that name, not the walk; retries are bounded.
class MountDetacher
{
public:
    using Hides = std::function<bool(const UserMounts::Mount &)>;

    explicit MountDetacher(Hides hides);

    // Detaches every chosen mount (with the mounts below it). Empty on success, else why not.
    QString run();
    // The chosen mounts as the first table named them, that are gone now.
    const QList<UserMounts::Mount> &detached() const { return m_detached; }

private:
    enum class Outcome {
        Reached,
        Again, // a chosen mount on the way was detached, or the one sought has left this
               // namespace: read the table again
        Failed,
        Onward, // one folder further
        Changed, // a name was not as the table said: she renamed or swapped it
    };
    struct Reached
    {
        Outcome outcome = Outcome::Failed;
        FileDescriptor handle;
    };

    bool readTable();
    bool isChosen(int mountId) const;
    QString detachAll(const QList<const UserMounts::Mount *> &tops);
    Reached reach(int mountId, int depth);
    struct Route;

    Reached walk(const FileDescriptor &baseRoot, int baseId, int mountId);
    Reached nextName(Route &route, int baseId, int mountId, int *error);
    Outcome retrace(Route &route, int baseId, int mountId, int tries);
    Reached metMount(FileDescriptor handle, int mountId, int parentId, const QByteArray &point);
    Reached failed(const QString &why);
    bool detach(const FileDescriptor &handle, const QByteArray &point);
    bool spend();

    Hides m_hides;
    UserMounts m_table;
    QList<int> m_chosenIds;
    QList<UserMounts::Mount> m_first;
    QList<UserMounts::Mount> m_detached;
    QString m_failure;
    int m_attempts = 0;
};
