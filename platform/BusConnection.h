#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <functional>
#include <limits>
#include <optional>

class QDBusServiceWatcher;

// One connection between two of our processes, the stand-in for an XPC connection: a private
// bus connection with a fresh name, so each instance is a separate peer that the other side
// tells apart by its unique name. The peer is a well-known name (started by activation on the
// first message) or the unique name of a caller to answer back.
//
// interrupted(): the peer's well-known name lost its owner (the process ended); the next
// message starts it again. invalidated(): the connection is over for good (closed here, the bus
// went away, or a unique-name peer vanished); it is emitted once and later sends fail.
class BusConnection : public QObject
{
    Q_OBJECT

public:
    enum class Bus { Session, System };
    // Replies that come after a whole scan: libdbus treats INT_MAX as "no time-out".
    static constexpr int UnlimitedTimeout = std::numeric_limits<int>::max();
    // The bus library's own default (25 s) for calls that name no time-out.
    static constexpr int DefaultTimeout = -1;

    BusConnection(Bus bus, const QString &peer, QObject *parent = nullptr);
    ~BusConnection() override;

    bool isValid() const;
    QString lastError() const { return m_lastError; }
    QString peer() const { return m_peer; }
    QString uniqueName() const;
    // True when sender (a unique name) is the peer: the peer itself, or the current owner of
    // the peer's well-known name, as the bus tells it now.
    bool isPeer(const QString &sender) const;
    QDBusConnection connection() const { return m_connection; }

    // Makes object (with its adaptors) callable by the peer on this connection.
    bool exportObject(const QString &path, QObject *object);

    // One-way message: the reply, if any, is ignored.
    bool send(const QString &path, const QString &interface, const QString &method,
              const QVariantList &arguments = {});

    // A call whose reply (or error) reaches onReply in context's thread. timeout in ms.
    using ReplyHandler = std::function<void(const QDBusMessage &reply)>;
    bool call(const QString &path, const QString &interface, const QString &method,
              const QVariantList &arguments, QObject *context, ReplyHandler onReply,
              int timeout = UnlimitedTimeout);

    // Closes the connection; emits invalidated() once.
    void invalidate();

    // The uid / pid behind a bus name, asked of the bus. nullopt when the bus cannot tell,
    // which callers treat as a refusal.
    static std::optional<uint> callerUid(const QDBusConnection &bus, const QString &name);
    static std::optional<uint> callerPid(const QDBusConnection &bus, const QString &name);

    // For activated services: ends the application when the bus connection is lost, so a
    // service never outlives its bus.
    static void quitWhenDisconnected(const QDBusConnection &bus);

Q_SIGNALS:
    void interrupted();
    void invalidated();

private:
    void close();
    void onOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);
    QDBusMessage methodCall(const QString &path, const QString &interface, const QString &method,
                            const QVariantList &arguments) const;

    QString m_name;
    QString m_peer;
    QDBusConnection m_connection;
    QDBusServiceWatcher *m_watcher = nullptr;
    bool m_invalidated = false;
    QString m_lastError;
};

// The answer of a call that a QDBusContext slot finishes later (on any thread): taking it marks
// the call as answered later, so the caller waits for send() or sendError(). A call sent as
// wanting no answer gets none.
class BusDelayedReply
{
public:
    explicit BusDelayedReply(const QDBusContext &context);
    // For adaptor slots that take the call message as their last argument.
    BusDelayedReply(const QDBusConnection &connection, const QDBusMessage &call);
    bool send(const QVariantList &arguments = {}) const;
    bool sendError(const QString &name, const QString &message) const;
    // The caller's unique name, for uid look-ups and answering back.
    QString caller() const { return m_call.service(); }
    // The bytes the call's texts and byte arrays hold, as it waits in memory.
    qint64 callBytes() const;
    QDBusConnection connection() const { return m_connection; }

private:
    QDBusConnection m_connection;
    QDBusMessage m_call;
};
