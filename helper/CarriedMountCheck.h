#pragma once

#include "platform/SafeFileMove.h"
#include "platform/UserMounts.h"

#include <QList>
#include <QString>

#include <functional>

// Asked after one entry's rename into the removal folder: a user's mount at or below its new
// place in the host's mount table went along with it (made after the table the move was checked
// on, or hidden from the moving thread's view). The entry is then put back, or, when it cannot
// be, the user's file system is detached in the removal folder. Either way the path is not
// moved, and the caller's log and the system log say why.
class CarriedMountCheck : public SafeFileMove::RenameCheck
{
public:
    // The mount table of the process's main thread, which stays in the host's namespace.
    using TableReader = std::function<UserMounts()>;
    static UserMounts hostTable();

    explicit CarriedMountCheck(const QString &path,
                               TableReader table = &CarriedMountCheck::hostTable);

    QString refusal(const QString &movedTo) override;
    void putBack() override;
    QString stranded(const QString &movedTo, const QString &notPutBack) override;

    // A mount point as a log line shows it: escaped, and cut to a few hundred bytes.
    static QString shownPoint(const QByteArray &mountPoint);

private:
    void log(const QString &outcome, bool error) const;

    QString m_path;
    TableReader m_table;
    QList<UserMounts::Mount> m_carried;
    QString m_why;
};
