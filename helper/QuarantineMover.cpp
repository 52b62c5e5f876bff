#include "helper/QuarantineMover.h"

#include "base/Logger.h"
#include "base/SystemLogger.h"
#include "engine/FileQuarantine.h"
#include "engine/LoginItemEntry.h"
#include "engine/LoginItems.h"
#include "helper/CallerFileAccess.h"
#include "helper/CarriedMountCheck.h"
#include "helper/RefusalLog.h"
#include "helper/ReportedFindings.h"
#include "helper/UninstallLists.h"
#include "platform/EscapedText.h"

#include <QDir>
#include <QFile>
#include <QMutex>

namespace {
// Two requests never edit one login items list at once. Moves need no such lock: each request
// counts its own failures, so one that waits on its file system holds no other.
QMutex loginItemsLock;
} // namespace

QuarantineMover::QuarantineMover(const ReportedFindings &findings,
                                 const UninstallLists &uninstallLists,
                                 QList<UserMounts::Mount> hostMounts)
    : m_findings(findings)
    , m_uninstallLists(uninstallLists)
    , m_hostMounts(std::move(hostMounts))
{
}

QStringList QuarantineMover::move(uid_t uid, const QStringList &paths, const QString &folder,
                                  const QList<QVariantMap> &loginItems,
                                  const std::function<void(const QString &path)> &moved) const
{
    deleteLoginItems(uid, loginItems);
    FileQuarantine &quarantine = FileQuarantine::instance();

    QString why;
    if (!paths.isEmpty() && !CallerFileAccess(uid).isOwnedFolder(folder, &why)) {
        SystemLogger::instance().error("refusing the removal folder %s of uid %u: %s",
                                       qUtf8Printable(RefusalLog::callersText(folder)), uid,
                                       qUtf8Printable(why));
        return paths;
    }
    QStringList failures;
    for (const QString &path : paths) {
        if (!mayMove(uid, path)) {
            SystemLogger::instance().warn("refusing to move %s for uid %u: not a finding",
                                          qUtf8Printable(RefusalLog::callersText(path)), uid);
            failures.append(path);
            continue;
        }
        if (holdsAMount(path)) {
            failures.append(path);
            continue;
        }
        const FileQuarantine::Origin origin = m_uninstallLists.names(path, uid)
            ? FileQuarantine::Origin::ProductFile
            : FileQuarantine::Origin::Finding;
        // Her mount may come at or below the entry after the table above was read.
        CarriedMountCheck carried(path);
        const SafeFileMove::RenameCheck::Scope checked(carried);
        if (!quarantine.moveFileToQuarantine(path, folder, origin))
            failures.append(path);
        else if (moved)
            moved(path);
    }
    // The process's own failure list is not this request's answer; it is kept from growing.
    quarantine.takeErrorQuarantineFileArray();
    return failures;
}

void QuarantineMover::deleteLoginItems(uid_t uid, const QList<QVariantMap> &loginItems) const
{
    QMutexLocker lock(&loginItemsLock);
    for (const QVariantMap &dictionary : loginItems) {
        // The item's own "plistFilePath" is not used: the list edited is that of its user.
        const LoginItemEntry entry = LoginItemEntry::fromDictionary(dictionary);
        if (!m_findings.isReportedLoginItem(uid, entry.name(), entry.user())) {
            SystemLogger::instance().warn("refusing to delete login item %s of %s for uid %u: "
                                          "not a finding",
                                          qUtf8Printable(RefusalLog::callersText(entry.name())),
                                          qUtf8Printable(RefusalLog::callersText(entry.user())),
                                          uid);
            continue;
        }
        if (!LoginItems::removeLoginItemName(entry.name(), entry.user()))
            SystemLogger::instance().warn("could not delete login item %s of %s",
                                          qUtf8Printable(RefusalLog::callersText(entry.name())),
                                          qUtf8Printable(RefusalLog::callersText(entry.user())));
    }
}

bool QuarantineMover::mayMove(uid_t uid, const QString &path) const
{
    return m_findings.isReportedPath(uid, path) || m_uninstallLists.names(path, uid);
}

bool QuarantineMover::holdsAMount(const QString &path) const
{
    // The table names mount points by clean paths; the move walks the path as given, no link
    // followed, to the same entry.
    const QByteArray entry = QFile::encodeName(QDir::cleanPath(path));
    for (const UserMounts::Mount &mount : m_hostMounts) {
        if (!UserMounts::isAtOrAbove(entry, mount.mountPoint))
            continue;
        const QString user = mount.mountedBy == uid_t(-1)
            ? QStringLiteral("an unknown user")
            : QStringLiteral("uid %1").arg(mount.mountedBy);
        const QString line
            = QStringLiteral("Not moved: %1: a file system that %2 mounted lies "
                             "at %3 and would go along into the removal folder")
                  .arg(EscapedText::of(path), user, EscapedText::ofBytes(mount.mountPoint));
        Logger::instance().writeLog(line);
        SystemLogger::instance().warn("%s", qUtf8Printable(RefusalLog::callersText(line)));
        return true;
    }
    return false;
}
