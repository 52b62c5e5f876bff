#pragma once

#include <QString>

#include <functional>

// The product's private temporary folders ("tessaly-XXXXXX" in the temporary folder) outlive a
// process that is killed. Each process holds an exclusive lock on a file in its own folder for
// as long as it runs, so a folder whose lock can be taken belongs to a process that is gone.
class PrivateTemporaryFolders
{
public:
    // The name the folders are made under, for QTemporaryDir.
    static QString nameTemplate();
    // Marks the folder as this process's: its lock file, locked until the process ends. False,
    // with a log line, when it cannot; the folder then is never taken for a left one.
    static bool hold(const QString &folder);
    // Removes the folders in parent that a process of this user left: named as ours, a real
    // folder (never a link) owned by this user with mode 0700, holding a lock file whose owner
    // is gone. Anything else is left alone, including a folder without a lock file (it may be
    // in the making). A folder is emptied only through the handle that was checked, never
    // crossing into another file system (a mount point stays, with what lies below it, and the
    // log says so). Returns how many were removed; failures are logged.
    static int removeAbandoned(const QString &parent);
    // Tests: called with a left folder's name once it was checked, before anything is removed.
    static void setCheckedHook(std::function<void(const QString &name)> hook);
};
