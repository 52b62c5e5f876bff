#pragma once

#include "engine/AdwareDetectionGroup.h"

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>

#include <sys/types.h>

// What the helper's scans reported to each caller uid: the paths of the files, folders and
// extension packages found, and the login items (name and owning user). Moves and login-item
// deletions of a caller take only these, so a request cannot name anything the scan did not
// find. A uid's next scan replaces its set; nothing is kept across a restart of the helper.
class ReportedFindings
{
public:
    struct LoginItem
    {
        QString name;
        QString user;
        bool operator==(const LoginItem &other) const = default;
    };

    void record(uid_t uid, const QList<AdwareDetectionGroupPtr> &groups);
    bool isReportedPath(uid_t uid, const QString &path) const;
    bool isReportedLoginItem(uid_t uid, const QString &name, const QString &user) const;

    // The paths a removal of these groups may move.
    static QSet<QString> pathsOf(const QList<AdwareDetectionGroupPtr> &groups);
    static QList<LoginItem> loginItemsOf(const QList<AdwareDetectionGroupPtr> &groups);

private:
    struct Findings
    {
        QSet<QString> paths;
        QList<LoginItem> loginItems;
    };

    mutable QMutex m_lock;
    QHash<uid_t, Findings> m_findings;
};
