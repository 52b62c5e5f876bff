/*
 * Finds the uid behind a caller's unique bus name, answering first from two caches: uids already
 * learned and names the bus reported as having no owner. lookUp queues each callback under its
 * name in m_asking, so lookups of one name made while a question is open share a single
 * GetConnectionUnixUser call. When the reply comes, answered keeps any uid and runs every queued
 * callback with the same result. uidNow is the blocking path over the same caches.
 */
#include "platform/BusCallerUids.h"

#include "platform/BusConnection.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>

namespace {
// The bus did not answer in time: the question stands and is asked again.
bool unanswered(const QDBusMessage &reply)
{
    // Only these two errors mean the question went unanswered; any other error, NameHasNoOwner
    // included, ends it.
    return reply.type() == QDBusMessage::ErrorMessage
        && (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply")
            || reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.Timeout"));
}
} // namespace

// Each insert uses QCache's default cost of one, so each cache holds up to namesKept (4096) names
// and drops the least recently used past that.
BusCallerUids::BusCallerUids(const QDBusConnection &bus, QObject *parent, const QString &daemon,
                             int questionTimeoutMs)
    : QObject(parent)
    , m_bus(bus)
    , m_daemon(daemon)
    , m_questionTimeoutMs(questionTimeoutMs)
    , m_kept(namesKept)
    , m_departed(namesKept)
{
}

bool BusCallerUids::departed(const QString &name) const
{
    return m_departed.contains(name);
}

std::optional<uint> BusCallerUids::known(const QString &name) const
{
    if (const uint *uid = m_kept.object(name))
        return *uid;
    return std::nullopt;
}

void BusCallerUids::keep(const QString &name, uint uid)
{
    // QCache owns the heap uint and deletes it on eviction or when the name is kept again.
    m_kept.insert(name, new uint(uid));
}

void BusCallerUids::lookUp(const QString &name, Answer answer)
{
    if (const std::optional<uint> uid = known(name)) {
        answer(uid);
        return;
    }
    if (departed(name)) {
        answer(std::nullopt);
        return;
    }
    // A name already in m_asking has a call in flight, so the new callback waits on it instead of
    // sending a second call.
    auto asking = m_asking.find(name);
    if (asking != m_asking.end()) {
        asking->append(std::move(answer));
        return;
    }
    m_asking.insert(name, {std::move(answer)});
    ask(name);
}

void BusCallerUids::ask(const QString &name)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        m_daemon, QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("GetConnectionUnixUser"));
    call << name;
    // The watcher is a child of this object, so it goes with it if no reply ever arrives.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, m_questionTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, name](QDBusPendingCallWatcher *finished) {
                const QDBusMessage reply = finished->reply();
                finished->deleteLater();
                // The m_asking entry stays in place, so callbacks queued so far are still answered
                // by the repeated call.
                if (unanswered(reply)) {
                    ask(name);
                    return;
                }
                // Marked before the callbacks run, so a lookUp made from inside one gets nullopt
                // at once. Other errors and non-uint replies give nullopt without marking, so the
                // name is asked again later.
                if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
                    m_departed.insert(name, new bool(true));
                const QVariant uid = reply.arguments().value(0);
                answered(name,
                         reply.type() == QDBusMessage::ReplyMessage
                                 && uid.typeId() == QMetaType::UInt
                             ? std::optional<uint>(uid.toUInt())
                             : std::nullopt);
            });
}

void BusCallerUids::answered(const QString &name, std::optional<uint> uid)
{
    if (uid)
        keep(name, *uid);
    // The list is taken out before the callbacks run, so a callback that looks the same name up
    // again starts a fresh entry instead of adding to the list being walked.
    const QList<Answer> waiting = m_asking.take(name);
    for (const Answer &answer : waiting)
        answer(uid);
}

std::optional<uint> BusCallerUids::uidNow(const QString &name)
{
    if (const std::optional<uint> uid = known(name))
        return uid;
    if (departed(name))
        return std::nullopt;
    // Blocks until the bus daemon answers.
    const std::optional<uint> uid = BusConnection::callerUid(m_bus, name);
    if (uid)
        keep(name, *uid);
    return uid;
}
