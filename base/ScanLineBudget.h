#pragma once

#include <QHash>
#include <QMutex>
#include <QString>
#include <QtGlobal>

// How many lines one scan may write about what it meets: however many files, names or packages
// a user makes, one scan writes a bounded number of lines into the leveled log and standard
// error. During a scan the first linesPerKind lines of each kind are written (a kind is a Qt
// message's category, or the kind a tagged leveled line names), at most linesPerScan in all;
// the rest are counted, and one line at the scan's end says how many were not written. Only the
// scan's own threads count: the one that began it and those it started (ThreadLogScope). Lines
// of what the process itself did (moves beside the scan, refusals, the scan's start and end,
// errors) never pass through it and are never held back.
class ScanLineBudget
{
public:
    static constexpr qint64 linesPerKind = 20;
    static constexpr qint64 linesPerScan = 200;

    static ScanLineBudget &instance();

    // A new scan of the calling thread: nothing counted. Until end(), admit() counts the lines
    // of the scan's threads.
    void begin();
    // Says in one leveled line how many lines were held back, per kind.
    void end();
    // Whether a line of this kind may be written now: always outside a scan and on a thread
    // that is not the scan's.
    bool admit(const QString &kind);

    // Whether the calling thread's lines count against a scan; a thread a scan starts is told
    // so (setCountsThisThread) before it writes.
    static bool countsThisThread();
    static void setCountsThisThread(bool counts);

    // Puts the budget in front of the process's Qt message handler: during a scan, warnings,
    // information and debug messages are admitted by their category; errors always pass.
    static void installMessageFilter();

private:
    ScanLineBudget() = default;

    QMutex m_lock;
    bool m_active = false;
    qint64 m_written = 0;
    // Per kind: lines admitted and lines held back. Kinds are names in the code, so few.
    QHash<QString, qint64> m_admitted;
    QHash<QString, qint64> m_heldBack;
};
