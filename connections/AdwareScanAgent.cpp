/*
 * Drives the scan service over the session bus from a single instance that is created on first use
 * and never deleted. Every request goes out through send, which returns false while no connection
 * is open. Scans and rules requests close the old connection first and open a fresh one, which
 * exports the callback object and sends the stored authorization. m_running records the one
 * operation still waiting for an answer. The service monitor is started with that operation,
 * completion or cancellation clears it through endRunning, and an interrupted connection ends it
 * as failed in serviceStopped. The flags m_scanning and m_updatingSignatures decide whether a new
 * rules request may start.
 */
#include "connections/AdwareScanAgent.h"

#include "base/AppNotifier.h"
#include "base/Logger.h"
#include "base/SystemLogger.h"
#include "base/TestLogger.h"
#include "base/Utility.h"
#include "connections/ProgressUpdateAdaptor.h"
#include "connections/ProtocolCoding.h"
#include "connections/XPCProtocols.h"
#include "connections/XPCServiceMonitor.h"
#include "engine/AdwareScanner.h"
#include "platform/BusConnection.h"
#include "platform/ProductSettings.h"

#include <QCoreApplication>
#include <QMutex>

const QString AdwareScanAgent::ProductName = QStringLiteral("vosk");

namespace {
// Serializes reads and writes of serviceNameOverride; an empty override means serviceName returns
// the default bus name.
QMutex serviceNameLock;
QString serviceNameOverride;
} // namespace

QString AdwareScanAgent::productToken()
{
    // The value is read from the settings under Tokens/Product; the second argument is the
    // fallback text.
    return ProductSettings::text(QStringLiteral("Tokens/Product"),
                                 QStringLiteral("Qe7tLzrN2ksXvaBc9HyU"));
}

AdwareScanAgent::AdwareScanAgent()
{
    // Registers the bus types once, at construction, before any connection sends the marshalled
    // arguments used below.
    XPCProtocols::registerBusTypes();
}

AdwareScanAgent &AdwareScanAgent::instance()
{
    static AdwareScanAgent *agent = new AdwareScanAgent;
    return *agent;
}

QString AdwareScanAgent::serviceName()
{
    QMutexLocker lock(&serviceNameLock);
    return serviceNameOverride.isEmpty() ? XPCProtocols::ServiceBusName : serviceNameOverride;
}

void AdwareScanAgent::setServiceName(const QString &name)
{
    QMutexLocker lock(&serviceNameLock);
    serviceNameOverride = name;
}

bool AdwareScanAgent::send(const char *method, const QVariantList &arguments)
{
    // False without an open connection; otherwise it is whatever the connection's own send
    // reports.
    return m_connection
        && m_connection->send(XPCProtocols::ServicePath, XPCProtocols::ServiceInterface,
                              QLatin1String(method), arguments);
}

void AdwareScanAgent::openService(ZelkServiceProgressUpdate *callback)
{
    // An open connection is kept as it is, with its callback; callers that need a new callback
    // object close the service first.
    if (m_connection)
        return;
    // The connection is a child of the agent, and m_connection, being a QPointer, turns null if
    // the connection is destroyed.
    m_connection = new BusConnection(BusConnection::Bus::Session, serviceName(), this);
    m_callback = callback;
    if (callback) {
        // The exported object is owned by the connection and is deleted along with it.
        auto *exported = new QObject(m_connection);
        // Only the service this connection talks to may call back; any other peer on the
        // session bus could otherwise drive the interface.
        BusConnection *connection = m_connection;
        // The check captures this connection's pointer rather than reading m_connection, which a
        // later openService replaces.
        new ProgressUpdateAdaptor(exported, callback, [connection](const QString &sender) {
            return connection->isPeer(sender);
        });
        m_connection->exportObject(XPCProtocols::ProgressUpdatePath, exported);
    }
    // Each new connection gets the stored authorization before the request that the caller sends
    // next.
    send("SetAuthorization", {m_authRef, m_authData});
    // On interruption the monitor is told, and the running operation, if there is one, is ended as
    // failed.
    connect(m_connection.data(), &BusConnection::interrupted, this, [this] {
        XPCServiceMonitor::instance().interruptionDetected();
        serviceStopped();
    });
}

void AdwareScanAgent::serviceStopped()
{
    // exchange reads and clears in one step, so when an interruption races a completion, only one
    // of them sees the operation.
    const Operation running = m_running.exchange(Operation::None);
    if (running == Operation::None)
        return;
    // A tick would only start a fresh service that knows nothing of the operation.
    XPCServiceMonitor::instance().stop();
    ZelkServiceProgressUpdate *callback = m_callback;
    SystemLogger::instance().error("the scan service stopped while it was running a %s",
                                   running == Operation::Scan          ? "scan"
                                       : running == Operation::Removal ? "removal"
                                                                       : "rules update");
    // Without a callback object, the log line is all that reports the stop.
    if (!callback)
        return;
    const BusError stopped(QStringLiteral("AdwareScanAgent"), 1,
                           Utility::localizedString(QStringLiteral("ServiceStoppedError")));
    // Each operation gets the failure call its own answer would have used; a rules update also
    // shows a message, because its completion call carries no error.
    switch (running) {
    case Operation::Scan:
        callback->scanComplete(false, stopped, false);
        break;
    case Operation::Removal:
        callback->removalComplete(false, stopped, false, 0, {});
        break;
    case Operation::RulesUpdate:
        callback->showMessage(Utility::localizedString(QStringLiteral("RulesUpdateFailedTitle")),
                              stopped.description());
        callback->signatureCheckComplete(false);
        break;
    case Operation::None:
        break;
    }
}

