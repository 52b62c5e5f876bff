/*
 * Keeps, per caller uid, the paths and login items a scan's detection groups named, and answers
 * whether a requested path or login item is among them. Paths are stored and looked up in cleaned
 * lexical form, so both sides compare alike. The static collectors build a uid's set without the
 * lock. record() then replaces that uid's earlier set whole under the mutex, and the lookups read
 * it under the same mutex.
 */
#include "helper/ReportedFindings.h"

#include "engine/AdwareExtensionRemovalAction.h"
#include "engine/AdwareLoginRemovalAction.h"
#include "engine/ChromeExtension.h"

#include <QDir>

namespace {
// Paths compare by their lexical form, so "a//b" and "a/./b" name the reported "a/b".
QString comparable(const QString &path)
{
    // An empty path stays empty, and isReportedPath never matches an empty path.
    return path.isEmpty() ? QString() : QDir::cleanPath(path);
}
} // namespace

void ReportedFindings::record(uid_t uid, const QList<AdwareDetectionGroupPtr> &groups)
{
    // The sets are built before locking, so the mutex is held only for the insert.
    Findings findings {pathsOf(groups), loginItemsOf(groups)};
    QMutexLocker lock(&m_lock);
    m_findings.insert(uid, std::move(findings));
}

bool ReportedFindings::isReportedPath(uid_t uid, const QString &path) const
{
    const QString wanted = comparable(path);
    if (wanted.isEmpty())
        return false;
    QMutexLocker lock(&m_lock);
    const auto found = m_findings.constFind(uid);
    return found != m_findings.cend() && found->paths.contains(wanted);
}

bool ReportedFindings::isReportedLoginItem(uid_t uid, const QString &name,
                                           const QString &user) const
{
    // An item missing either its name or its user is never reported, even if such a pair was
    // recorded.
    if (name.isEmpty() || user.isEmpty())
        return false;
    QMutexLocker lock(&m_lock);
    const auto found = m_findings.constFind(uid);
    return found != m_findings.cend() && found->loginItems.contains(LoginItem {name, user});
}

QSet<QString> ReportedFindings::pathsOf(const QList<AdwareDetectionGroupPtr> &groups)
{
    QSet<QString> paths;
    const auto add = [&paths](const QString &path) {
        // Empty paths are skipped, so an action or extension without a file adds nothing.
        if (!path.isEmpty())
            paths.insert(comparable(path));
    };
    for (const AdwareDetectionGroupPtr &group : groups) {
        for (const AdwareRemovalActionPtr &item : group->adwareRemovals()) {
            for (const QString &path : item->filePathsForItem())
                add(path);
            // Only extension removal actions have extensions; every other action adds its file
            // paths alone.
            const auto extensions = std::dynamic_pointer_cast<AdwareExtensionRemovalAction>(item);
            if (!extensions)
                continue;
            // A Chrome extension installed from outside also leaves its package for removal.
            for (const auto &extension : extensions->adwareExtensions()) {
                if (const auto chrome = std::dynamic_pointer_cast<ChromeExtension>(extension))
                    add(chrome->getExternalExtensionFile());
            }
        }
    }
    return paths;
}

QList<ReportedFindings::LoginItem>
ReportedFindings::loginItemsOf(const QList<AdwareDetectionGroupPtr> &groups)
{
    QList<LoginItem> items;
    for (const AdwareDetectionGroupPtr &group : groups) {
        for (const AdwareRemovalActionPtr &item : group->adwareRemovals()) {
            const auto login = std::dynamic_pointer_cast<AdwareLoginRemovalAction>(item);
            if (!login)
                continue;
            for (const QString &user : login->adwareUsers()) {
                const LoginItem entry {login->loginItemName(), user};
                // One name and user pair is kept once, even when several groups or actions list
                // it. The check is a linear search of the list.
                if (!items.contains(entry))
                    items.append(entry);
            }
        }
    }
    return items;
}
