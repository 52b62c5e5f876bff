/*
 * Finds a child of the test process by one word of its command line, and tells whether that
 * child's mount namespace differs from the caller's, reading /proc only; runningChild gives the
 * pid that inAViewOfItsOwn then checks, and the caller polls both.
 */
#include "ViewWatch.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <sys/stat.h>
#include <unistd.h>

namespace {
// The namespace's inode; 0 when the process is gone.
ino_t mountNamespaceOf(const QByteArray &process)
{
    struct stat status
    {
    };
    // stat follows the ns/mnt link, so st_ino names the namespace itself; two processes share one
    // exactly when these inodes match.
    return ::stat(("/proc/" + process + "/ns/mnt").constData(), &status) == 0 ? status.st_ino : 0;
}

bool isChildWith(const QString &pid, const QByteArray &argument)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!stat.open(QIODevice::ReadOnly) || !commandLine.open(QIODevice::ReadOnly))
        return false;
    // "pid (name) state ppid ...": the name may hold spaces, so fields count from its end.
    const QByteArray text = stat.readAll();
    // For "12 (a b) S 7 ...", cutting two past the last ')' leaves "S 7 ...", so field 0 is the
    // state and field 1 the parent pid 7.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.value(1).toLongLong() == ::getpid()
        && commandLine.readAll().split('\0').contains(argument);
}
} // namespace

pid_t ViewWatch::runningChild(const QByteArray &argument)
{
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const pid_t pid = entry.toInt(&ok);
        if (ok && isChildWith(entry, argument))
            return pid;
    }
    return -1;
}

bool ViewWatch::inAViewOfItsOwn(pid_t pid)
{
    const ino_t theirs = mountNamespaceOf(QByteArray::number(pid));
    // Comparing with thread-self ties the answer to the calling thread, and a vanished child
    // counts as not in a view of its own.
    return theirs != 0 && theirs != mountNamespaceOf("thread-self");
}
