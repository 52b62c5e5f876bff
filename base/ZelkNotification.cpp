/*
 * Sends and receives named notifications as signals on one system-bus connection, each carrying
 * its user information as a keyed archive limited to property-list classes. Posting checks the
 * name, archives the map, and broadcasts it or targets chosen unique names; connectionsOfUser
 * finds those names by asking the bus each connection's uid and keeping the answers. Registering
 * creates a receiver owned by the observer. Each arriving signal counts against per-sender and
 * total limits and has its sender judged by a NotificationSenders rule, possibly later. Only an
 * accepted signal is unarchived and handed to the handler. frontEndRuleFor picks the rule for each
 * scan notification.
 */
#include "base/ZelkNotification.h"

#include "base/AppNotifier.h"
#include "platform/BusConnection.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QPointer>
#include <QRegularExpression>

#include <unistd.h>

Q_LOGGING_CATEGORY(lcNotification, "tessaly.notification")

const QString ZelkNotification::ScanStartedNotification
    = QStringLiteral("ZelkScanStartedNotification");
const QString ZelkNotification::ScanProgressNotification
    = QStringLiteral("ZelkScanProgressNotification");
const QString ZelkNotification::ScanShowDetectedThreatNotification
    = QStringLiteral("ZelkScanShowDetectedThreatNotification");
const QString ZelkNotification::ScanCompletedNotification
    = QStringLiteral("ZelkScanCompletedNotification");
const QString ZelkNotification::ScanCancelledNotification
    = QStringLiteral("ZelkScanCancelledNotification");
const QString ZelkNotification::CancelScan = QStringLiteral("ZelkCancelScan");
// This is the bus name whose current owner alone may post scan progress, threats, completion and
// cancellation to the front end.
const QString ZelkNotification::HelperBusName = QStringLiteral("com.tessaly.Gardwell");

