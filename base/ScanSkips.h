#pragma once

#include <QMutex>
#include <QSet>
#include <QString>

// What a scan could not search (a file over a cap, a time budget spent, a package that could not
// be read, a name that does not round-trip, ...): each is counted once, named in the leveled log,
// and summed up in one status line at the end of the scan, so nothing is missed in silence.
class ScanSkips
{
public:
    static ScanSkips &instance();

    // A new scan: nothing counted. Until end(), every file refused for its size counts.
    void begin();
    void end();
    bool active() const;
    // Counts the subject once per scan (a file, a folder, a rule item) and logs why; nothing
    // outside a scan.
    void note(const QString &subject, const QString &why);
    qint64 count() const;
    // "N items could not be searched; see <log file>", or "" when nothing was skipped.
    QString summary() const;
    static QString summaryFor(qint64 count, const QString &logFile);

private:
    ScanSkips() = default;

    mutable QMutex m_lock;
    bool m_active = false;
    QSet<QString> m_subjects;
    qint64 m_count = 0;
};
