// A second process for the bus tests:
//   observe <name> <guid> <any|helper|same-user|uids:U,U>   prints "ready", then one line per
//                                                         notification: "<name> <guid-match>
//                                                         <marker>"
//   post <name> <guid|-> <marker>                          posts to every observer, prints
//                                                         "posted" and stays until stdin closes
//                                                         (receivers look its uid up on arrival)
//   post-to-user <uid> <name> <guid|-> <marker>            the same, to the connections of uid
//   post-on-line <name> <guid|-> <marker>                  prints "ready", posts when a line
//                                                         comes on stdin
//   hold-connections <count>                               opens count idle connections to
//                                                         the system bus, prints "ready", and
//                                                         keeps them until stdin closes
//   say-name                                               prints its unique name on the
//                                                         system bus and stays until stdin
//                                                         closes
//   service                                                the activated
//   com.tessaly.TestDelayedService
//   call-helper <count> <ScanFiles|MoveFilesToQuarantine>  sends count such calls with empty
//                                                         paths to the helper on the system bus
//                                                         at once (over several connections),
//                                                         prints "sent", then one line per
//                                                         answer: "reply" or the error name
//   flood-helper [cancels|fresh-cancels|large]             sends calls that want no answer and
//                                                         are refused (bytes that are no
//                                                         archive; large: 1 MiB of them and a
//                                                         1 MiB path) to the helper, or posts
//                                                         "ZelkCancelScan", on one connection
//                                                         (fresh-cancels: each batch from a
//                                                         new connection, closed at once)
//                                                         without pause until stdin closes;
//                                                         prints "flooding" once thousands
//                                                         are on the bus and "flooded" once
//                                                         100,000 are (large: after each
//                                                         batch it waits for the helper's
//                                                         answer to a call, and says
//                                                         "flooding" once the helper has
//                                                         answered behind its first batch)
#include "base/AppNotifier.h"
#include "base/ZelkNotification.h"
#include "connections/ProtocolCoding.h"
#include "connections/XPCProtocols.h"
#include "platform/BusConnection.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusPendingCallWatcher>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {
const QString ServiceName = QStringLiteral("com.tessaly.TestDelayedService");

class TestService : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tessaly.Test")

public Q_SLOTS:
    QString Delayed(int milliseconds)
    {
        const BusDelayedReply reply(*this);
        QTimer::singleShot(milliseconds, this, [reply, milliseconds] {
            reply.send({QStringLiteral("done after %1").arg(milliseconds)});
        });
        return {};
    }
    uint CallerUid()
    {
        const std::optional<uint> uid = BusConnection::callerUid(connection(), message().service());
        if (!uid)
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("caller unknown"));
        return uid.value_or(0);
    }
    void Quit() { QTimer::singleShot(0, qApp, &QCoreApplication::quit); }
};

void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

NotificationSenders senderRule(const QString &rule)
{
    if (rule == QLatin1String("helper"))
        return NotificationSenders::ownerOf(ZelkNotification::HelperBusName);
    if (rule == QLatin1String("same-user"))
        return NotificationSenders::sameUser();
    if (rule.startsWith(QLatin1String("uids:"))) {
        QList<uint> uids;
        for (const QString &uid : rule.mid(5).split(QLatin1Char(',')))
            uids.append(uid.toUInt());
        return NotificationSenders::users([uids](uint uid) { return uids.contains(uid); });
    }
    return NotificationSenders::anyone();
}

std::shared_ptr<AppNotifier> notifierWith(const QString &guid)
{
    auto notifier = std::make_shared<AppNotifier>();
    if (guid != QLatin1String("-"))
        notifier->setGuid(guid);
    return notifier;
}

// A round trip to the bus: every message sent before it has left this process.
void flush()
{
    ZelkNotification::bus().interface()->isServiceRegistered(
        QStringLiteral("org.freedesktop.DBus"));
}

