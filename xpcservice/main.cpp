// Tessaly XPC Service: the unprivileged scan service, started on demand by the session bus.
#include "base/ScanLineBudget.h"
#include "base/SystemLogger.h"
#include "connections/ServiceProtocolAdaptor.h"
#include "connections/XPCProtocols.h"
#include "platform/BusConnection.h"
#include "platform/ProductSettings.h"
#include "xpcservice/ZelkServiceDelegate.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QScopeGuard>

int main(int argc, char *argv[])
{
    // Before anything reads a setting: an unreadable settings file is named in the log, where
    // the missing token and addresses it leads to are reported too.
    ProductSettings::setProblemReporter(
        [](const QString &line) { SystemLogger::instance().error("%s", qUtf8Printable(line)); });
    QCoreApplication application(argc, argv);
    // A scan's messages about the items it meets (on standard error) are bounded, however many
    // the scanned folders hold.
    ScanLineBudget::installMessageFilter();
    // Runs before the application object (and after it Qt's globals) is destroyed.
    const auto stopLog = qScopeGuard([] { SystemLogger::instance().shutdown(); });
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        SystemLogger::instance().error("XPCService: no session bus: %s",
                                       qUtf8Printable(bus.lastError().message()));
        return 1;
    }
    auto *service = new ZelkServiceDelegate(bus, &application);
    new ServiceProtocolAdaptor(service, bus, service);
    if (!bus.registerObject(XPCProtocols::ServicePath, service, QDBusConnection::ExportAdaptors)
        || !bus.registerService(XPCProtocols::ServiceBusName)) {
        SystemLogger::instance().error("XPCService: cannot serve %s: %s",
                                       qUtf8Printable(XPCProtocols::ServiceBusName),
                                       qUtf8Printable(bus.lastError().message()));
        return 1;
    }
    BusConnection::quitWhenDisconnected(bus);
    return application.exec();
}
