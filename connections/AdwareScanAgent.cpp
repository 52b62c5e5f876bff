#include "connections/AdwareScanAgent.h"

#include "base/AppNotifier.h"
#include "base/Logger.h"
#include "base/TestLogger.h"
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
QMutex serviceNameLock;
QString serviceNameOverride;
} // namespace

QString AdwareScanAgent::productToken()
{
    return ProductSettings::text(QStringLiteral("Tokens/Product"),
                                 QStringLiteral("Qe7tLzrN2ksXvaBc9HyU"));
}

AdwareScanAgent::AdwareScanAgent()
{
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
    return m_connection
        && m_connection->send(XPCProtocols::ServicePath, XPCProtocols::ServiceInterface,
                              QLatin1String(method), arguments);
}

void AdwareScanAgent::openService(ZelkServiceProgressUpdate *callback)
{
    if (m_connection)
        return;
    m_connection = new BusConnection(BusConnection::Bus::Session, serviceName(), this);
    if (callback) {
        auto *exported = new QObject(m_connection);
        // Only the service this connection talks to may call back; any other peer on the
        // session bus could otherwise drive the interface.
        BusConnection *connection = m_connection;
        new ProgressUpdateAdaptor(exported, callback, [connection](const QString &sender) {
            return connection->isPeer(sender);
        });
        m_connection->exportObject(XPCProtocols::ProgressUpdatePath, exported);
    }
    send("SetAuthorization", {m_authRef, m_authData});
    connect(m_connection.data(), &BusConnection::interrupted, this,
            [] { XPCServiceMonitor::instance().interruptionDetected(); });
}

void AdwareScanAgent::closeService()
{
    XPCServiceMonitor::instance().stop();
    if (m_connection) {
        m_connection->invalidate();
        m_connection->deleteLater();
    }
    m_connection = nullptr;
    m_scanning = false;
    m_updatingSignatures = false;
}

void AdwareScanAgent::startAdwareScan(ZelkServiceProgressUpdate *callback)
{
    closeService();
    openService(callback ? callback : m_scanCallback);
    send("StartAdwareScan",
         {AdwareScanner::instance().getSignatureFilePath(), Logger::instance().logFilePath(),
          TestLogger::instance().logFilePath(),
          ProtocolCoding::encodeNotifier(AppNotifier::instance().get())});
    m_scanning = true;
    XPCServiceMonitor::instance().start(XPCServiceMonitor::ScanFunction);
}

void AdwareScanAgent::cancelScan()
{
    if (m_connection) {
        send("CancelScan", {ProtocolCoding::encodeNotifier(AppNotifier::instance().get())});
        XPCServiceMonitor::instance().stop();
    }
    m_scanning = false;
}

void AdwareScanAgent::scanComplete()
{
    m_scanning = false;
}

bool AdwareScanAgent::removeAdware(const std::optional<QList<AdwareDetectionItemPtr>> &rows)
{
    if (!rows || !m_connection)
        return false;
    send("RemoveSelectedAdware", {ProtocolCoding::encodeItems(*rows)});
    XPCServiceMonitor::instance().start(XPCServiceMonitor::RemovalFunction);
    return true;
}

void AdwareScanAgent::checkForSignatureUpdates(ZelkServiceProgressUpdate *callback,
                                               const QString &productName,
                                               const QString &productToken)
{
    if (m_updatingSignatures || m_scanning)
        return;
    closeService();
    openService(callback ? callback : m_scanCallback);
    send("CheckForSignatureUpdates",
         {QVariant::fromValue(NullableText(m_installationToken)), productName, productToken});
    m_updatingSignatures = true;
    XPCServiceMonitor::instance().start(XPCServiceMonitor::RulesUpdateFunction);
}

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
    if (!m_updatingSignatures)
        return;
    send("CancelSignatureUpdates");
    m_updatingSignatures = false;
    XPCServiceMonitor::instance().stop();
}

bool AdwareScanAgent::checkServiceState()
{
    if (!m_connection)
        return false;
    send("CheckService");
    return true;
}

bool AdwareScanAgent::checkGardwellVersion(ZelkServiceProgressUpdate *callback)
{
    openService(callback);
    return send("GetGardwellVersion");
}

void AdwareScanAgent::setAuthorization(const QByteArray &authRef, const QByteArray &authData)
{
    m_authRef = authRef;
    m_authData = authData;
    send("SetAuthorization", {m_authRef, m_authData});
}