namespace {
const QString NotificationPath = QStringLiteral("/com/tessaly/Notifications");
const QString NotificationInterface = QStringLiteral("com.tessaly.Notifications");
// This user-information key carries the posting notifier's guid.
const QString GuidKey = QStringLiteral("guid");

// Property-list values only: what a notification may carry.
const KeyedClassSet UserInfoClasses = {
    QStringLiteral("NSDictionary"), QStringLiteral("NSArray"), QStringLiteral("NSString"),
    QStringLiteral("NSNumber"),     QStringLiteral("NSData"),  QStringLiteral("NSDate"),
};

// Guards chosenBus, which stays empty until the first bus() or setBus() call.
QMutex busMutex;
std::optional<QDBusConnection> chosenBus;

// A notification name is the signal's member name, so it must be one.
bool isValidName(const QString &name)
{
    // Names are limited to 255 characters, the D-Bus limit for a member name. For example,
    // "ZelkCancelScan" matches, but "Zelk.Cancel" and "9Cancel" do not.
    static const QRegularExpression member(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,254}$"));
    return member.match(name).hasMatch();
}

bool sendSignal(const QString &name, const QVariantMap &userInfo, const QStringList *destinations)
{
    if (!isValidName(name)) {
        qCWarning(lcNotification) << "not a notification name:" << name;
        return false;
    }
    QString error;
    // An archive that comes out empty counts as failure, with the archiver's reason in error.
    const QByteArray archive = KeyedArchiver::archivedData(QVariant(userInfo), &error);
    if (archive.isEmpty()) {
        qCWarning(lcNotification) << name << "not posted:" << error;
        return false;
    }
    QDBusConnection connection = ZelkNotification::bus();
    auto sendOne = [&](QDBusMessage message) {
        // The archive travels as the signal's only argument, which the receiver's deliver slot
        // takes as its QByteArray.
        message << archive;
        // send() only queues the message, so true says nothing about delivery.
        if (connection.send(message))
            return true;
        qCWarning(lcNotification) << name << "not posted:" << connection.lastError().message();
        return false;
    };
    if (!destinations)
        return sendOne(QDBusMessage::createSignal(NotificationPath, NotificationInterface, name));
    bool allSent = true;
    for (const QString &destination : *destinations)
        allSent = sendOne(QDBusMessage::createTargetedSignal(destination, NotificationPath,
                                                             NotificationInterface, name))
            && allSent;
    return allSent;
}

// The uids of the bus's connections, each asked once: a unique name never passes to another
// connection, so an answer stays true while the name exists. Names no longer on the bus are
// dropped at every listing, so what is kept never outgrows the bus.
QMutex uidsLock;
// Maps each unique name to its uid, for the bus named in uidsBus only.
QHash<QString, uint> uidsKept;
QString uidsBus;

QHash<QString, uint> uidsOfConnections(const QDBusConnection &connection,
                                       const QStringList &connections)
{
    QMutexLocker locker(&uidsLock);
    // Uids asked on another bus mean nothing here, so switching buses starts over.
    if (uidsBus != connection.name()) {
        uidsKept.clear();
        uidsBus = connection.name();
    }
    QHash<QString, uint> current;
    QList<std::pair<QString, QDBusPendingCall>> asked;
    for (const QString &name : connections) {
        const auto kept = uidsKept.constFind(name);
        if (kept != uidsKept.constEnd()) {
            current.insert(name, *kept);
            continue;
        }
        // All asked at once, then all waited for: one round trip, not one per name.
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixUser"));
        call << name;
        asked.append({name, connection.asyncCall(call)});
    }
    for (auto &[name, pending] : asked) {
        // This blocks while holding uidsLock, so concurrent callers wait and then find the answers
        // kept.
        pending.waitForFinished();
        const QDBusMessage reply = pending.reply();
        // An error reply carries no uint, so the check below leaves that name out.
        const QVariant uid = reply.arguments().value(0);
        // A connection that left meanwhile is no one's.
        if (reply.type() == QDBusMessage::ReplyMessage && uid.typeId() == QMetaType::UInt)
            current.insert(name, uid.toUInt());
    }
    // Only names listed this time survive. For example, with ":1.5" and ":1.9" kept, a listing of
    // ":1.5" and ":1.12" keeps ":1.5" without asking, asks for ":1.12", and forgets ":1.9".
    uidsKept = current;
    return current;
}

// Receives one notification name for one observer. It is the observer's child, so it is destroyed
// with it. It holds the bus it was registered on, even after setBus changes the one bus() returns.
class NotificationReceiver : public QObject
{
    Q_OBJECT

public:
    NotificationReceiver(QObject *observer, ZelkNotification::Handler handler,
                         NotificationSenders senders, const QDBusConnection &bus)
        : QObject(observer)
        , m_handler(std::move(handler))
        , m_senders(std::move(senders))
        , m_bus(bus)
    {
    }

public Q_SLOTS:
    // QtDBus passes the signal's message as the final argument, which gives the name and the
    // sender's unique name.
    void deliver(const QByteArray &archive, const QDBusMessage &message)
    {
        const QString name = message.member();
        const QString sender = message.service();
        // What waits for a verdict is bounded whoever posts: a few notifications per sender,
        // so many at all.
        int &waiting = m_waiting[sender];
        // For example, a sender with 4 checks pending has its fifth refused. With 1024 pending in
        // all, every sender is refused until one finishes.
        if (waiting >= waitingPerSender || m_waitingAll >= waitingAll) {
            if (waiting == 0)
                m_waiting.remove(sender);
            refused(name, sender);
            return;
        }
        ++waiting;
        ++m_waitingAll;
        // The verdict may come before check returns (a synchronous rule) or later from a uid
        // look-up. The counts were raised first, so both paths release them the same way.
        m_senders.check(
            m_bus, sender,
            [self = QPointer<NotificationReceiver>(this), archive, name, sender](bool accepted) {
                // The receiver may be destroyed before a late verdict; the notification is then
                // dropped.
                if (!self)
                    return;
                --self->m_waitingAll;
                if (--self->m_waiting[sender] == 0)
                    self->m_waiting.remove(sender);
                if (accepted)
                    self->accepted(name, archive);
                else
                    self->refused(name, sender);
            });
    }

private:
    static constexpr int waitingPerSender = 4;
    static constexpr int waitingAll = 1024;

    // Anyone may post without end: the first refusal is logged, then one line at each power of
    // ten, so a flood costs a few lines.
    void refused(const QString &name, const QString &sender)
    {
        ++m_refused;
        // For example, refusals 1, 10, 100 and 1000 are logged, and the 2nd to 9th are not.
        if (m_refused != m_nextLoggedRefusal)
            return;
        m_nextLoggedRefusal *= 10;
        qCWarning(lcNotification).noquote()
            << QStringLiteral("%1 from %2 ignored: sender refused (%3 refused so far)")
                   .arg(name, sender)
                   .arg(m_refused);
    }

