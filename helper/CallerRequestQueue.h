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
// bus without blocking. Each uid has at most queuedPerUid requests waiting; the excess is
// refused at once. Requests whose uid the bus cannot tell (the caller left) share one turn.
class CallerRequestQueue : public QObject
{
    Q_OBJECT

public:
    static constexpr int queuedPerUid = 16;
    // uid: nullopt when the bus could not tell it.
    using Handler = std::function<void(std::optional<uint> uid)>;

    explicit CallerRequestQueue(BusCallerUids &uids, QObject *parent = nullptr);

    // serve runs in its turn; refuse runs instead, at once, when the uid has too many waiting.
    void admit(const QString &caller, Handler serve, Handler refuse);

private:
    struct Waiting
    {
        std::optional<uint> uid;
        std::deque<Handler> requests;
    };

    void enqueue(std::optional<uint> uid, Handler serve, const Handler &refuse);
    void scheduleTurn();
    void serveOne();

    BusCallerUids &m_uids;
    // Keyed by uid, or by -1 for the uids the bus could not tell.
    QHash<qint64, Waiting> m_waiting;
    std::deque<qint64> m_turns;
    bool m_turnScheduled = false;
};
