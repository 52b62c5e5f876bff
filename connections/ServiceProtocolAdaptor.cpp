/*
 * Receives the application's protocol requests on the service's bus connection and forwards each
 * to the ZelkServiceProtocol implementation, together with a caller built from this connection and
 * the sender's unique name. Arguments that travel as keyed archives are decoded first with the
 * class set the protocol declares for that selector and position. On refusal the request goes to
 * requestRefused instead, and the implementation's method is not called. Plain bus arguments are
 * passed on unchanged.
 */
#include "connections/ServiceProtocolAdaptor.h"

#include "connections/ProtocolCoding.h"
#include "connections/XPCProtocols.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcServiceAdaptor, "tessaly.connections.service")

namespace {
// Looks up the declared classes by selector text and zero-based argument position; the lookup is
// dereferenced directly, so each selector and position used here must be one the protocol
// declares.
KeyedClassSet classesOf(const char *selector, int position)
{
    return *XPCProtocols::argumentClasses(QLatin1String(selector), position);
}
} // namespace

ServiceProtocolAdaptor::ServiceProtocolAdaptor(QObject *parent, const QDBusConnection &connection,
                                               ZelkServiceProtocol *implementation)
    : QDBusAbstractAdaptor(parent)
    , m_connection(connection)
    , m_implementation(implementation)
{
    // Registers the bus types before the first call, so the NullableText token can be
    // demarshalled.
    XPCProtocols::registerBusTypes();
}

ZelkServiceProtocol::Caller ServiceProtocolAdaptor::callerOf(const QDBusMessage &message) const
{
    // message.service() is the sender's unique name on this connection, so requests from different
    // application connections stay apart.
    return {m_connection, message.service()};
}

void ServiceProtocolAdaptor::refuse(const QDBusMessage &message, const QString &selector,
                                    const QString &why)
{
    qCWarning(lcServiceAdaptor).noquote()
        << selector << "from" << message.service() << "refused:" << why;
    // Logs first and then tells the implementation, so the refusal is handled there as well as
    // recorded.
    m_implementation->requestRefused(callerOf(message), selector, why);
}

void ServiceProtocolAdaptor::SetAuthorization(const QByteArray &authRef, const QByteArray &authData,
                                              const QDBusMessage &message)
{
    // The authorization bytes are forwarded raw; no decoding or class check happens here.
    m_implementation->setAuthorization(callerOf(message), authRef, authData);
}

void ServiceProtocolAdaptor::StartAdwareScanInService(const QDBusMessage &message)
{
    m_implementation->startAdwareScanInService(callerOf(message));
}

void ServiceProtocolAdaptor::StartAdwareScan(const QString &signatureFilePath,
                                             const QString &logFilePath,
                                             const QString &testLogFilePath,
                                             const QByteArray &notifier,
                                             const QDBusMessage &message)
{
    static const char *selector = "startAdwareScan:logFilePath:TestLogFilePath:notifier:";
    QString error;
    // The notifier is the fourth argument of the selector, so its classes are looked up at
    // position 3.
    const auto decoded = ProtocolCoding::decodeNotifier(notifier, classesOf(selector, 3), &error);
    // A refusal returns before startAdwareScan is called, so no scan starts from an argument that
    // failed to decode; an archived nil still goes through as a null notifier.
    if (!decoded)
        return refuse(message, QLatin1String(selector), error);
    m_implementation->startAdwareScan(callerOf(message), signatureFilePath, logFilePath,
                                      testLogFilePath, *decoded);
}

void ServiceProtocolAdaptor::ScanAdware(const QDBusMessage &message)
{
    m_implementation->scanAdware(callerOf(message));
}

void ServiceProtocolAdaptor::CancelScan(const QByteArray &notifier, const QDBusMessage &message)
{
    static const char *selector = "cancelScan:";
    QString error;
    const auto decoded = ProtocolCoding::decodeNotifier(notifier, classesOf(selector, 0), &error);
    if (!decoded)
        return refuse(message, QLatin1String(selector), error);
    m_implementation->cancelScan(callerOf(message), *decoded);
}

void ServiceProtocolAdaptor::RemoveSelectedAdware(const QByteArray &rows,
                                                  const QDBusMessage &message)
{
    static const char *selector = "removeSelectedAdware:";
    QString error;
    // Rows decode as detection items; one element of another class refuses the whole request, so
    // the implementation is not asked to remove any of it.
    const auto decoded = ProtocolCoding::decodeItems(rows, classesOf(selector, 0), &error);
    if (!decoded)
        return refuse(message, QLatin1String(selector), error);
    m_implementation->removeSelectedAdware(callerOf(message), *decoded);
}

void ServiceProtocolAdaptor::RemoveFiles(const QByteArray &files, const QDBusMessage &message)
{
    static const char *selector = "removeFiles:";
    QString error;
    // Files arrive as an archived array of texts, checked element by element before removeFiles
    // sees them.
    const auto decoded = ProtocolCoding::decodeTexts(files, classesOf(selector, 0), &error);
    if (!decoded)
        return refuse(message, QLatin1String(selector), error);
    m_implementation->removeFiles(callerOf(message), *decoded);
}

void ServiceProtocolAdaptor::CheckForSignatureUpdates(const NullableText &token,
                                                      const QString &productName,
                                                      const QString &productToken,
                                                      const QDBusMessage &message)
{
    // The token keeps its absent state across the bus; the product name and token are plain
    // strings.
    m_implementation->checkForSignatureUpdates(callerOf(message), token, productName, productToken);
}

void ServiceProtocolAdaptor::CancelSignatureUpdates(const QDBusMessage &message)
{
    m_implementation->cancelSignatureUpdates(callerOf(message));
}

void ServiceProtocolAdaptor::CheckService(const QDBusMessage &message)
{
    // Like the other plain requests, it carries no arguments to check and is forwarded at once.
    m_implementation->checkService(callerOf(message));
}

void ServiceProtocolAdaptor::GetGardwellVersion(const QDBusMessage &message)
{
    m_implementation->getGardwellVersion(callerOf(message));
}
