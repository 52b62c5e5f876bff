#pragma once

#include <QHash>
#include <QMutex>
#include <QString>

#include <functional>
#include <sys/types.h>

// The log lines of refused requests, limited per caller uid: any user may send requests without
// end, and his refusals must not rotate the record of real moves out of the rolling files. Each
// uid gets linesPerWindow lines a window, each cut to maximumLineBytes as the log writes it
// (control characters escaped); what is left out is counted and said once the next window
// begins.
class RefusalLog
{
public:
    using Clock = std::function<qint64()>; // milliseconds, never going back
    using Writer = std::function<void(const QString &line)>;

    static constexpr int linesPerWindow = 5;
    static constexpr qint64 windowMs = 10 * 60 * 1000;
    static constexpr qsizetype maximumLineBytes = 2048;

    // Defaults: the monotonic clock and the leveled log's warnings.
    explicit RefusalLog(Clock clock = {}, Writer writer = {});

    void refused(uid_t uid, const QString &line);

    // A text the caller chose (a path, a name, what its archive held) as a line of the helper
    // carries it: cut to callerTextBytes as the log writes it, saying so.
    static constexpr qsizetype callerTextBytes = 1024;
    static QString callersText(const QString &text);

private:
    struct Window
    {
        qint64 start = 0;
        int written = 0;
        qint64 leftOut = 0;
    };

    void dropEndedWindows(qint64 now);
    void reportLeftOut(uid_t uid, const Window &window);

    Clock m_clock;
    Writer m_writer;
    QMutex m_lock;
    QHash<uid_t, Window> m_windows;
};
