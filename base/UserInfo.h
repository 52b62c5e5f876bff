#pragma once

#include <QList>
#include <QString>

#include <sys/types.h>

// One local user identity.
struct UserIdentity
{
    uid_t uid = 0;
    QString posixName;
    QString fullName;
    QString home;
};

// The local user identities, from the password database.
class UserInfo
{
public:
    static QList<UserIdentity> getUsersInfo();
    static QList<UserIdentity> getCurrentUsersInfo();
};
