/*
 * Lists the password database's users, or just the current one, as UserIdentity values; both reads
 * hold one mutex because the password functions work on process-wide state and hand back entries
 * that the next call overwrites.
 */
#include "base/UserInfo.h"

#include <QMutex>

#include <pwd.h>
#include <unistd.h>

namespace {
// getpwent walks process-wide state.
QMutex passwordDatabaseMutex;

UserIdentity identityOf(const passwd &entry)
{
    UserIdentity identity;
    identity.uid = entry.pw_uid;
    // fromLocal8Bit decodes the names with the locale's encoding; a null gecos or home pointer
    // becomes an empty text.
    identity.posixName = QString::fromLocal8Bit(entry.pw_name);
    // The full name is the first field of the comment.
    identity.fullName = QString::fromLocal8Bit(entry.pw_gecos ? entry.pw_gecos : "")
                            .section(QLatin1Char(','), 0, 0);
    identity.home = QString::fromLocal8Bit(entry.pw_dir ? entry.pw_dir : "");
    return identity;
}
} // namespace

QList<UserIdentity> UserInfo::getUsersInfo()
{
    QMutexLocker lock(&passwordDatabaseMutex);
    QList<UserIdentity> users;
    // setpwent rewinds to the first entry, so each call lists every user from the start, and
    // endpwent then closes the database.
    setpwent();
    while (const passwd *entry = getpwent())
        users.append(identityOf(*entry));
    endpwent();
    return users;
}

QList<UserIdentity> UserInfo::getCurrentUsersInfo()
{
    QMutexLocker lock(&passwordDatabaseMutex);
    // getpwuid answers from the same process-wide buffer, so the lock stays held until identityOf
    // has copied the entry; an unknown uid gives an empty list.
    const passwd *entry = getpwuid(getuid());
    if (!entry)
        return {};
    return {identityOf(*entry)};
}
