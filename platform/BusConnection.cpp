/*
 * Holds a private, uniquely named bus connection to one peer service: it exports objects, sends
 * one-way messages and makes asynchronous calls that are sent again while the bus refuses them as
 * over its limits. Losing the bus, or a peer known by a unique name, leads to invalidate(), which
 * closes the connection once and emits invalidated. When a well-known name loses its owner, only
 * interrupted is emitted. Static helpers ask the bus daemon for a caller's uid or pid and make the
 * application quit when its connection drops. BusDelayedReply captures an incoming call so its
 * reply or error can be sent later.
 */
#include "platform/BusConnection.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QLoggingCategory>
#include <QTimer>
#include <QUuid>

#include <algorithm>

Q_LOGGING_CATEGORY(lcBus, "tessaly.bus")

namespace {
QString freshConnectionName()
{
    // connectToBus returns the existing connection for a name already in use, so a fresh name
    // gives each instance its own connection, which close() can drop without touching others.
    return QStringLiteral("tessaly-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QDBusConnection openPrivate(BusConnection::Bus bus, const QString &name)
{
    return QDBusConnection::connectToBus(bus == BusConnection::Bus::System
                                             ? QDBusConnection::SystemBus
                                             : QDBusConnection::SessionBus,
                                         name);
}

// The bus refuses a call with LimitsExceeded while the peer's queue is full: others' floods
// must not cost this caller its request, and the refused call never reached the peer, so it is
// sent again, later each time (up to a pause of 6.4 s), for a minute at most.
constexpr int firstRetryDelayMs = 50;
constexpr int longestRetryDelayMs = 6400;
// Pauses run 50, 100, ..., 3200 ms (6350 ms in all), then 6400 ms each. The refusal that ends the
// retrying is the first one seen once the pauses reach 60000 ms, here at 63950 ms on the
// seventeenth send. Time spent waiting for replies is not counted.
constexpr int retryingMs = 60000;
const QString LimitsExceeded = QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded");

// delay is the pause before the next send; waited is the sum of the pauses so far. Both the
// watcher and the timer are tied to context, so if context is destroyed, handler is never called.
void callRetryingWhileFull(QDBusConnection connection, const QDBusMessage &message, int timeout,
                           QObject *context, BusConnection::ReplyHandler onReply, int delay,
                           int waited)
{
    auto *watcher = new QDBusPendingCallWatcher(connection.asyncCall(message, timeout), context);
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, context,
        [connection, message, timeout, context, handler = std::move(onReply), delay,
         waited](QDBusPendingCallWatcher *finished) mutable {
            const QDBusMessage reply = finished->reply();
            finished->deleteLater();
            // Any reply other than a LimitsExceeded refusal, or a refusal once the pauses have
            // reached a minute, goes to the handler unchanged.
            if (reply.type() != QDBusMessage::ErrorMessage || reply.errorName() != LimitsExceeded
                || waited >= retryingMs) {
                handler(reply);
                return;
            }
            qCInfo(lcBus) << message.member() << "refused by a full queue; sent again in" << delay
                          << "ms";
            // The handler is moved on into each new attempt, so only one copy of it is live at a
            // time.
            QTimer::singleShot(delay, context, [=, handler = std::move(handler)]() mutable {
                callRetryingWhileFull(connection, message, timeout, context, std::move(handler),
                                      std::min(delay * 2, longestRetryDelayMs), waited + delay);
            });
        });
}

// The bus library reports the loss of its own connection as this local signal.
const QString LocalPath = QStringLiteral("/org/freedesktop/DBus/Local");
const QString LocalInterface = QStringLiteral("org.freedesktop.DBus.Local");
const QString DisconnectedSignal = QStringLiteral("Disconnected");

// Quits the application once its bus connection is gone. The bus library reports the loss as
// a local signal; the periodic check covers a loss that happens before the hook is in place.
class DisconnectWatch : public QObject
{
    Q_OBJECT

public:
    // A child of the application instance, so it lives until the application ends with no other
    // owner.
    explicit DisconnectWatch(const QDBusConnection &bus)
        : QObject(QCoreApplication::instance())
        , m_bus(bus)
    {
        m_bus.connect(QString(), LocalPath, LocalInterface, DisconnectedSignal, this, SLOT(lost()));
        auto *timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] {
            if (!m_bus.isConnected())
                lost();
        });
        // Checks once a second.
        timer->start(1000);
    }

public Q_SLOTS:
    void lost()
    {
        qCInfo(lcBus) << "bus connection lost; quitting";
        QCoreApplication::exit(0);
    }

private:
    QDBusConnection m_bus;
};
} // namespace

