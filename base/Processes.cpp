/*
 * Lists processes through ProcStat, turns them into the current user's applications, and sends
 * SIGTERM to them by name or by id. runningProcesses is the common source: isApplicationRunning,
 * terminateApplication and terminateProcessById each rescan /proc through it, so every answer
 * reflects the moment of the call. The two name-based calls first check that the scanned machine
 * root is this host, since kill reaches only local processes. getBSDProcessList stands apart: it
 * lists every readable process, not only the user's.
 */
#include "base/Processes.h"

#include "base/ProcStat.h"
#include "platform/MachineRoot.h"

#include <QDebug>
#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <csignal>
#include <pwd.h>
#include <unistd.h>

namespace {
// Browser executables under the application names the rest of the product uses.
const QHash<QString, QString> &browserNames()
{
    // Keys are exact, case-sensitive file names; any other name falls through to applicationName's
    // default.
    static const QHash<QString, QString> names {
        {QStringLiteral("chrome"), QStringLiteral("Google Chrome")},
        {QStringLiteral("google-chrome"), QStringLiteral("Google Chrome")},
        {QStringLiteral("google-chrome-stable"), QStringLiteral("Google Chrome")},
        {QStringLiteral("firefox"), QStringLiteral("Firefox")},
        {QStringLiteral("firefox-esr"), QStringLiteral("Firefox")},
        {QStringLiteral("firefox-bin"), QStringLiteral("Firefox")},
    };
    return names;
}

bool askToQuit(pid_t pid)
{
    // A return of 0 means the signal was sent; the process may still handle or ignore SIGTERM, so
    // true does not mean it has ended.
    if (::kill(pid, SIGTERM) == 0)
        return true;
    qWarning().noquote() << QStringLiteral("Quit request to process %1 failed: %2")
                                .arg(pid)
                                .arg(QString::fromLocal8Bit(strerror(errno)));
    return false;
}

std::optional<QString> accountName(uid_t uid)
{
    passwd entry {};
    passwd *found = nullptr;
    char buffer[4096];
    // The reentrant lookup stores the entry's strings in buffer; an error (including an entry too
    // large for the 4096 bytes) and a missing entry, where found stays null, both give no value.
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) != 0 || !found)
        return std::nullopt;
    return QString::fromLocal8Bit(found->pw_name);
}

bool actsOnHost()
{
    // Unlike isApplicationRunning, which answers false silently, quitting logs why nothing was
    // done.
    if (MachineRoot::isHostRoot())
        return true;
    qWarning("Applications are not quit: the scanned machine is not this host");
    return false;
}
} // namespace

QString Processes::applicationName(const QString &executablePath)
{
    const QString fileName = QFileInfo(executablePath).fileName();
    return browserNames().value(fileName, fileName);
}

QList<Processes::Application> Processes::runningProcesses()
{
    QList<Application> applications;
    const auto pids = ProcStat::allPids();
    if (!pids)
        return applications;
    // The real uid is compared with each process's real uid, so a setuid program the user started
    // still counts as the user's.
    const uid_t user = getuid();
    for (const pid_t pid : *pids) {
        const auto stat = ProcStat::read(pid);
        if (!stat || stat->realUid != user)
            continue;
        const QString executable = ProcStat::executable(pid);
        // A process whose parent runs the same executable is a helper, so only the top of such a
        // chain is listed; kernel threads and processes that cannot be inspected have an empty
        // executable and are skipped.
        if (executable.isEmpty() || ProcStat::executable(stat->parentPid) == executable)
            continue;
        applications.append({pid, applicationName(executable), executable});
    }
    return applications;
}

bool Processes::isApplicationRunning(const QString &name)
{
    if (!MachineRoot::isHostRoot())
        return false;
    for (const Application &application : runningProcesses()) {
        if (application.localizedName == name)
            return true;
    }
    return false;
}

bool Processes::terminateApplication(const QString &name)
{
    if (!actsOnHost())
        return false;
    for (const Application &application : runningProcesses()) {
        if (application.localizedName == name)
            return askToQuit(application.pid);
    }
    return false;
}

bool Processes::terminateProcessById(pid_t pid)
{
    // Ids of 0 and below are refused because kill treats them as process groups, and pid 1 is
    // refused outright.
    if (pid <= 1 || pid == getpid())
        return false;
    // A process that has gone gives -1 here, which is caught by group <= 1; the caller's own group
    // is refused because killpg would signal this program too.
    const pid_t group = getpgid(pid);
    if (group <= 1 || group == getpgrp())
        return false;

    // One of the user's applications gets SIGTERM alone. Any other pid, or an application whose
    // signal failed, gets its whole process group signalled instead.
    bool accepted = false;
    for (const Application &application : runningProcesses()) {
        if (application.pid == pid)
            accepted = askToQuit(pid) || accepted;
    }
    if (accepted)
        return true;
    return ::killpg(group, SIGTERM) == 0;
}

ProcessInfo Processes::processInfo(pid_t pid)
{
    return ProcessInfo(pid);
}

std::optional<QList<QVariantMap>> Processes::getBSDProcessList()
{
    const auto pids = ProcStat::allPids();
    if (!pids)
        return std::nullopt;
    QList<QVariantMap> entries;
    for (const pid_t pid : *pids) {
        const auto stat = ProcStat::read(pid);
        if (!stat)
            continue; // ended since the listing
        QVariantMap entry;
        entry.insert(QStringLiteral("processID"), stat->pid);
        entry.insert(QStringLiteral("processName"), stat->command);
        entry.insert(QStringLiteral("cpuPercent"), stat->cpuTicks);
        // userID and userName appear together or not at all: a uid with no password entry gets
        // neither.
        if (const auto name = accountName(stat->effectiveUid)) {
            entry.insert(QStringLiteral("userID"), static_cast<uint>(stat->effectiveUid));
            entry.insert(QStringLiteral("userName"), *name);
        }
        entries.append(entry);
    }
    return entries;
}
