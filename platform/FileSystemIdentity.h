#pragma once

#include <QList>

#include <optional>
#include <sys/types.h>

// Makes the calling thread reach the file system as another user while the guard lives: the
// thread's fsuid, fsgid and supplementary groups become the user's, so permission checks and
// the owner of created files are the user's own. Only this thread changes; the process's other
// threads keep their rights. Root's file capabilities come back when the guard ends.
class FileSystemIdentity
{
public:
    struct User
    {
        uid_t uid = 0;
        gid_t gid = 0;
        QList<gid_t> groups;
    };

    // The account's primary and supplementary groups; a uid without an account gets the
    // overflow group and no others, so it never gains a group's rights.
    static User lookUp(uid_t uid);

    explicit FileSystemIdentity(const User &user);
    ~FileSystemIdentity();
    FileSystemIdentity(const FileSystemIdentity &) = delete;
    FileSystemIdentity &operator=(const FileSystemIdentity &) = delete;

    // False when the switch failed (not root); callers then refuse the file.
    bool active() const { return m_active; }

private:
    bool m_active = false;
    bool m_switched = false;
    uid_t m_savedUid = 0;
    gid_t m_savedGid = 0;
    QList<gid_t> m_savedGroups;
};
