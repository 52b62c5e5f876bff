/*
 * Turns D-Bus calls on com.tessaly.ZelkGardwellProtocol into calls on a ZelkGardwellProtocol
 * implementation. Each public slot wraps the incoming message in a BusDelayedReply and hands work
 * to the implementation's admit(). That work decodes any archived argument against the classes
 * XPCProtocols allows for that selector and argument index. It then calls the implementation with
 * a completion that sends the reply. A failed decode goes through refuse() instead, and the
 * implementation's method for that call is not run.
 */
#include "connections/GardwellProtocolAdaptor.h"

#include "connections/ProtocolCoding.h"
#include "connections/XPCProtocols.h"

namespace {
// These selectors are keys into XPCProtocols::argumentClasses. Index 0 of scanSelector is the
// notifier, and index 2 of moveSelector is loginItems.
const QString scanSelector
    = QStringLiteral("scanFiles:signatureFilePath:logFilePath:TestLogFilePath:withReply:");
const QString moveSelector
    = QStringLiteral("moveFilesToQuarantine:quarantineFolder:loginItems:authorization:withReply:");

} // namespace

void GardwellProtocolAdaptor::refuse(const BusDelayedReply &request, const QString &method,
                                     const QString &why)
{
    // The caller gets the error first; the implementation then receives only a text to log, e.g.
    // "ScanFiles refused: <why>".
    request.sendError(XPCProtocols::InvalidArgumentsError, why);
    m_implementation->argumentsRefused(request, QStringLiteral("%1 refused: %2").arg(method, why));
}

GardwellProtocolAdaptor::GardwellProtocolAdaptor(QObject *parent, const QDBusConnection &connection,
                                                 ZelkGardwellProtocol *implementation)
    : QDBusAbstractAdaptor(parent)
    , m_connection(connection)
    , m_implementation(implementation)
{
    // Registers the bus types so that BusError and NullableText replies can be marshalled.
    XPCProtocols::registerBusTypes();
}

void GardwellProtocolAdaptor::ConnectWithEndpointReply(const QDBusMessage &message)
{
    const BusDelayedReply request(m_connection, message);
    // The request is captured by value, so the reply can still be sent after this slot returns.
    m_implementation->admit(request, [this, request] {
        m_implementation->connectWithEndpointReply(request, [request] { request.send(); });
    });
}

void GardwellProtocolAdaptor::ScanFiles(const QByteArray &notifier,
                                        const QString &signatureFilePath,
                                        const QString &logFilePath, const QString &testLogFilePath,
                                        const QDBusMessage &message)
{
    const BusDelayedReply request(m_connection, message);
    // Arguments are copied into the closure, so they stay valid whenever admit() runs it.
    m_implementation->admit(request, [=, this] {
        scanFiles(request, notifier, signatureFilePath, logFilePath, testLogFilePath);
    });
}

void GardwellProtocolAdaptor::scanFiles(const BusDelayedReply &request, const QByteArray &notifier,
                                        const QString &signatureFilePath,
                                        const QString &logFilePath, const QString &testLogFilePath)
{
    QString error;
    const auto decoded = ProtocolCoding::decodeNotifier(
        notifier, *XPCProtocols::argumentClasses(scanSelector, 0), &error);
    if (!decoded)
        return refuse(request, QStringLiteral("ScanFiles"), error);
    m_implementation->scanFiles(
        request, *decoded, signatureFilePath, logFilePath, testLogFilePath,
        [request](bool success, const QList<AdwareDetectionGroupPtr> &groups,
                  const QByteArray &archive) {
            // The reply holds success and the archive passed back, or, when that archive is empty,
            // the groups encoded by ProtocolCoding.
            request.send(
                {success, archive.isEmpty() ? ProtocolCoding::encodeGroups(groups) : archive});
        });
}

void GardwellProtocolAdaptor::MoveFilesToQuarantine(const QStringList &files,
                                                    const QString &quarantineFolder,
                                                    const QByteArray &loginItems,
                                                    const QByteArray &authorization,
                                                    const QDBusMessage &message)
{
    const BusDelayedReply request(m_connection, message);
    m_implementation->admit(request, [=, this] {
        moveFilesToQuarantine(request, files, quarantineFolder, loginItems, authorization);
    });
}

void GardwellProtocolAdaptor::moveFilesToQuarantine(const BusDelayedReply &request,
                                                    const QStringList &files,
                                                    const QString &quarantineFolder,
                                                    const QByteArray &loginItems,
                                                    const QByteArray &authorization)
{
    QString error;
    // Only loginItems is decoded here; files, folder and authorization bytes go to the
    // implementation as received.
    const auto items = ProtocolCoding::decodeLoginItems(
        loginItems, *XPCProtocols::argumentClasses(moveSelector, 2), &error);
    if (!items)
        return refuse(request, QStringLiteral("MoveFilesToQuarantine"), error);
    m_implementation->moveFilesToQuarantine(
        request, files, quarantineFolder, *items, authorization,
        [request](const BusError &error, const QStringList &failedPaths) {
            // The reply puts the error first, as a variant of the registered BusError type, then
            // the paths that failed.
            request.send({QVariant::fromValue(error), failedPaths});
        });
}

void GardwellProtocolAdaptor::GardwellVersionWithReply(const QDBusMessage &message)
{
    const BusDelayedReply request(m_connection, message);
    m_implementation->admit(request, [this, request] {
        m_implementation->gardwellVersionWithReply(request, [request](const NullableText &version) {
            // The version is sent as one variant of the registered NullableText type.
            request.send({QVariant::fromValue(version)});
        });
    });
}
