#pragma once

#include <QString>

#include <sys/types.h>

// Makes the folder (and any missing parent) and gives it the owner, as user and group, and the
// mode; each step that fails fails the test. Answers the path.
QString makeOwnedFolder(const QString &path, uid_t owner, mode_t mode);