    void accepted(const QString &name, const QByteArray &archive)
    {
        QString error;
        const QVariant value = KeyedUnarchiver::unarchivedObject(archive, UserInfoClasses, &error);
        // Anything other than a map is refused. No value at all passes and reaches the handler as
        // an empty map.
        if (!error.isEmpty() || (value.isValid() && value.typeId() != QMetaType::QVariantMap)) {
            qCWarning(lcNotification) << name << "ignored: bad user information" << error;
            return;
        }
        m_handler(name, value.toMap());
    }

    ZelkNotification::Handler m_handler;
    NotificationSenders m_senders;
    QDBusConnection m_bus;
    QHash<QString, int> m_waiting;
    int m_waitingAll = 0;
    qint64 m_refused = 0;
    qint64 m_nextLoggedRefusal = 1;
};
} // namespace

NotificationSenders NotificationSenders::anyone()
{
    NotificationSenders senders;
    senders.m_test = [](const QDBusConnection &, const QString &) { return true; };
    return senders;
}

NotificationSenders NotificationSenders::ownerOf(const QString &busName)
{
    NotificationSenders senders;
    senders.m_test = [busName](const QDBusConnection &bus, const QString &sender) {
        // The sender is refused when it has no name or there is no bus daemon interface to ask.
        if (sender.isEmpty() || !bus.interface())
            return false;
        // The owner is asked at each check, so a name that changed hands is judged by whoever owns
        // it now.
        const QDBusReply<QString> owner = bus.interface()->serviceOwner(busName);
        return owner.isValid() && owner.value() == sender;
    };
    return senders;
}

NotificationSenders NotificationSenders::users(std::function<bool(uint)> accept)
{
    NotificationSenders senders;
    senders.m_test
        = [accept = std::move(accept)](const QDBusConnection &bus, const QString &sender) {
              // A sender with no uid is refused.
              const std::optional<uint> uid = BusConnection::callerUid(bus, sender);
              return uid && accept(*uid);
          };
    return senders;
}

NotificationSenders NotificationSenders::users(std::function<bool(uint)> accept, UidLookUp lookUp)
{
    NotificationSenders senders;
    // The rule answers through its verdict, possibly after it returns; check uses it instead of
    // m_test.
    senders.m_laterTest = [accept = std::move(accept),
                           lookUp = std::move(lookUp)](const QString &sender, Verdict verdict) {
        if (sender.isEmpty()) {
            verdict(false);
            return;
        }
        // accept is copied into the callback because the outer rule runs again for every
        // notification, while each verdict belongs to one.
        lookUp(sender, [accept, verdict = std::move(verdict)](std::optional<uint> uid) {
            verdict(uid && accept(*uid));
        });
    };
    return senders;
}

NotificationSenders NotificationSenders::sameUser()
{
    // The uid is read when the rule is made and compared with each sender's.
    const uint self = ::getuid();
    return users([self](uint uid) { return uid == self; });
}

NotificationSenders NotificationSenders::frontEndRuleFor(const QString &name)
{
    // A scan start is taken from any connection of the same user; the other scan notifications
    // only from the helper name's current owner.
    if (name == ZelkNotification::ScanStartedNotification)
        return sameUser();
    if (name == ZelkNotification::ScanProgressNotification
        || name == ZelkNotification::ScanShowDetectedThreatNotification
        || name == ZelkNotification::ScanCompletedNotification
        || name == ZelkNotification::ScanCancelledNotification)
        return ownerOf(ZelkNotification::HelperBusName);
    // Any other name is refused from everyone.
    NotificationSenders refuseAll;
    refuseAll.m_test = [](const QDBusConnection &, const QString &) { return false; };
    return refuseAll;
}

bool NotificationSenders::accepts(const QDBusConnection &bus, const QString &sender) const
{
    // A rule with no test, such as a default-made NotificationSenders, accepts no one.
    return m_test && m_test(bus, sender);
}

void NotificationSenders::check(const QDBusConnection &bus, const QString &sender,
                                Verdict verdict) const
{
    // An asynchronous rule, when set, takes precedence over m_test.
    if (m_laterTest)
        m_laterTest(sender, std::move(verdict));
    else
        verdict(accepts(bus, sender));
}

