#pragma once

#include <QString>

#include <atomic>
#include <thread>

// A user racing root's walks: on a thread of its own, while the object lives, a folder is swapped
// again and again with a link to `linkTarget` (or, with no target, renamed away and back), so its
// name names the folder only part of the time. When the object goes, the folder is back in place.
// The folder above is held from the start, so swappers of the folders above do not stop it.
class FolderSwapper
{
public:
    FolderSwapper(const QString &folder, const QString &linkTarget);
    ~FolderSwapper();
    FolderSwapper(const FolderSwapper &) = delete;
    FolderSwapper &operator=(const FolderSwapper &) = delete;

    // False (and why()) when the stand-in could not be made or the first swap failed.
    bool started() const { return m_why.isEmpty(); }
    QString why() const { return m_why; }

private:
    bool swap();

    int m_parent = -1;
    QByteArray m_folder;
    QByteArray m_standIn;
    bool m_link = false;
    bool m_swapped = false;
    QString m_why;
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};
