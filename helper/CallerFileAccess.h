#pragma once

#include "platform/FileSystemIdentity.h"
#include "platform/RegularFile.h"

#include <QString>

// The files a caller names in its requests (rule file, "log.txt", "Testlog.txt", removal folder),
// reached with the caller's own rights on the calling thread and never through a link at the
// last component: root reads and writes there only what the caller could itself.
class CallerFileAccess
{
public:
    explicit CallerFileAccess(uid_t uid);

    uid_t uid() const { return m_user.uid; }

    // Reads a regular file up to cap bytes.
    RegularFile::Contents read(const QString &path, qint64 cap) const;
    // Opens (creating, owned by the caller) a file for appending; -1 with errno set on failure.
    int openForAppend(const QString &path) const;
    // True when the path is a real folder (no link on the way) owned by the caller; else false
    // with the reason.
    bool isOwnedFolder(const QString &path, QString *why) const;

private:
    FileSystemIdentity::User m_user;
};
