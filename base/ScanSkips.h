#pragma once

#include "platform/UserMounts.h"

#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

// What a scan could not search (a file over a cap, a time budget spent, a package that could not
// be read, a name that does not round-trip, ...): each is counted once and summed up in one
// status line at the end of the scan, so nothing is missed in silence. The first namedPerScan
// are named in the leveled log; the rest are counted in one line when the scan ends, so no
// content of anyone's folders can roll the log away.
class ScanSkips
{
public:
    static constexpr qint64 namedPerScan = 20;

    static ScanSkips &instance();

    // A new scan: nothing counted. Until end(), every file refused for its size counts.
    void begin();
    void end();
    bool active() const;
    // Counts the subject once per scan (a file, a folder, a rule item) and logs why while the
    // scan's named lines last: "Not searched: <subject>: <why>", or line when given. False
    // outside a scan, where nothing is counted: the caller says it then.
    bool note(const QString &subject, const QString &why, const QString &line = {});
    qint64 count() const;
    // "N items could not be searched; see <log file>", or "" when nothing was skipped.
    QString summary() const;
    static QString summaryFor(qint64 count, const QString &logFile);
    // What a scan of the disk at root says once of the users' file systems it did not enter:
    // a line for each of the first few inside the disk, then one line with the count.
    static QStringList mountLines(const QList<UserMounts::Mount> &mounts, const QString &root);

private:
    ScanSkips() = default;

    mutable QMutex m_lock;
    bool m_active = false;
    // Digests of the subjects, so a scan's memory does not grow with their lengths.
    QSet<QByteArray> m_subjects;
    qint64 m_count = 0;
};
