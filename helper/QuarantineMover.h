#pragma once

#include "platform/UserMounts.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <sys/types.h>

class ReportedFindings;
class UninstallLists;

// The helper's move request for one caller: deletes the login items its scan reported (each
// from the list of the user it belongs to), then moves the reported or uninstall-listed paths
// into the caller's own removal folder without following links and without replacing anything.
// The answer is this request's failures only, in the order they happened.
//
// An entry with a user's mount at or below it outside the request's view (`hostMounts`, see
// ThreadMountView::hostMounts()) is not moved: renamed in the view, where the mount is hidden, it
// would carry her file system into the removal folder outside it. One that comes after that table
// was read is found in the host's table after the rename (CarriedMountCheck): the entry is put
// back and answered as not moved.
class QuarantineMover
{
public:
    QuarantineMover(const ReportedFindings &findings, const UninstallLists &uninstallLists,
                    QList<UserMounts::Mount> hostMounts = {});

    // moved is told each path once it is in the folder.
    QStringList move(uid_t uid, const QStringList &paths, const QString &folder,
                     const QList<QVariantMap> &loginItems,
                     const std::function<void(const QString &path)> &moved = {}) const;

private:
    void deleteLoginItems(uid_t uid, const QList<QVariantMap> &loginItems) const;
    bool mayMove(uid_t uid, const QString &path) const;
    bool holdsAMount(const QString &path) const;

    const ReportedFindings &m_findings;
    const UninstallLists &m_uninstallLists;
    const QList<UserMounts::Mount> m_hostMounts;
};
