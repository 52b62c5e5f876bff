// com.tessaly.Gardwell: the privileged helper, started as root by the system bus.
#include "base/ScanLineBudget.h"
#include "base/SystemLogger.h"
#include "base/ZelkNotification.h"
#include "connections/GardwellProtocolAdaptor.h"
#include "connections/XPCProtocols.h"
#include "helper/ScanWorker.h"
#include "helper/ZelkGardwell.h"
#include "platform/BusConnection.h"
#include "platform/PolkitAuthorizer.h"
#include "platform/PrivateTemporaryFolders.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QScopeGuard>

int main(int argc, char *argv[])
{
    // The helper runs each scan in a copy of itself.
    const bool scanWorker = argc == 2 && QString::fromLocal8Bit(argv[1]) == ScanWorker::argument;
    if (scanWorker)
        ScanWorker::prepareProcess();
    QCoreApplication application(argc, argv);
    // A scan's messages about the items it meets (on standard error) are bounded, however many
    // the scanned folders hold.
    ScanLineBudget::installMessageFilter();
    // Runs before the application object (and after it Qt's globals) is destroyed.
    const auto stopLog = qScopeGuard([] { SystemLogger::instance().shutdown(); });
    if (scanWorker)
        return ScanWorker::run();
    // What a killed helper left (its workers' folders are inside its own) goes.
    PrivateTemporaryFolders::removeAbandoned(QDir::tempPath());
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        SystemLogger::instance().error("ZelkGardwell: no system bus: %s",
                                       qUtf8Printable(bus.lastError().message()));
        return 1;
    }
    // Notifications leave on the connection that owns the helper's name, so receivers can tell
    // they come from the helper.
    ZelkNotification::setBus(bus);
    // Authorization checks travel on a connection of their own: checks that never come back
    // count against its quota of pending replies, never against the one serving callers.
    const QDBusConnection authorityBus
        = QDBusConnection::connectToBus(QDBusConnection::SystemBus, QStringLiteral("authority"));
    if (!authorityBus.isConnected()) {
        SystemLogger::instance().error("ZelkGardwell: no system bus for polkit: %s",
                                       qUtf8Printable(authorityBus.lastError().message()));
        return 1;
    }
    auto *helper = new ZelkGardwell(bus, std::make_shared<PolkitAuthorizer>(authorityBus));
    new GardwellProtocolAdaptor(helper, bus, helper);
    if (!bus.registerObject(XPCProtocols::GardwellPath, helper, QDBusConnection::ExportAdaptors)
        || !bus.registerService(XPCProtocols::GardwellBusName)) {
        SystemLogger::instance().error("ZelkGardwell: cannot serve %s: %s",
                                       qUtf8Printable(XPCProtocols::GardwellBusName),
                                       qUtf8Printable(bus.lastError().message()));
        return 1;
    }
    // The helper runs for ever, but never outlives its bus.
    BusConnection::quitWhenDisconnected(bus);
    return application.exec();
}