void AdwareScanAgent::closeService()
{
    XPCServiceMonitor::instance().stop();
    if (m_connection) {
        // The connection is invalidated now, but deleteLater leaves the actual deletion to the
        // event loop.
        m_connection->invalidate();
        m_connection->deleteLater();
    }
    m_connection = nullptr;
    m_callback = nullptr;
    m_running = Operation::None;
    m_scanning = false;
    m_updatingSignatures = false;
}

void AdwareScanAgent::startAdwareScan(ZelkServiceProgressUpdate *callback)
{
    // Always a fresh connection, so the exported callback object belongs to this scan; with no
    // callback, the stored scan callback is used.
    closeService();
    openService(callback ? callback : m_scanCallback);
    send("StartAdwareScan",
         {AdwareScanner::instance().getSignatureFilePath(), Logger::instance().logFilePath(),
          TestLogger::instance().logFilePath(),
          ProtocolCoding::encodeNotifier(AppNotifier::instance().get())});
    m_scanning = true;
    // m_running is set before the monitor starts, so an interruption from here on is reported as a
    // failed scan.
    m_running = Operation::Scan;
    XPCServiceMonitor::instance().start(XPCServiceMonitor::ScanFunction);
}

void AdwareScanAgent::cancelScan()
{
    // Without a connection there is nothing to tell the service, but the local scan state is still
    // cleared.
    if (m_connection) {
        send("CancelScan", {ProtocolCoding::encodeNotifier(AppNotifier::instance().get())});
        XPCServiceMonitor::instance().stop();
    }
    m_scanning = false;
    endRunning(Operation::Scan);
}

void AdwareScanAgent::scanComplete()
{
    m_scanning = false;
    endRunning(Operation::Scan);
}

// Example: if a rules update starts after a cancelled scan, m_running holds RulesUpdate, and a
// late endRunning(Scan) leaves it unchanged.
void AdwareScanAgent::endRunning(Operation operation)
{
    Operation expected = operation;
    m_running.compare_exchange_strong(expected, Operation::None);
}

bool AdwareScanAgent::removeAdware(const std::optional<QList<AdwareDetectionItemPtr>> &rows)
{
    // An empty optional or an absent connection refuses the request; an empty list is still sent.
    if (!rows || !m_connection)
        return false;
    send("RemoveSelectedAdware", {ProtocolCoding::encodeItems(*rows)});
    // A removal sets no busy flag here; only m_running and the monitor record it.
    m_running = Operation::Removal;
    XPCServiceMonitor::instance().start(XPCServiceMonitor::RemovalFunction);
    return true;
}

bool AdwareScanAgent::checkForSignatureUpdates(ZelkServiceProgressUpdate *callback,
                                               const QString &productName,
                                               const QString &productToken)
{
    // A running scan or rules request blocks a new one; an ongoing removal is not checked here.
    if (m_updatingSignatures || m_scanning)
        return false;
    closeService();
    openService(callback ? callback : m_scanCallback);
    // The installation token is wrapped in NullableText so that a null token can be sent as null.
    if (!send(
            "CheckForSignatureUpdates",
            {QVariant::fromValue(NullableText(m_installationToken)), productName, productToken})) {
        SystemLogger::instance().error(
            "the rules check could not be sent to the scan service: %s",
            qUtf8Printable(m_connection ? m_connection->lastError() : QString()));
        // Closing leaves no connection and no busy state waiting for an answer that will not come.
        closeService();
        return false;
    }
    m_updatingSignatures = true;
    m_running = Operation::RulesUpdate;
    XPCServiceMonitor::instance().start(XPCServiceMonitor::RulesUpdateFunction);
    return true;
}

// This form keeps any open connection and sends the built-in product name and token. It sets only
// the busy flag, not m_running or the monitor.
void AdwareScanAgent::checkForSignatureUpdates()
{
    if (m_updatingSignatures || m_scanning)
        return;
    openService();
    send("CheckForSignatureUpdates",
         {QVariant::fromValue(NullableText(m_installationToken)), ProductName, productToken()});
    m_updatingSignatures = true;
}

void AdwareScanAgent::cancelSignatureUpdates()
{
    // With no update running, nothing is sent.
    if (!m_updatingSignatures)
        return;
    send("CancelSignatureUpdates");
    m_updatingSignatures = false;
    endRunning(Operation::RulesUpdate);
    XPCServiceMonitor::instance().stop();
}

bool AdwareScanAgent::checkServiceState()
{
    // True whenever a connection exists, whether or not the send went through; the service's
    // answer arrives through the callback.
    if (!m_connection)
        return false;
    send("CheckService");
    return true;
}

bool AdwareScanAgent::checkGardwellVersion(ZelkServiceProgressUpdate *callback)
{
    // A connection is opened only if none is open, so the callback given here is not exported when
    // one already exists.
    openService(callback);
    return send("GetGardwellVersion");
}

void AdwareScanAgent::setAuthorization(const QByteArray &authRef, const QByteArray &authData)
{
    // Stored so that every later connection sends them too; they are sent at once if a connection
    // is open.
    m_authRef = authRef;
    m_authData = authData;
    send("SetAuthorization", {m_authRef, m_authData});
}
