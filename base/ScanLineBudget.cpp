/*
 * Implements the per-scan line budget as one process-wide object guarded by a mutex, plus a Qt
 * message handler that sends warnings, information and debug messages through admit() by category
 * before passing them on. begin() marks the calling thread as a scan thread and resets the
 * tallies. admit() then counts lines per kind and in total. end() turns what was held back into
 * one sorted warning line. The thread flag is thread_local, so only threads that set it, through
 * begin() or setCountsThisThread(), are ever held back.
 */
#include "base/ScanLineBudget.h"

#include "base/SystemLogger.h"

#include <QStringList>

#include <atomic>
#include <cstdio>

namespace {
// The handler that was in place before the filter; when it is null, admitted messages go straight
// to standard error in Qt's own message format.
std::atomic<QtMessageHandler> filteredHandler {nullptr};
// Read by admit() before the lock is taken, so threads outside the scan never touch the mutex.
thread_local bool t_scanThread = false;

void filterMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Critical and fatal messages are never counted, so they always reach the next handler; a
    // message without a category is counted under the kind "default".
    const bool countable = type == QtWarningMsg || type == QtInfoMsg || type == QtDebugMsg;
    const char *category = context.category ? context.category : "default";
    if (countable && !ScanLineBudget::instance().admit(QString::fromLatin1(category)))
        return;
    if (const QtMessageHandler next = filteredHandler.load())
        next(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qUtf8Printable(qFormatLogMessage(type, context, message)));
}
} // namespace

ScanLineBudget &ScanLineBudget::instance()
{
    static ScanLineBudget budget;
    return budget;
}

bool ScanLineBudget::countsThisThread()
{
    return t_scanThread;
}

void ScanLineBudget::setCountsThisThread(bool counts)
{
    t_scanThread = counts;
}

void ScanLineBudget::begin()
{
    t_scanThread = true;
    QMutexLocker lock(&m_lock);
    m_active = true;
    m_written = 0;
    // The per-kind tallies restart with each scan, so a kind that used its 20 lines in one scan
    // gets 20 again in the next.
    m_admitted.clear();
    m_heldBack.clear();
}

void ScanLineBudget::end()
{
    qint64 total = 0;
    QStringList kinds;
    {
        QMutexLocker lock(&m_lock);
        if (!m_active)
            return;
        m_active = false;
        // The tallies are gathered and cleared under the lock, but the warning is written after it
        // is released; m_active is already false by then, so the summary line itself is never held
        // back.
        for (auto it = m_heldBack.constBegin(); it != m_heldBack.constEnd(); ++it) {
            total += it.value();
            kinds.append(QStringLiteral("%1: %2").arg(it.key()).arg(it.value()));
        }
        m_heldBack.clear();
    }
    if (total == 0)
        return;
    // Sorted so the list does not follow hash order.
    kinds.sort();
    SystemLogger::instance().warn("Not written: %lld more lines about the scanned items (%s)",
                                  total, qUtf8Printable(kinds.join(QStringLiteral(", "))));
}

bool ScanLineBudget::admit(const QString &kind)
{
    if (!t_scanThread)
        return true;
    QMutexLocker lock(&m_lock);
    if (!m_active)
        return true;
    // A kind seen for the first time starts at zero. Example: with 20 lines of kind A admitted, a
    // 21st A line is held back even if only 150 lines are written in all; once 200 are written,
    // every kind is held back.
    qint64 &admitted = m_admitted[kind];
    if (admitted < linesPerKind && m_written < linesPerScan) {
        ++admitted;
        ++m_written;
        return true;
    }
    ++m_heldBack[kind];
    return false;
}

void ScanLineBudget::installMessageFilter()
{
    const QtMessageHandler previous = qInstallMessageHandler(filterMessage);
    // Installed twice, the filter would pass messages to itself.
    if (previous != filterMessage)
        filteredHandler.store(previous);
}
