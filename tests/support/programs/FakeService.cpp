// A stand-in scan service for the client tests, started by activation on the test session bus
// under com.tessaly.Test.FakeXPCService: it answers every request of the service protocol with a
// callback to the connection that sent it, then quits when its bus goes away.
#include "connections/ProgressUpdateSender.h"
#include "connections/ServiceProtocolAdaptor.h"
#include "connections/XPCProtocols.h"
#include "engine/AdwareDetectionGroup.h"
#include "platform/BusConnection.h"

#include <QCoreApplication>
#include <QDBusConnection>

namespace {
class FakeService : public ZelkServiceProtocol
{
public:
    void setAuthorization(const Caller &caller, const QByteArray &ref,
                          const QByteArray &data) override
    {
        back(caller).showMessage(QStringLiteral("setAuthorization"),
                                 QStringLiteral("%1 %2").arg(ref.size()).arg(data.size()));
    }
    void startAdwareScanInService(const Caller &caller) override { back(caller).scanStarted(); }
    void startAdwareScan(const Caller &caller, const QString &rules, const QString &log,
                         const QString &testLog,
                         const std::shared_ptr<AppNotifier> &notifier) override
    {
        ProgressUpdateSender sender = back(caller);
        sender.showMessage(QStringLiteral("startAdwareScan"),
                           notifier ? notifier->guid() : QStringLiteral("null"));
        sender.showDetectedAdware({std::make_shared<AdwareDetectionGroup>(
            QStringLiteral("Fake"), QStringLiteral("adware"))});
        sender.scanComplete(true, BusError(), true);
    }
    void scanAdware(const Caller &caller) override { back(caller).scanStarted(); }
    void cancelScan(const Caller &caller, const std::shared_ptr<AppNotifier> &) override
    {
        back(caller).scanCancelled();
    }
    void removeSelectedAdware(const Caller &caller,
                              const QList<AdwareDetectionItemPtr> &rows) override
    {
        back(caller).removalComplete(true, BusError(), false, qint32(rows.size()), {});
    }
    void removeFiles(const Caller &caller, const QStringList &files) override
    {
        back(caller).showMessage(QStringLiteral("removeFiles"), files.join(QLatin1Char(',')));
    }
    void checkForSignatureUpdates(const Caller &caller, const NullableText &token,
                                  const QString &productName, const QString &) override
    {
        back(caller).showMessage(QStringLiteral("checkForSignatureUpdates"),
                                 (token.isNull() ? QStringLiteral("null") : token.text())
                                     + QLatin1Char(' ') + productName);
        back(caller).signatureCheckComplete(true);
    }
    void cancelSignatureUpdates(const Caller &caller) override
    {
        back(caller).signatureDownloadCancelled();
    }
    void checkService(const Caller &caller) override { back(caller).replyServiceStateOK(); }
    void getGardwellVersion(const Caller &caller) override
    {
        back(caller).replyGardwellVersion(NullableText(QStringLiteral("fake")));
    }

private:
    static ProgressUpdateSender back(const Caller &caller)
    {
        return ProgressUpdateSender(caller.connection, caller.name);
    }
};
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    FakeService service;
    QObject exported;
    new ServiceProtocolAdaptor(&exported, bus, &service);
    if (!bus.registerObject(XPCProtocols::ServicePath, &exported, QDBusConnection::ExportAdaptors)
        || !bus.registerService(QStringLiteral("com.tessaly.Test.FakeXPCService")))
        return 1;
    BusConnection::quitWhenDisconnected(bus);
    return application.exec();
}
