#pragma once

#include "base/ProcessInfo.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>
#include <sys/types.h>

// Running applications of the current user and the kernel's process table, read from /proc
// below HostRoot. An application is a process of the user's whose parent does not run the same
// executable (so a browser's helper processes are not applications of their own); its name is
// the executable's file name, with browser executables given their application names.
class Processes
{
public:
    struct Application
    {
        pid_t pid = 0;
        QString localizedName;
        QString executablePath;
    };

    // The current user's applications in process-id order.
    static QList<Application> runningProcesses();
    // Exact, case-sensitive name comparison. Quitting by name acts on the host, so both answer
    // false when the scanned machine is not this host.
    static bool isApplicationRunning(const QString &name);
    // Asks the first application of that name to quit (SIGTERM, which it may handle).
    static bool terminateApplication(const QString &name);
    // Never signals pid <= 1, this process or its own process group.
    static bool terminateProcessById(pid_t pid);
    static ProcessInfo processInfo(pid_t pid);
    // "processID", "processName", "cpuPercent" and, for users with a password entry, "userID"
    // and "userName"; missing when /proc cannot be read.
    static std::optional<QList<QVariantMap>> getBSDProcessList();

    // "Google Chrome" for "/opt/google/chrome/chrome", else the executable's file name.
    static QString applicationName(const QString &executablePath);
};
