/*
 * Limits refusal lines per caller uid with one window per uid, kept in a hash under a single
 * mutex. refused() opens a window on a uid's first refusal or once its old window has ended. It
 * writes up to linesPerWindow lines, each cut for the log, and after that only counts them. An
 * ended window's count is written as one line when the window is closed, either on the uid's next
 * refusal or when ended windows are dropped because the hash has grown to windowsKept uids.
 */
#include "helper/RefusalLog.h"

#include "base/StringExtensions.h"
#include "base/SystemLogger.h"

#include <QElapsedTimer>

namespace {
// Uids with an open window kept before the ended ones are dropped.
constexpr qsizetype windowsKept = 256;

qint64 monotonicMs()
{
    // A function-local static starts once, on the first call, so the clock counts milliseconds
    // since first use and never goes back.
    static const QElapsedTimer started = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return started.elapsed();
}
} // namespace

// An empty Clock or Writer falls back to the default, so tests can replace either one alone.
RefusalLog::RefusalLog(Clock clock, Writer writer)
    : m_clock(clock ? std::move(clock) : Clock(monotonicMs))
    , m_writer(writer ? std::move(writer) : Writer([](const QString &line) {
        SystemLogger::instance().warn("%s", qUtf8Printable(line));
    }))
{
}

void RefusalLog::refused(uid_t uid, const QString &line)
{
    QMutexLocker lock(&m_lock);
    const qint64 now = m_clock();
    auto found = m_windows.find(uid);
    // The window ended once windowMs has passed. For example, a window started at 0 has ended for
    // a refusal at 600000. Its count is said before a fresh window starts at now.
    if (found != m_windows.end() && now - found->start >= windowMs) {
        reportLeftOut(uid, *found);
        m_windows.erase(found);
        found = m_windows.end();
    }
    if (found == m_windows.end()) {
        // Only ended windows are dropped, so when every kept uid's window is still open the hash
        // grows past windowsKept anyway.
        if (m_windows.size() >= windowsKept)
            dropEndedWindows(now);
        found = m_windows.insert(uid, Window {now, 0, 0});
    }
    if (found->written >= linesPerWindow) {
        ++found->leftOut;
        return;
    }
    ++found->written;
    const QString bounded = StringExtensions::cutEscapedForLog(line, maximumLineBytes);
    m_writer(found->written < linesPerWindow ? bounded
                                             : bounded
                     + QStringLiteral(" (further refusals of uid %1 are counted, not logged, for "
                                      "%2 minutes)")
                           .arg(uid)
                           .arg(windowMs / 60000));
}

void RefusalLog::dropEndedWindows(qint64 now)
{
    for (auto it = m_windows.begin(); it != m_windows.end();) {
        if (now - it->start < windowMs) {
            ++it;
            continue;
        }
        // The count is written before the entry is erased, because erasing loses it.
        reportLeftOut(it.key(), *it);
        it = m_windows.erase(it);
    }
}

void RefusalLog::reportLeftOut(uid_t uid, const Window &window)
{
    // A window in which nothing was left out ends silently.
    if (window.leftOut > 0)
        m_writer(QStringLiteral("%1 more refusals of uid %2 were not logged")
                     .arg(window.leftOut)
                     .arg(uid));
}

QString RefusalLog::callersText(const QString &text)
{
    return StringExtensions::cutEscapedForLog(text, callerTextBytes);
}
