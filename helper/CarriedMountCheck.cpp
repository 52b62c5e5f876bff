/*
 * Checks, after an entry was renamed into the removal folder, whether mounts in the host's table
 * now lie at or below its new place. refusal() reads the table, keeps the mounts it finds in
 * m_carried and the detailed reason in m_why. putBack() and stranded() then log the outcome from
 * that state, so refusal() must run first. stranded() also tries to detach every mount refusal()
 * found. Each outcome writes one line to the caller's log and one to the system log.
 */
#include "helper/CarriedMountCheck.h"

#include "base/Logger.h"
#include "base/SystemLogger.h"
#include "helper/RefusalLog.h"
#include "platform/EscapedText.h"
#include "platform/FileDescriptor.h"
#include "platform/HostMountDetach.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <fcntl.h>

namespace {
// shownPoint cuts mount points longer than this many bytes, so one log line cannot grow with a
// very long path.
constexpr qsizetype shownPointBytes = 300;

QString userText(uid_t uid)
{
    // uid_t(-1) is shown as an unknown user rather than as a number.
    return uid == uid_t(-1) ? QStringLiteral("an unknown user") : QStringLiteral("uid %1").arg(uid);
}
} // namespace

UserMounts CarriedMountCheck::hostTable()
{
    // /proc/self is the thread-group leader's, whatever view this thread took.
    // A table that cannot be opened cannot be read either: it says so.
    const FileDescriptor file(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    return UserMounts::read(file.get());
}

CarriedMountCheck::CarriedMountCheck(const QString &path, TableReader table)
    : m_path(path)
    , m_table(std::move(table))
{
}

QString CarriedMountCheck::refusal(const QString &movedTo)
{
    const UserMounts table = m_table();
    // A table that cannot be read counts as a refusal, not as an empty table, so the move does not
    // stand on a table that was never seen.
    if (!table.error().isEmpty()) {
        m_why = QStringLiteral("the host's mount table could not be read after the move (%1)")
                    .arg(table.error());
        // The detailed reason goes to m_why for the logs; the returned text stays short and holds
        // no path.
        return QStringLiteral("the host's mount table could not be read after the move");
    }
    // cleanPath drops a trailing slash and doubled separators so the byte comparison with mount
    // points matches, e.g. "/r//x/" becomes "/r/x".
    const QByteArray entry = QFile::encodeName(QDir::cleanPath(movedTo));
    m_carried.clear();
    for (const UserMounts::Mount &mount : table.mounts()) {
        if (UserMounts::isAtOrAbove(entry, mount.mountPoint))
            m_carried.append(mount);
    }
    // An empty string says that nothing went along, so the move stands.
    if (m_carried.isEmpty())
        return {};
    // The outermost first: one may cover the way to another, and takes those inside it along.
    std::sort(m_carried.begin(), m_carried.end(), [](const auto &one, const auto &other) {
        // A path below another is always longer, so sorting by length puts a parent before
        // anything inside it, e.g. "/r/x" (4 bytes) before "/r/x/y" (6).
        return one.mountPoint.size() < other.mountPoint.size();
    });
    const UserMounts::Mount &first = m_carried.first();
    // Only the shortest mount point is named in the reason.
    m_why = QStringLiteral("a file system that %1 mounted went along to %2 in the removal folder")
                .arg(userText(first.mountedBy), shownPoint(first.mountPoint));
    return QStringLiteral("a user's file system went along");
}

void CarriedMountCheck::putBack()
{
    log(QStringLiteral("the entry is back where it was"), false);
}

QString CarriedMountCheck::stranded(const QString &, const QString &notPutBack)
{
    QStringList failures;
    for (const UserMounts::Mount &mount : std::as_const(m_carried)) {
        // Every carried mount is tried even after one fails, so each failure is listed.
        const QString failure = HostMountDetach::detach(mount);
        if (!failure.isEmpty())
            failures.append(QStringLiteral("%1: %2").arg(shownPoint(mount.mountPoint), failure));
    }
    const QString notBack = QStringLiteral("the entry could not be put back (%1)").arg(notPutBack);
    if (m_carried.isEmpty()) {
        log(notBack + QStringLiteral(" and stays in the removal folder"), true);
        return QStringLiteral("it stays in the removal folder");
    }
    if (!failures.isEmpty()) {
        log(QStringLiteral("%1, nor that file system detached there: %2")
                .arg(notBack, failures.join(QStringLiteral("; "))),
            true);
        return QStringLiteral("the user's file system could not be detached there");
    }
    // A successful detach is logged as a warning; the error level is kept for when the entry stays
    // or a file system could not be detached.
    log(notBack + QStringLiteral("; that file system was detached there"), false);
    return QStringLiteral("the user's file system was detached there");
}

QString CarriedMountCheck::shownPoint(const QByteArray &mountPoint)
{
    // For example, a 400-byte mount point shows its first 300 bytes, escaped, followed by "...".
    if (mountPoint.size() <= shownPointBytes)
        return EscapedText::ofBytes(mountPoint);
    return EscapedText::ofBytes(mountPoint.left(shownPointBytes)) + QStringLiteral("...");
}

void CarriedMountCheck::log(const QString &outcome, bool error) const
{
    const QString line
        = QStringLiteral("Not moved: %1: %2; %3").arg(EscapedText::of(m_path), m_why, outcome);
    Logger::instance().writeLog(line);
    // The caller's log gets the full line; the system log gets the text RefusalLog::callersText
    // makes of it, as an error or a warning.
    const QByteArray text = RefusalLog::callersText(line).toUtf8();
    if (error)
        SystemLogger::instance().error("%s", text.constData());
    else
        SystemLogger::instance().warn("%s", text.constData());
}
