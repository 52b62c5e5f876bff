#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <optional>

class BusCallerUids;

// The requests that reach the helper off the bus, served one at a time and in turn per caller
// uid: a user who floods the helper waits behind his own requests, and another user's request is
// served within a turn or two. Taking a request in costs next to nothing; its uid is asked of the
// bus without blocking. Each uid has at most queuedPerUid requests waiting, holding at most
// bytesQueuedPerUid together (one request of any admitted size when nothing else waits); all
// uids' waiting requests hold at most bytesQueuedInAll, less what small requests add, so another
// user's small request is always taken in. While a caller's uid is being asked (as often as the
// bus fails to answer in time), only its first request is taken in as a small one; its later
// ones count against bytesQueuedInAll, at most queuedPerUid of them, so one user's many
// connections cannot multiply the bound of that user's uid. A request over largestRequestBytes is
// larger than any real one. Whatever passes a bound is refused at once, so what a user sends never
// piles up in root's memory. Requests whose uid the bus cannot tell (the caller left) share one
// turn.
class CallerRequestQueue : public QObject
{
    Q_OBJECT

public:
    static constexpr int queuedPerUid = 16;
    static constexpr qint64 largestRequestBytes = 8 * 1024 * 1024;
    static constexpr qint64 bytesQueuedPerUid = 4 * 1024 * 1024;
    static constexpr qint64 bytesQueuedInAll = 24 * 1024 * 1024;
    static constexpr qint64 smallRequestBytes = 64 * 1024;
    // uid: nullopt when the bus could not tell it.
    using Handler = std::function<void(std::optional<uint> uid)>;
    using Refusal = std::function<void(std::optional<uint> uid, const QString &why)>;

    explicit CallerRequestQueue(BusCallerUids &uids, QObject *parent = nullptr);

    // serve runs in its turn; refuse runs instead, at once, when the uid has too many waiting.
    void admit(const QString &caller, Handler serve, Handler refuse);
    // The same for a request holding bytes, refused (saying why) when it passes a bound.
    void admit(const QString &caller, qint64 bytes, Handler serve, Refusal refuse);

private:
    struct Waiting
    {
        std::optional<uint> uid;
        std::deque<std::pair<qint64, Handler>> requests;
        qint64 bytes = 0;
    };

    void enqueue(std::optional<uint> uid, qint64 bytes, Handler serve, const Refusal &refuse);
    void scheduleTurn();
    void serveOne();

    BusCallerUids &m_uids;
    // Keyed by uid, or by -1 for the uids the bus could not tell.
    QHash<qint64, Waiting> m_waiting;
    std::deque<qint64> m_turns;
    // Bytes of the requests taken in and not yet served, also those whose uid is being asked.
    qint64 m_bytesInAll = 0;
    // Per caller whose uid is being asked, its requests that wait for the answer.
    QHash<QString, int> m_awaitingUid;
    bool m_turnScheduled = false;
};
