/*
 * Defines the bus names, object paths, interface names and error names of the three protocols. A
 * single table pairs each protocol selector with its D-Bus method name and records whether that
 * method expects a reply. Lookups scan the table linearly in both directions: busMethod searches
 * by selector alone, and selector searches by protocol and bus method. A second table lists the
 * keyed-archive arguments that have a declared class set, keyed by selector, argument position and
 * whether the argument belongs to the reply; argumentClasses and replyClasses query it.
 * registerBusTypes does its registration only once, even when it is called concurrently.
 */
#include "connections/XPCProtocols.h"

#include "connections/BusError.h"
#include "connections/NullableText.h"
#include "engine/DetectionClassSets.h"

#include <QDBusMetaType>

#include <mutex>

const QString XPCProtocols::ServiceBusName = QStringLiteral("com.tessaly.Tessaly-XPC-Service");
const QString XPCProtocols::GardwellBusName = QStringLiteral("com.tessaly.Gardwell");
const QString XPCProtocols::ServicePath = QStringLiteral("/com/tessaly/Service");
const QString XPCProtocols::ProgressUpdatePath = QStringLiteral("/com/tessaly/ProgressUpdate");
const QString XPCProtocols::GardwellPath = QStringLiteral("/com/tessaly/Gardwell");
const QString XPCProtocols::ServiceInterface = QStringLiteral("com.tessaly.ZelkServiceProtocol");
const QString XPCProtocols::ProgressUpdateInterface
    = QStringLiteral("com.tessaly.ZelkServiceProgressUpdate");
const QString XPCProtocols::GardwellInterface = QStringLiteral("com.tessaly.ZelkGardwellProtocol");
const QString XPCProtocols::InvalidArgumentsError
    = QStringLiteral("com.tessaly.Error.InvalidArguments");
// Uses the standard freedesktop error name, while refused arguments get the protocol's own
// InvalidArgumentsError.
const QString XPCProtocols::AccessDeniedError
    = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");

namespace {
using P = XPCProtocols::Protocol;

// startAdwareScan (in-service) and startAdwareScan:logFilePath:... would share a bus name; the
// one that nobody sends takes the longer name.
const QList<XPCProtocols::Method> methodTable = {
    {P::Service, "setAuthorization:authData:", "SetAuthorization", false},
    {P::Service, "startAdwareScan", "StartAdwareScanInService", false},
    {P::Service, "startAdwareScan:logFilePath:TestLogFilePath:notifier:", "StartAdwareScan", false},
    {P::Service, "scanAdware", "ScanAdware", false},
    {P::Service, "cancelScan:", "CancelScan", false},
    {P::Service, "removeSelectedAdware:", "RemoveSelectedAdware", false},
    {P::Service, "removeFiles:", "RemoveFiles", false},
    {P::Service, "checkForSignatureUpdates:productName:productToken:", "CheckForSignatureUpdates",
     false},
    {P::Service, "cancelSignatureUpdates", "CancelSignatureUpdates", false},
    {P::Service, "checkService", "CheckService", false},
    {P::Service, "getGardwellVersion", "GetGardwellVersion", false},

    {P::ProgressUpdate, "showScanProgress:message:progress:", "ShowScanProgress", false},
    {P::ProgressUpdate, "showMessage:message:", "ShowMessage", false},
    {P::ProgressUpdate, "showDetectedAdware:", "ShowDetectedAdware", false},
    {P::ProgressUpdate, "scanStarted", "ScanStarted", false},
    {P::ProgressUpdate, "scanComplete:error:adwareDetected:", "ScanComplete", false},
    {P::ProgressUpdate, "scanCancelled", "ScanCancelled", false},
    {P::ProgressUpdate, "showRemovalProgress:message:progress:", "ShowRemovalProgress", false},
    {P::ProgressUpdate, "removalComplete:error:promptRestart:removalCount:quarantineErrors:",
     "RemovalComplete", false},
    {P::ProgressUpdate,
     "showSignatureDownloadProgress:message:progress:", "ShowSignatureDownloadProgress", false},
    {P::ProgressUpdate, "signatureDownloadCancelled", "SignatureDownloadCancelled", false},
    {P::ProgressUpdate, "signatureCheckComplete:", "SignatureCheckComplete", false},
    {P::ProgressUpdate, "replyServiceStateOK", "ReplyServiceStateOK", false},
    {P::ProgressUpdate, "replyGardwellVersion:", "ReplyGardwellVersion", false},

    {P::Gardwell, "connectWithEndpointReply:", "ConnectWithEndpointReply", true},
    {P::Gardwell, "scanFiles:signatureFilePath:logFilePath:TestLogFilePath:withReply:", "ScanFiles",
     true},
    {P::Gardwell, "moveFilesToQuarantine:quarantineFolder:loginItems:authorization:withReply:",
     "MoveFilesToQuarantine", true},
    {P::Gardwell, "gardwellVersionWithReply:", "GardwellVersionWithReply", true},
};

// One row of archiveArguments. It holds a selector and the zero-based position of one of its
// archive arguments, whether that position counts among the reply's arguments rather than the
// request's, and a function that builds the allowed classes. For example, scanFiles' reply
// position 1, the groups in (b success, ay groups), allows the detection classes.
struct ArchiveArgument
{
    const char *selector;
    int position;
    bool reply;
    // Each lookup calls this function and gets a freshly built set.
    KeyedClassSet (*classes)();
};

// The allowed classes for removeFiles: an array of texts.
KeyedClassSet textArrayClasses()
{
    return {QStringLiteral("NSArray"), QStringLiteral("NSString")};
}

// Declared sets where the protocol declares them; the other archive arguments take the classes
// of their declared type.
const ArchiveArgument archiveArguments[] = {
    {"showDetectedAdware:", 0, false, &DetectionClassSets::groupClasses},
    {"removeSelectedAdware:", 0, false, &DetectionClassSets::detectionClasses},
    {"startAdwareScan:logFilePath:TestLogFilePath:notifier:", 3, false,
     &XPCProtocols::notifierClasses},
    {"cancelScan:", 0, false, &XPCProtocols::notifierClasses},
    {"removeFiles:", 0, false, &textArrayClasses},
    {"scanFiles:signatureFilePath:logFilePath:TestLogFilePath:withReply:", 0, false,
     &XPCProtocols::notifierClasses},
    {"scanFiles:signatureFilePath:logFilePath:TestLogFilePath:withReply:", 1, true,
     &DetectionClassSets::detectionClasses},
    {"moveFilesToQuarantine:quarantineFolder:loginItems:authorization:withReply:", 2, false,
     &XPCProtocols::loginItemClasses},
};

// At most one row matches, because no two rows share the same selector, position and reply flag.
// The two scanFiles rows differ in position and reply, so the order of the rows does not matter.
std::optional<KeyedClassSet> classesFor(const QString &selector, int position, bool reply)
{
    for (const ArchiveArgument &argument : archiveArguments) {
        // QLatin1String compares against the table's Latin-1 selector without building a QString.
        if (argument.position == position && argument.reply == reply
            && selector == QLatin1String(argument.selector))
            return argument.classes();
    }
    // Any selector, position and reply flag without a row gives nullopt, whether or not that
    // argument is an archive. For example, startAdwareScan:... position 0 (a text) gives nullopt,
    // and so does moveFilesToQuarantine:... position 3 (the authorization bytes).
    return std::nullopt;
}
} // namespace

