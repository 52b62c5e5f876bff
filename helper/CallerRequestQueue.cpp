#include "helper/CallerRequestQueue.h"

#include "platform/BusCallerUids.h"

#include <QTimer>

namespace {
qint64 keyOf(std::optional<uint> uid)
{
    return uid ? qint64(*uid) : qint64(-1);
}
} // namespace

CallerRequestQueue::CallerRequestQueue(BusCallerUids &uids, QObject *parent)
    : QObject(parent)
    , m_uids(uids)
{
}

void CallerRequestQueue::admit(const QString &caller, Handler serve, Handler refuse)
{
    m_uids.lookUp(caller,
                  [this, serve = std::move(serve), refuse = std::move(refuse)](
                      std::optional<uint> uid) mutable { enqueue(uid, std::move(serve), refuse); });
}

void CallerRequestQueue::enqueue(std::optional<uint> uid, Handler serve, const Handler &refuse)
{
    const qint64 key = keyOf(uid);
    auto waiting = m_waiting.find(key);
    if (waiting == m_waiting.end()) {
        waiting = m_waiting.insert(key, Waiting {uid, {}});
        m_turns.push_back(key);
    }
    if (waiting->requests.size() >= queuedPerUid) {
        refuse(uid);
        return;
    }
    waiting->requests.push_back(std::move(serve));
    scheduleTurn();
}

void CallerRequestQueue::scheduleTurn()
{
    if (m_turnScheduled || m_turns.empty())
        return;
    m_turnScheduled = true;
    // Queued behind the calls that arrived meanwhile, which are taken in before the next turn.
    QMetaObject::invokeMethod(this, &CallerRequestQueue::serveOne, Qt::QueuedConnection);
}

void CallerRequestQueue::serveOne()
{
    m_turnScheduled = false;
    const qint64 key = m_turns.front();
    m_turns.pop_front();
    auto waiting = m_waiting.find(key);
    const std::optional<uint> uid = waiting->uid;
    const Handler serve = std::move(waiting->requests.front());
    waiting->requests.pop_front();
    if (waiting->requests.empty())
        m_waiting.erase(waiting);
    else
        m_turns.push_back(key);
    scheduleTurn();
    serve(uid);
}