int observe(const QStringList &args)
{
    const QString guid = args.value(1);
    ZelkNotification::registerNotification(
        qApp,
        [guid](const QString &name, const QVariantMap &info) {
            say(QStringLiteral("%1 %2 %3")
                    .arg(name)
                    .arg(ZelkNotification::matchesNotifier(info, guid) ? 1 : 0)
                    .arg(info.value(QStringLiteral("marker")).toString()));
        },
        args.value(0), senderRule(args.value(2)));
    flush();
    say(QStringLiteral("ready"));
    BusConnection::quitWhenDisconnected(ZelkNotification::bus());
    return QCoreApplication::exec();
}

int post(const QStringList &args, std::optional<uint> uid, bool onLine = false)
{
    if (onLine) {
        // Connected and ready first, so the post itself comes without a process start's delay.
        flush();
        say(QStringLiteral("ready"));
        for (int c = std::getchar(); c != '\n'; c = std::getchar()) {
            if (c == EOF)
                return 1;
        }
    }
    const auto notifier = notifierWith(args.value(1));
    const QVariantMap parameters {{QStringLiteral("marker"), args.value(2)}};
    const bool posted = uid
        ? ZelkNotification::postNotificationToUser(args.value(0), parameters, notifier.get(), *uid)
        : ZelkNotification::postNotification(args.value(0), parameters, notifier.get());
    flush();
    say(posted ? QStringLiteral("posted") : QStringLiteral("failed"));
    while (std::getchar() != EOF) { }
    return posted ? 0 : 1;
}

int callHelper(const QStringList &args)
{
    const int count = args.value(0).toInt();
    const QString method = args.value(1);
    QVariantList arguments;
    if (method == QLatin1String("ScanFiles"))
        arguments = {ProtocolCoding::encodeNotifier(notifierWith(QStringLiteral("FLOOD")).get()),
                     QString(), QString(), QString()};
    else
        arguments = {QStringList(), QString(), ProtocolCoding::encodeLoginItems({}), QByteArray()};
    // A connection may wait for only so many replies: a fresh one for every hundred calls.
    constexpr int callsPerConnection = 100;
    QDBusConnection bus = QDBusConnection::systemBus();
    auto *answers = new QObject(qApp);
    for (int i = 0; i < count; ++i) {
        if (i > 0 && i % callsPerConnection == 0)
            bus = QDBusConnection::connectToBus(QDBusConnection::SystemBus,
                                                QStringLiteral("flood-%1").arg(i));
        QDBusMessage call = QDBusMessage::createMethodCall(XPCProtocols::GardwellBusName,
                                                           XPCProtocols::GardwellPath,
                                                           XPCProtocols::GardwellInterface, method);
        call.setArguments(arguments);
        auto *watcher = new QDBusPendingCallWatcher(
            bus.asyncCall(call, BusConnection::UnlimitedTimeout), answers);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, answers,
                         [watcher](QDBusPendingCallWatcher *) {
                             const QDBusMessage reply = watcher->reply();
                             say(reply.type() == QDBusMessage::ReplyMessage
                                     ? QStringLiteral("reply")
                                     : reply.errorName());
                         });
    }
    bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
    say(QStringLiteral("sent"));
    return QCoreApplication::exec();
}

class Flood : public QObject
{
public:
    enum class Kind { Calls, LargeCalls, Cancels, FreshCancels };

    explicit Flood(Kind kind)
        : m_bus(QDBusConnection::systemBus())
        , m_kind(kind)
    {
        m_call = QDBusMessage::createMethodCall(
            XPCProtocols::GardwellBusName, XPCProtocols::GardwellPath,
            XPCProtocols::GardwellInterface, QStringLiteral("ScanFiles"));
        if (kind == Kind::LargeCalls)
            m_call.setArguments({QByteArray(1024 * 1024, 'x'),
                                 QString(512 * 1024, QLatin1Char('p')), QString(), QString()});
        else
            m_call.setArguments({QByteArray("not an archive"), QString(), QString(), QString()});
        auto *input = new QSocketNotifier(0, QSocketNotifier::Read, this);
        connect(input, &QSocketNotifier::activated, this, [input] {
            char buffer[64];
            if (::read(0, buffer, sizeof buffer) <= 0) {
                input->setEnabled(false);
                QCoreApplication::exit(0);
            }
        });
        auto *timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] { sendBatch(); });
        timer->start(0);
    }

