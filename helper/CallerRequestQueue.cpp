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
    admit(caller, 0, std::move(serve),
          [refuse = std::move(refuse)](std::optional<uint> uid, const QString &) { refuse(uid); });
}

void CallerRequestQueue::admit(const QString &caller, qint64 bytes, Handler serve, Refusal refuse)
{
    // Refused before anything waits for the bus, so its bytes go at once.
    if (bytes > largestRequestBytes) {
        refuse(m_uids.known(caller),
               QStringLiteral("it holds %1 bytes, more than any request").arg(bytes));
        return;
    }
    // While the bus is asked a caller's uid, the caller's first request is always taken in;
    // its later ones, of whatever size, count against what all uids' requests may hold, so a
    // user's many connections cannot pile up requests before their uid is known.
    const bool awaitingUid = !m_uids.known(caller) && m_awaitingUid.contains(caller);
    if ((bytes > smallRequestBytes || awaitingUid) && m_bytesInAll + bytes > bytesQueuedInAll) {
        refuse(m_uids.known(caller),
               QStringLiteral("it holds %1 bytes while requests of %2 bytes wait")
                   .arg(bytes)
                   .arg(m_bytesInAll));
        return;
    }
    if (awaitingUid && m_awaitingUid.value(caller) >= queuedPerUid) {
        refuse(std::nullopt,
               QStringLiteral("%1 requests of that caller wait already for its uid")
                   .arg(queuedPerUid));
        return;
    }
    m_bytesInAll += bytes;
    ++m_awaitingUid[caller];
    m_uids.lookUp(caller,
                  [this, caller, bytes, serve = std::move(serve),
                   refuse = std::move(refuse)](std::optional<uint> uid) mutable {
                      if (--m_awaitingUid[caller] == 0)
                          m_awaitingUid.remove(caller);
                      enqueue(uid, bytes, std::move(serve), refuse);
                  });
}

void CallerRequestQueue::enqueue(std::optional<uint> uid, qint64 bytes, Handler serve,
                                 const Refusal &refuse)
{
    const qint64 key = keyOf(uid);
    auto waiting = m_waiting.find(key);
    if (waiting == m_waiting.end()) {
        waiting = m_waiting.insert(key, Waiting {uid, {}, 0});
        m_turns.push_back(key);
    }
    QString why;
    if (waiting->requests.size() >= queuedPerUid)
        why = QStringLiteral("%1 requests of that uid wait already").arg(queuedPerUid);
    else if (!waiting->requests.empty() && waiting->bytes + bytes > bytesQueuedPerUid)
        why = QStringLiteral("requests of that uid holding %1 bytes wait already")
                  .arg(waiting->bytes);
    if (!why.isEmpty()) {
        m_bytesInAll -= bytes;
        refuse(uid, why);
        return;
    }
    waiting->bytes += bytes;
    waiting->requests.emplace_back(bytes, std::move(serve));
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
    const auto [bytes, serve] = std::move(waiting->requests.front());
    waiting->requests.pop_front();
    waiting->bytes -= bytes;
    m_bytesInAll -= bytes;
    if (waiting->requests.empty())
        m_waiting.erase(waiting);
    else
        m_turns.push_back(key);
    scheduleTurn();
    serve(uid);
}