QString XPCProtocols::interfaceOf(Protocol protocol)
{
    // Service and ProgressUpdate return directly. Gardwell breaks to the return after the switch,
    // which also catches any value outside the enum, so the function always returns an interface.
    switch (protocol) {
    case Protocol::Service:
        return ServiceInterface;
    case Protocol::ProgressUpdate:
        return ProgressUpdateInterface;
    case Protocol::Gardwell:
        break;
    }
    return GardwellInterface;
}

QString XPCProtocols::pathOf(Protocol protocol)
{
    // Same shape as interfaceOf: a Gardwell value or an out-of-range value falls through to
    // GardwellPath.
    switch (protocol) {
    case Protocol::Service:
        return ServicePath;
    case Protocol::ProgressUpdate:
        return ProgressUpdatePath;
    case Protocol::Gardwell:
        break;
    }
    return GardwellPath;
}

// Returns a reference to the static table, which lives until the program ends.
const QList<XPCProtocols::Method> &XPCProtocols::methods()
{
    return methodTable;
}

// Copies one protocol's rows and keeps their table order; Gardwell, for example, gives its four
// methods.
QList<XPCProtocols::Method> XPCProtocols::methods(Protocol protocol)
{
    QList<Method> selected;
    for (const Method &method : methodTable) {
        if (method.protocol == protocol)
            selected.append(method);
    }
    return selected;
}

// Searches every protocol by selector only, and selectors are distinct across the table. An
// unknown selector gives a null QString.
QString XPCProtocols::busMethod(const QString &selector)
{
    for (const Method &method : methodTable) {
        if (selector == QLatin1String(method.selector))
            return QLatin1String(method.busMethod);
    }
    return {};
}

// The protocol is part of the key, so a matching bus method name under another protocol is never
// returned. A miss gives a null QString.
QString XPCProtocols::selector(Protocol protocol, const QString &busMethod)
{
    for (const Method &method : methodTable) {
        if (method.protocol == protocol && busMethod == QLatin1String(method.busMethod))
            return QLatin1String(method.selector);
    }
    return {};
}

// Request arguments only: rows marked as reply arguments never match.
std::optional<KeyedClassSet> XPCProtocols::argumentClasses(const QString &selector, int position)
{
    return classesFor(selector, position, false);
}

// Reply arguments only. For scanFiles:..., position 1 gives the detection classes, while position
// 0 (success) gives nullopt.
std::optional<KeyedClassSet> XPCProtocols::replyClasses(const QString &selector, int position)
{
    return classesFor(selector, position, true);
}

// Besides LoginItemEntry, the set holds the Foundation container and value classes that a
// login-item dictionary can carry.
KeyedClassSet XPCProtocols::loginItemClasses()
{
    return {QStringLiteral("LoginItemEntry"), QStringLiteral("NSArray"), QStringLiteral("NSString"),
            QStringLiteral("NSURL"), QStringLiteral("NSDictionary")};
}

KeyedClassSet XPCProtocols::notifierClasses()
{
    return {QStringLiteral("AppNotifier")};
}

void XPCProtocols::registerBusTypes()
{
    // call_once runs the registration exactly once, even when several threads create adaptors or
    // senders at the same moment; every later call returns at once.
    static std::once_flag once;
    std::call_once(once, [] {
        qDBusRegisterMetaType<NullableText>();
        qDBusRegisterMetaType<BusError>();
        // Runs inside the same once-block, so class registration is never repeated either.
        DetectionClassSets::registerClasses();
    });
}
