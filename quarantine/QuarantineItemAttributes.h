#pragma once

#include "platform/FileDescriptor.h"

#include <QByteArray>
#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

// The item's immutable flag and group, changed before it is removed and put back when it stays,
// only through a handle of the very entry that was archived: its folder may be a plain user's,
// who can swap names in it at any time.
class QuarantineItemAttributes
{
public:
    // Opens the entry `name` of the open folder, never through a link, when it is still the
    // entry `expected` (device, inode and kind).
    bool open(int folderFd, const QByteArray &name, const struct stat &expected);

    // Lifts the immutable flag and gives the entry the group the removal expects.
    void change(const QString &path);

    // Puts back what change() changed, on the same entry. A change of group clears a program's
    // set-id bits and its capabilities: they are set again after it.
    void restore(const QString &path);

private:
    static constexpr const char *capabilityName = "security.capability";

    bool regularFile() const { return !m_pathOnly && S_ISREG(m_mode); }

    QByteArray readCapability() const;

    bool setGroup(const QString &path, gid_t group);

    FileDescriptor m_fd;
    bool m_pathOnly = false;
    gid_t m_group = 0;
    mode_t m_mode = 0;
    QByteArray m_capability;
    int m_flags = 0;
    bool m_flagLifted = false;
    bool m_groupChanged = false;
};