private:
    // A batch, then a round trip, so the flood never outruns the bus by more than a batch; large
    // calls never outrun the helper itself by more than one, so what waits for the helper is
    // bounded by the flood and not by how fast the machine lets the helper read.
    void sendBatch()
    {
        const int batch = m_kind == Kind::LargeCalls ? 4 : 50;
        const QString fresh = QStringLiteral("fresh-%1").arg(m_batches);
        if (m_kind == Kind::FreshCancels)
            ZelkNotification::setBus(
                QDBusConnection::connectToBus(QDBusConnection::SystemBus, fresh));
        const bool calls = m_kind == Kind::Calls || m_kind == Kind::LargeCalls;
        QDBusConnection sending = calls ? m_bus : ZelkNotification::bus();
        for (int i = 0; i < batch; ++i) {
            if (calls)
                sending.send(m_call);
            else
                ZelkNotification::postNotification(ZelkNotification::CancelScan, std::nullopt);
        }
        if (m_kind == Kind::LargeCalls)
            sending.call(QDBusMessage::createMethodCall(XPCProtocols::GardwellBusName,
                                                        XPCProtocols::GardwellPath,
                                                        XPCProtocols::GardwellInterface,
                                                        QStringLiteral("GardwellVersionWithReply")),
                         QDBus::Block, BusConnection::UnlimitedTimeout);
        else
            sending.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
        if (m_kind == Kind::FreshCancels)
            QDBusConnection::disconnectFromBus(fresh);
        if (++m_batches == (m_kind == Kind::LargeCalls ? 1 : 100))
            say(QStringLiteral("flooding"));
        if (m_batches == 2000)
            say(QStringLiteral("flooded"));
    }

    QDBusConnection m_bus;
    Kind m_kind;
    QDBusMessage m_call;
    int m_batches = 0;
};

int flood(const QString &kind)
{
    Flood flooding(kind == QLatin1String("cancels")             ? Flood::Kind::Cancels
                       : kind == QLatin1String("fresh-cancels") ? Flood::Kind::FreshCancels
                       : kind == QLatin1String("large")         ? Flood::Kind::LargeCalls
                                                                : Flood::Kind::Calls);
    return QCoreApplication::exec();
}

int holdConnections(int count)
{
    for (int i = 0; i < count; ++i) {
        if (!QDBusConnection::connectToBus(QDBusConnection::SystemBus,
                                           QStringLiteral("idle-%1").arg(i))
                 .isConnected())
            return 1;
    }
    say(QStringLiteral("ready"));
    while (std::getchar() != EOF) { }
    return 0;
}

int sayName()
{
    const QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return 1;
    say(bus.baseService());
    while (std::getchar() != EOF) { }
    return 0;
}

int service()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    auto *object = new TestService;
    if (!bus.registerObject(QStringLiteral("/com/tessaly/Test"), object,
                            QDBusConnection::ExportAllSlots)
        || !bus.registerService(ServiceName))
        return 1;
    BusConnection::quitWhenDisconnected(bus);
    return QCoreApplication::exec();
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const QString mode = args.isEmpty() ? QString() : args.takeFirst();
    if (mode == QLatin1String("observe") && args.size() == 3)
        return observe(args);
    if (mode == QLatin1String("post") && args.size() == 3)
        return post(args, std::nullopt);
    if (mode == QLatin1String("post-on-line") && args.size() == 3)
        return post(args, std::nullopt, true);
    if (mode == QLatin1String("post-to-user") && args.size() == 4)
        return post(args.mid(1), args.first().toUInt());
    if (mode == QLatin1String("hold-connections") && args.size() == 1)
        return holdConnections(args.first().toInt());
    if (mode == QLatin1String("say-name") && args.isEmpty())
        return sayName();
    if (mode == QLatin1String("service"))
        return service();
    if (mode == QLatin1String("call-helper") && args.size() == 2)
        return callHelper(args);
    if (mode == QLatin1String("flood-helper") && args.size() <= 1)
        return flood(args.value(0));
    std::fprintf(stderr, "usage: see the top of BusPeer.cpp\n");
    return 2;
}

#include "BusPeer.moc"