BusConnection::BusConnection(Bus bus, const QString &peer, QObject *parent)
    : QObject(parent)
    , m_name(freshConnectionName())
    , m_peer(peer)
    , m_connection(openPrivate(bus, m_name))
{
    // On failure, no hooks or watcher are set up, and isValid stays false because the connection
    // is not connected.
    if (!m_connection.isConnected()) {
        m_lastError = m_connection.lastError().message();
        qCWarning(lcBus) << "cannot connect to the bus:" << m_lastError;
        return;
    }
    // The library's local Disconnected signal comes here for this connection.
    m_connection.connect(QString(), LocalPath, LocalInterface, DisconnectedSignal, this,
                         SLOT(invalidate()));
    if (!peer.isEmpty()) {
        // Reports every change of owner of the peer name to onOwnerChanged.
        m_watcher = new QDBusServiceWatcher(peer, m_connection,
                                            QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                &BusConnection::onOwnerChanged);
        // A unique name that is already gone never comes back.
        if (peer.startsWith(QLatin1Char(':'))
            && !m_connection.interface()->isServiceRegistered(peer).value())
            QTimer::singleShot(0, this, &BusConnection::invalidate);
    }
}

// Closes without emitting invalidated, and does nothing if invalidate already ran.
BusConnection::~BusConnection()
{
    if (!m_invalidated) {
        m_invalidated = true;
        close();
    }
}

bool BusConnection::isValid() const
{
    return !m_invalidated && m_connection.isConnected();
}

bool BusConnection::isPeer(const QString &sender) const
{
    if (sender.isEmpty() || m_peer.isEmpty() || !m_connection.isConnected())
        return false;
    // A unique-name peer matches only that name. For a well-known name, the daemon is asked for
    // its current owner with a blocking call on each check.
    if (m_peer.startsWith(QLatin1Char(':')))
        return sender == m_peer;
    const QDBusReply<QString> owner = m_connection.interface()->serviceOwner(m_peer);
    return owner.isValid() && owner.value() == sender;
}

QString BusConnection::uniqueName() const
{
    return m_connection.baseService();
}

bool BusConnection::exportObject(const QString &path, QObject *object)
{
    // Only adaptors attached to object are exported.
    if (!isValid() || !m_connection.registerObject(path, object, QDBusConnection::ExportAdaptors)) {
        m_lastError = QStringLiteral("cannot export an object at %1").arg(path);
        qCWarning(lcBus) << m_lastError;
        return false;
    }
    return true;
}

QDBusMessage BusConnection::methodCall(const QString &path, const QString &interface,
                                       const QString &method, const QVariantList &arguments) const
{
    QDBusMessage message = QDBusMessage::createMethodCall(m_peer, path, interface, method);
    message.setArguments(arguments);
    // Only a well-known name can be started by the bus; a unique name belongs to one running
    // connection.
    message.setAutoStartService(!m_peer.startsWith(QLatin1Char(':')));
    return message;
}

bool BusConnection::send(const QString &path, const QString &interface, const QString &method,
                         const QVariantList &arguments)
{
    if (!isValid()) {
        m_lastError = QStringLiteral("the connection is invalid");
        qCWarning(lcBus) << method << "not sent to" << m_peer << ":" << m_lastError;
        return false;
    }
    QDBusMessage message = methodCall(path, interface, method, arguments);
    message.setDelayedReply(false);
    // Queues the message without waiting for or expecting any reply.
    if (!m_connection.send(message)) {
        m_lastError = m_connection.lastError().message();
        qCWarning(lcBus) << method << "not sent to" << m_peer << ":" << m_lastError;
        return false;
    }
    return true;
}

bool BusConnection::call(const QString &path, const QString &interface, const QString &method,
                         const QVariantList &arguments, QObject *context, ReplyHandler onReply,
                         int timeout)
{
    if (!isValid()) {
        m_lastError = QStringLiteral("the connection is invalid");
        qCWarning(lcBus) << method << "not called on" << m_peer << ":" << m_lastError;
        return false;
    }
    // Returns true once the first send is issued; failures reach onReply as error replies.
    callRetryingWhileFull(m_connection, methodCall(path, interface, method, arguments), timeout,
                          context, std::move(onReply), firstRetryDelayMs, 0);
    return true;
}

void BusConnection::invalidate()
{
    // invalidate can be reached from the local signal, the owner watcher and the queued check in
    // the constructor; the flag makes the close and the signal happen once.
    if (m_invalidated)
        return;
    m_invalidated = true;
    close();
    Q_EMIT invalidated();
}

