/*
 * Reads facts about host processes from /proc, with every path mapped through HostRoot. read
 * parses the stat line, taking the command name up to the last ")" and counting fields after it,
 * and then fills UIDs and memory sizes from status. allPids lists numeric /proc entries in
 * ascending order. executable follows the exe link.
 */
#include "base/ProcStat.h"

#include "platform/HostRoot.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {
QString procPath(pid_t pid, const char *entry)
{
    return QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(entry));
}

quint64 statusKilobytes(const QByteArray &value)
{
    // "  1234 kB" gives 1234 × 1024 = 1263616 bytes; an unparsable value gives 0.
    return value.trimmed().split(' ').value(0).toULongLong() * 1024;
}

// Fills the fields of /proc/<pid>/status that stat lacks.
void readStatus(const QByteArray &status, ProcStat &stat)
{
    for (const QByteArray &line : status.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray key = line.left(colon);
        const QByteArray value = line.mid(colon + 1);
        if (key == "Uid") {
            // The Uid line lists real, effective, saved and filesystem IDs; only the first two are
            // taken, and a missing one reads as 0.
            const QList<QByteArray> ids = value.simplified().split(' ');
            stat.realUid = ids.value(0).toUInt();
            stat.effectiveUid = ids.value(1).toUInt();
        } else if (key == "VmRSS") {
            stat.residentBytes = statusKilobytes(value);
        } else if (key == "VmSize") {
            stat.virtualBytes = statusKilobytes(value);
        }
    }
}
} // namespace

std::optional<ProcStat> ProcStat::read(pid_t pid)
{
    const QByteArray text = HostRoot::readValue(procPath(pid, "stat"));
    // The name may hold blanks and parentheses; it ends at the last ")".
    const qsizetype open = text.indexOf('(');
    const qsizetype close = text.lastIndexOf(')');
    // Text lacking "(" or a ")" after it, for example empty text, gives no value.
    if (open < 0 || close < open)
        return std::nullopt;
    ProcStat stat;
    stat.pid = pid;
    stat.command = QString::fromLocal8Bit(text.mid(open + 1, close - open - 1));
    // Fields after the name, starting with field 3 (state).
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    // Index 19 must exist.
    if (fields.size() < 20)
        return std::nullopt;
    stat.parentPid = fields.at(1).toInt();
    stat.cpuTicks = fields.at(11).toULongLong() + fields.at(12).toULongLong();
    stat.startTicks = fields.at(19).toULongLong();
    // An unreadable status leaves UIDs and memory sizes at their defaults.
    readStatus(HostRoot::readValue(procPath(pid, "status")), stat);
    return stat;
}

std::optional<QList<pid_t>> ProcStat::allPids()
{
    QDir proc(HostRoot::path(QStringLiteral("/proc")));
    if (!proc.exists())
        return std::nullopt;
    QList<pid_t> pids;
    for (const QString &name : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const int pid = name.toInt(&numeric);
        // Only positive numeric names are processes; entries such as "self" are skipped.
        if (numeric && pid > 0)
            pids.append(pid);
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

QString ProcStat::executable(pid_t pid)
{
    // symLinkTarget gives an empty string when the entry is not a readable link.
    QString target = QFileInfo(HostRoot::path(procPath(pid, "exe"))).symLinkTarget();
    // A replaced executable keeps its old name with this mark.
    const QLatin1String deleted(" (deleted)");
    // For example "/usr/bin/app (deleted)" becomes "/usr/bin/app".
    if (target.endsWith(deleted))
        target.chop(deleted.size());
    return target;
}
