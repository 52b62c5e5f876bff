#pragma once

#include <QString>

#include <sys/types.h>

// Facts about one process, read from /proc below HostRoot.
class ProcessInfo
{
public:
    explicit ProcessInfo(pid_t pid);

    pid_t pid = 0;
    // The kernel's name of the process; "" when it cannot be read.
    QString userName;
    // Average CPU use over the process's life in thousandths of one CPU.
    qint32 cpuUsage = 0;
    quint64 physicalMemory = 0;
    quint64 virtualMemory = 0;
    quint64 peakVirtualMemory = 0;
    bool responding = true;
};
