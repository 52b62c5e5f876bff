#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <sys/types.h>

// One process's /proc/<pid>/stat and /proc/<pid>/status, read below HostRoot.
struct ProcStat
{
    pid_t pid = 0;
    QString command; // the kernel's short name
    pid_t parentPid = 0;
    quint64 cpuTicks = 0; // user + system time in clock ticks
    quint64 startTicks = 0; // start time after boot in clock ticks
    uid_t realUid = 0;
    uid_t effectiveUid = 0;
    quint64 residentBytes = 0;
    quint64 virtualBytes = 0;

    static std::optional<ProcStat> read(pid_t pid);
    // Process ids of /proc in ascending order; missing when /proc cannot be listed.
    static std::optional<QList<pid_t>> allPids();
    // The executable of the process; "" for kernel threads and processes we may not inspect.
    static QString executable(pid_t pid);
};