QDBusConnection ZelkNotification::bus()
{
    QMutexLocker locker(&busMutex);
    // A named connection of our own, not the default one: Qt holds back the default
    // connection's first messages until the event loop runs and then delivers them after
    // later ones, so notifications would arrive out of order.
    if (!chosenBus)
        chosenBus = QDBusConnection::connectToBus(QDBusConnection::SystemBus,
                                                  QStringLiteral("tessaly-notifications"));
    return *chosenBus;
}

void ZelkNotification::setBus(const QDBusConnection &bus)
{
    QMutexLocker locker(&busMutex);
    // This takes effect for later bus() callers. Receivers already registered keep the connection
    // they were made with.
    chosenBus = bus;
}

bool ZelkNotification::registerNotification(QObject *observer, Handler handler, const QString &name,
                                            const NotificationSenders &senders)
{
    if (!observer || !handler || !isValidName(name)) {
        qCWarning(lcNotification) << "cannot observe" << name;
        return false;
    }
    QDBusConnection connection = bus();
    auto *receiver = new NotificationReceiver(observer, std::move(handler), senders, connection);
    // An empty service takes the signal from any sender; the receiver's rule does the filtering.
    // On failure the receiver is deleted, which also removes it from the observer's children.
    if (!connection.connect(QString(), NotificationPath, NotificationInterface, name, receiver,
                            SLOT(deliver(QByteArray, QDBusMessage)))) {
        qCWarning(lcNotification) << "cannot observe" << name << ":"
                                  << connection.lastError().message();
        delete receiver;
        return false;
    }
    return true;
}

QVariantMap ZelkNotification::userInfo(const std::optional<QVariantMap> &parameters,
                                       const AppNotifier *notifier)
{
    QVariantMap info = parameters.value_or(QVariantMap());
    // A null guid adds nothing. An empty but non-null one is still added, replacing any guid the
    // parameters held.
    const QString guid = notifier ? notifier->guid() : QString();
    if (!guid.isNull())
        info.insert(GuidKey, guid);
    return info;
}

bool ZelkNotification::matchesNotifier(const QVariantMap &userInfo, const QString &guid)
{
    const QVariant value = userInfo.value(GuidKey);
    // A null guid never matches, and the stored value must be a string equal to it.
    return !guid.isNull() && value.typeId() == QMetaType::QString && value.toString() == guid;
}

bool ZelkNotification::postNotification(const QString &name,
                                        const std::optional<QVariantMap> &parameters,
                                        const AppNotifier *notifier)
{
    return sendSignal(name, userInfo(parameters, notifier), nullptr);
}

bool ZelkNotification::postNotification(const QString &name,
                                        const std::optional<QVariantMap> &userInfo)
{
    // The map is sent as given, with no notifier guid added.
    return sendSignal(name, userInfo.value_or(QVariantMap()), nullptr);
}

bool ZelkNotification::postNotification(const QString &name,
                                        const std::optional<QVariantMap> &parameters,
                                        const AppNotifier *notifier,
                                        const QStringList &destinations)
{
    return sendSignal(name, userInfo(parameters, notifier), &destinations);
}

QStringList ZelkNotification::connectionsOfUser(uint uid)
{
    QDBusConnection connection = bus();
    QStringList matching;
    if (!connection.interface())
        return matching;
    const QDBusReply<QStringList> names = connection.interface()->registeredServiceNames();
    if (!names.isValid()) {
        qCWarning(lcNotification) << "cannot list bus connections:" << names.error().message();
        return matching;
    }
    QStringList connections;
    for (const QString &name : names.value()) {
        // Unique names begin with ':'. Well-known names are skipped because each belongs to some
        // unique name listed too.
        if (name.startsWith(QLatin1Char(':')))
            connections.append(name);
    }
    const QHash<QString, uint> uids = uidsOfConnections(connection, connections);
    for (const QString &name : connections) {
        const auto found = uids.constFind(name);
        if (found != uids.constEnd() && *found == uid)
            matching.append(name);
    }
    return matching;
}

bool ZelkNotification::postNotificationToUser(const QString &name,
                                              const std::optional<QVariantMap> &parameters,
                                              const AppNotifier *notifier, uint uid)
{
    // A user with no connections yields an empty list, so nothing is sent and the post still
    // reports success.
    return postNotification(name, parameters, notifier, connectionsOfUser(uid));
}

#include "ZelkNotification.moc"
