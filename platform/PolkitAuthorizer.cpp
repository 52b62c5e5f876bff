/*
 * Sends polkit's CheckAuthorization for a caller's bus name asynchronously on the system bus and
 * reports to a callback whether the action was authorized, with an error text when the call
 * failed. The subject is marshalled through a (sa{sv}) type registered once per process. The
 * reply's (bba{ss}) structure is unpacked by hand, and only its first boolean decides. The answer
 * arrives through a watcher parented to the caller's context.
 */
#include "platform/PolkitAuthorizer.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMap>

namespace {
const QString authorityService = QStringLiteral("org.freedesktop.PolicyKit1");
const QString authorityPath = QStringLiteral("/org/freedesktop/PolicyKit1/Authority");
const QString authorityInterface = QStringLiteral("org.freedesktop.PolicyKit1.Authority");
// The flags argument: 1 lets polkit ask the user to authenticate before it answers.
constexpr uint allowUserInteraction = 1;

// The subject of a check: (sa{sv}) = ("system-bus-name", {"name": <unique name>}).
struct BusNameSubject
{
    QString busName;
};

QDBusArgument &operator<<(QDBusArgument &argument, const BusNameSubject &subject)
{
    argument.beginStructure();
    argument << QStringLiteral("system-bus-name")
             << QVariantMap {{QStringLiteral("name"), subject.busName}};
    argument.endStructure();
    return argument;
}

// Qt D-Bus registers a type only with both operators; reading keeps just the name.
const QDBusArgument &operator>>(const QDBusArgument &argument, BusNameSubject &subject)
{
    QString kind;
    QVariantMap details;
    argument.beginStructure();
    argument >> kind >> details;
    argument.endStructure();
    subject.busName = details.value(QStringLiteral("name")).toString();
    return argument;
}

using TextMap = QMap<QString, QString>;

void registerTypes()
{
    // A function-local static: the registration runs once per process, however many authorizers
    // are made.
    static const bool registered = [] {
        qDBusRegisterMetaType<BusNameSubject>();
        qDBusRegisterMetaType<TextMap>();
        return true;
    }();
    Q_UNUSED(registered)
}

// The first member of the (bba{ss}) result: is_authorized.
bool isAuthorized(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    const QVariant result = reply.arguments().constFirst();
    if (!result.canConvert<QDBusArgument>())
        return false;
    const QDBusArgument argument = result.value<QDBusArgument>();
    // A reply of any other shape counts as a denial rather than being read out of step.
    if (argument.currentSignature() != QLatin1String("(bba{ss})"))
        return false;
    bool authorized = false;
    bool challenge = false;
    TextMap details;
    argument.beginStructure();
    // challenge and details are read only to get past them; a pending challenge comes with
    // authorized false, so it denies.
    argument >> authorized >> challenge >> details;
    argument.endStructure();
    return authorized;
}

QString failureOf(const QDBusMessage &reply)
{
    if (reply.type() == QDBusMessage::ErrorMessage)
        return QStringLiteral("the authorization check failed: %1 %2")
            .arg(reply.errorName(), reply.errorMessage());
    // A message that is neither a reply nor an error counts as no answer.
    if (reply.type() != QDBusMessage::ReplyMessage)
        return QStringLiteral("the authority gave no answer");
    return {};
}
} // namespace

Q_DECLARE_METATYPE(BusNameSubject)

PolkitAuthorizer::PolkitAuthorizer(const QDBusConnection &systemBus)
    : m_bus(systemBus)
{
    registerTypes();
}

void PolkitAuthorizer::checkAuthorization(const QString &caller, const QString &actionId,
                                          QObject *context, Done done)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        authorityService, authorityPath, authorityInterface, QStringLiteral("CheckAuthorization"));
    // CheckAuthorization takes subject, action id, details a{ss}, flags and cancellation id;
    // details and cancellation id are left empty.
    call << QVariant::fromValue(BusNameSubject {caller}) << actionId
         << QVariant::fromValue(TextMap {}) << allowUserInteraction << QString();
    // A child of context: the answer is dropped with it.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, callTimeoutMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [watcher, done](QDBusPendingCallWatcher *) {
                         // deleteLater frees the watcher only once control is back in the event
                         // loop, so it stays valid while done runs.
                         const QDBusMessage reply = watcher->reply();
                         watcher->deleteLater();
                         // The two are independent: an error gives false with a reason, a plain
                         // denial false with an empty reason.
                         done(isAuthorized(reply), failureOf(reply));
                     });
}