void BusConnection::close()
{
    // The bus closes the connection only when no copy of it remains here.
    if (m_watcher) {
        // The watcher holds its own copy of the connection, which would keep it open.
        m_watcher->setConnection(QDBusConnection(QString()));
        m_watcher->deleteLater();
        m_watcher = nullptr;
    }
    // Our own copy is dropped before disconnecting, since a copy still held here would keep the
    // connection open.
    m_connection = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(m_name);
}

void BusConnection::onOwnerChanged(const QString &name, const QString &oldOwner,
                                   const QString &newOwner)
{
    // Only a name that loses its owner with no new one counts. For example, (":1.5", ":1.5", "")
    // invalidates; ("org.x.Y", ":1.5", "") only interrupts; a handover from ":1.5" to ":1.7" is
    // ignored.
    if (oldOwner.isEmpty() || !newOwner.isEmpty())
        return;
    if (name.startsWith(QLatin1Char(':')))
        invalidate();
    else
        Q_EMIT interrupted();
}

std::optional<uint> BusConnection::callerUid(const QDBusConnection &bus, const QString &name)
{
    if (name.isEmpty() || !bus.interface())
        return std::nullopt;
    // Blocking call to the bus daemon.
    const QDBusReply<uint> reply = bus.interface()->serviceUid(name);
    if (!reply.isValid()) {
        // A caller that left is no fault, and anyone can leave without end: not one line each.
        if (reply.error().name() != QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
            qCWarning(lcBus) << "uid of" << name << "unknown:" << reply.error().message();
        return std::nullopt;
    }
    return reply.value();
}

std::optional<uint> BusConnection::callerPid(const QDBusConnection &bus, const QString &name)
{
    if (name.isEmpty() || !bus.interface())
        return std::nullopt;
    const QDBusReply<uint> reply = bus.interface()->servicePid(name);
    if (!reply.isValid()) {
        // Unlike callerUid, every failure is logged, a departed caller included.
        qCWarning(lcBus) << "pid of" << name << "unknown:" << reply.error().message();
        return std::nullopt;
    }
    return reply.value();
}

void BusConnection::quitWhenDisconnected(const QDBusConnection &bus)
{
    new DisconnectWatch(bus);
}

BusDelayedReply::BusDelayedReply(const QDBusContext &context)
    : m_connection(context.connection())
    , m_call(context.message())
{
    // Tells Qt not to answer automatically when the called slot returns, so the reply comes only
    // through send or sendError.
    context.setDelayedReply(true);
}

BusDelayedReply::BusDelayedReply(const QDBusConnection &connection, const QDBusMessage &call)
    : m_connection(connection)
    , m_call(call)
{
    call.setDelayedReply(true);
}

namespace {
qint64 bytesOf(const QVariant &value)
{
    // Estimates a call's payload size: byte arrays count their bytes and strings two bytes per
    // UTF-16 unit, so {"ab", "c"} counts 6. Every other type counts zero.
    switch (value.typeId()) {
    case QMetaType::QByteArray:
        return value.toByteArray().size();
    case QMetaType::QString:
        return value.toString().size() * qint64(sizeof(QChar));
    case QMetaType::QStringList: {
        qint64 bytes = 0;
        for (const QString &text : value.toStringList())
            bytes += text.size() * qint64(sizeof(QChar));
        return bytes;
    }
    default:
        return 0;
    }
}
} // namespace

qint64 BusDelayedReply::callBytes() const
{
    qint64 bytes = 0;
    for (const QVariant &argument : m_call.arguments())
        bytes += bytesOf(argument);
    return bytes;
}

bool BusDelayedReply::send(const QVariantList &arguments) const
{
    // A caller that wants no answer gets none: the bus would refuse it.
    if (!m_call.isReplyRequired())
        return true;
    // createReply addresses the answer to the call's sender and serial.
    const bool sent = m_connection.send(m_call.createReply(arguments));
    if (!sent)
        qCWarning(lcBus) << "reply to" << m_call.member()
                         << "not sent:" << m_connection.lastError().message();
    return sent;
}

bool BusDelayedReply::sendError(const QString &name, const QString &message) const
{
    if (!m_call.isReplyRequired())
        return true;
    // Unlike send, the log does not give the connection's error.
    const bool sent = m_connection.send(m_call.createErrorReply(name, message));
    if (!sent)
        qCWarning(lcBus) << "error reply to" << m_call.member() << "not sent";
    return sent;
}

#include "BusConnection.moc"
