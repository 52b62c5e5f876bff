#include "platform/FileSystemIdentity.h"

#include <QDebug>

#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {
constexpr gid_t overflowGroup = 65534;

// The raw call: glibc's setgroups() changes every thread of the process.
bool setThreadGroups(const QList<gid_t> &groups)
{
    return ::syscall(SYS_setgroups, size_t(groups.size()), groups.constData()) == 0;
}

QList<gid_t> threadGroups()
{
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return {};
    QList<gid_t> groups(count);
    const int got = ::getgroups(count, groups.data());
    groups.resize(got < 0 ? 0 : got);
    return groups;
}

// setfsuid/setfsgid tell no error; asking with an invalid id returns the current value.
uid_t currentFsuid()
{
    return uid_t(::setfsuid(uid_t(-1)));
}

gid_t currentFsgid()
{
    return gid_t(::setfsgid(gid_t(-1)));
}
} // namespace

FileSystemIdentity::User FileSystemIdentity::lookUp(uid_t uid)
{
    User user;
    user.uid = uid;
    user.gid = overflowGroup;
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd *found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return user;
    user.gid = found->pw_gid;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0)
            count = 0;
    }
    for (int i = 0; i < count; ++i)
        user.groups.append(groups[static_cast<size_t>(i)]);
    return user;
}

FileSystemIdentity::FileSystemIdentity(const User &user)
{
    if (::geteuid() != 0) {
        // Without root's rights there is nothing to switch: only the user itself is reachable.
        m_active = user.uid == ::geteuid();
        return;
    }
    m_savedUid = currentFsuid();
    m_savedGid = currentFsgid();
    m_savedGroups = threadGroups();
    m_switched = true;
    // Groups and group first: once fsuid is not 0 the thread loses the rights to change them.
    if (!setThreadGroups(user.groups)) {
        qWarning() << "cannot take the groups of uid" << user.uid;
        return;
    }
    ::setfsgid(user.gid);
    ::setfsuid(user.uid);
    m_active = currentFsuid() == user.uid && currentFsgid() == user.gid;
    if (!m_active)
        qWarning() << "cannot reach the file system as uid" << user.uid;
}

FileSystemIdentity::~FileSystemIdentity()
{
    if (!m_switched)
        return;
    ::setfsuid(m_savedUid);
    ::setfsgid(m_savedGid);
    if (!setThreadGroups(m_savedGroups))
        qWarning() << "cannot restore the thread's groups";
}
