/*
 * Fills a ProcessInfo from one ProcStat read; when that read fails, every field except pid keeps
 * its default.
 */
#include "base/ProcessInfo.h"

#include "base/ProcStat.h"
#include "platform/HostRoot.h"

#include <unistd.h>

ProcessInfo::ProcessInfo(pid_t processId)
    : pid(processId)
{
    const auto stat = ProcStat::read(processId);
    if (!stat)
        return;
    userName = stat->command;
    physicalMemory = stat->residentBytes;
    virtualMemory = stat->virtualBytes;

    const double uptime
        = HostRoot::readValue(QStringLiteral("/proc/uptime")).split(' ').value(0).toDouble();
    const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double lifetime = uptime - static_cast<double>(stat->startTicks) / ticksPerSecond;
    // A non-positive life leaves cpuUsage at 0; otherwise, e.g. 100 ticks per second and 500 CPU
    // ticks over a 10 s life give 1000 × 5 / 10 = 500, half a CPU.
    if (lifetime > 0)
        cpuUsage = static_cast<qint32>(1000.0 * static_cast<double>(stat->cpuTicks) / ticksPerSecond
                                       / lifetime);
}
