// A stand-in scan service for the client tests, started by activation on the test session bus
// under com.tessaly.Test.FakeXPCService: it answers every request of the service protocol with a
// callback to the connection that sent it, then quits when its bus goes away. Tests choose how
// the next scans and removals end through its control object (SetScenario).
#include "connections/ProgressUpdateSender.h"
#include "connections/ServiceProtocolAdaptor.h"
#include "connections/XPCProtocols.h"
#include "engine/AdwareDetectionGroup.h"
#include "engine/AdwareExtensionRemovalAction.h"
#include "engine/AdwareFileRemovalAction.h"
#include "engine/ChromeExtension.h"
#include "platform/BusConnection.h"

#include <QCoreApplication>
#include <QDBusConnection>

namespace {
const QString ControlPath = QStringLiteral("/com/tessaly/Test/Control");

// How scans and removals end:
//   scan "detected" (the default): a message naming the notifier, the groups, then success with
//   something found; "detected-twice": the groups twice (no message), then success; "nothing":
//   progress, then success with nothing found; "failed": failure with an error; "refused": the
//   helper's access-denied error; "running": progress, then waits for a cancel; removal "done"
//   (the default); "restart": done, a restart needed and one failed path; "failed": failure with
//   an error; "refused": the helper's access-denied error; "running": progress, then no answer.
//   Rules requests: "done" (the default), or "running": download progress, then no answer
//   (SetUpdateScenario).
BusError refusal()
{
    return BusError(XPCProtocols::AccessDeniedError, 1, QStringLiteral("Not authorized"));
}

// One family with one file and one Chrome extension.
AdwareDetectionGroupPtr fakeGroup()
{
    auto group
        = std::make_shared<AdwareDetectionGroup>(QStringLiteral("Fake"), QStringLiteral("adware"));
    auto files = std::make_shared<AdwareFileRemovalAction>(QStringLiteral("Fake"));
    files->setAdwareFiles({QStringLiteral("/Users/alice/Library/LaunchAgents/com.fake.plist")});
    group->appendAdware(files);
    group->appendAdware(std::make_shared<AdwareExtensionRemovalAction>(
        QStringLiteral("Fake"),
        QList<std::shared_ptr<BrowserExtension>> {
            std::make_shared<ChromeExtension>(QStringLiteral("/no/such/chrome"))}));
    return group;
}

struct Scenario
{
    QString scan = QStringLiteral("detected");
    QString removal = QStringLiteral("done");
    QString update = QStringLiteral("done");
    // Every connection sends its authorization first; the echo shows it arrived. Setting a
    // scenario turns the echo off, so a front end sees only what the scenario sends.
    bool echoAuthorization = true;
};

class FakeService : public ZelkServiceProtocol
{
public:
    Scenario scenario;

    void setAuthorization(const Caller &caller, const QByteArray &ref,
                          const QByteArray &data) override
    {
        if (scenario.echoAuthorization)
            back(caller).showMessage(QStringLiteral("setAuthorization"),
                                     QStringLiteral("%1 %2").arg(ref.size()).arg(data.size()));
    }
    void startAdwareScanInService(const Caller &caller) override { back(caller).scanStarted(); }
    void startAdwareScan(const Caller &caller, const QString &rules, const QString &log,
                         const QString &testLog,
                         const std::shared_ptr<AppNotifier> &notifier) override
    {
        ProgressUpdateSender sender = back(caller);
        if (scenario.scan == QLatin1String("detected")
            || scenario.scan == QLatin1String("detected-twice")) {
            if (scenario.scan == QLatin1String("detected"))
                sender.showMessage(QStringLiteral("startAdwareScan"),
                                   notifier ? notifier->guid() : QStringLiteral("null"));
            const QList<AdwareDetectionGroupPtr> groups = {fakeGroup()};
            sender.showDetectedAdware(groups);
            if (scenario.scan == QLatin1String("detected-twice"))
                sender.showDetectedAdware(groups);
            sender.scanComplete(true, BusError(), true);
            return;
        }
        sender.scanStarted();
        sender.showScanProgress(QStringLiteral("Scanning for"), QStringLiteral("FakeFamily"), 0.5);
        if (scenario.scan == QLatin1String("nothing"))
            sender.scanComplete(true, BusError(), false);
        else if (scenario.scan == QLatin1String("failed"))
            sender.scanComplete(
                false, BusError(QStringLiteral("Fake"), 3, QStringLiteral("rules unreadable")),
                false);
        else if (scenario.scan == QLatin1String("refused"))
            sender.scanComplete(false, refusal(), false);
    }
    void scanAdware(const Caller &caller) override { back(caller).scanStarted(); }
    void cancelScan(const Caller &caller, const std::shared_ptr<AppNotifier> &) override
    {
        back(caller).scanCancelled();
    }
    void removeSelectedAdware(const Caller &caller,
                              const QList<AdwareDetectionItemPtr> &rows) override
    {
        ProgressUpdateSender sender = back(caller);
        if (scenario.removal == QLatin1String("refused")) {
            sender.removalComplete(false, refusal(), false, 0, {});
            return;
        }
        if (scenario.removal == QLatin1String("failed")) {
            sender.removalComplete(
                false, BusError(QStringLiteral("Fake"), 5, QStringLiteral("helper gone")), false, 0,
                {});
            return;
        }
        if (scenario.removal == QLatin1String("running")) {
            sender.showRemovalProgress(QStringLiteral("Removing"), QStringLiteral("Fake"), 0.5);
            return;
        }
        if (scenario.removal == QLatin1String("restart")) {
            sender.showRemovalProgress(QStringLiteral("Removing"), QStringLiteral("Fake"), 0.5);
            sender.removalComplete(true, BusError(), true, qint32(rows.size()),
                                   {QStringLiteral("/Users/alice/Library/Fake.plist")});
            return;
        }
        sender.removalComplete(true, BusError(), false, qint32(rows.size()), {});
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
        if (scenario.update == QLatin1String("running")) {
            back(caller).showSignatureDownloadProgress(QStringLiteral("Downloading"),
                                                       QStringLiteral("rules"), 0.5);
            return;
        }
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
// The tests' handle on the scenario.
class Control : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tessaly.Test.FakeXPCService.Control")

public:
    explicit Control(Scenario &scenario)
        : m_scenario(scenario)
    {
    }

public Q_SLOTS:
    void SetScenario(const QString &scan, const QString &removal)
    {
        m_scenario.scan = scan;
        m_scenario.removal = removal;
        m_scenario.echoAuthorization = false;
    }
    void SetUpdateScenario(const QString &update)
    {
        m_scenario.update = update;
        m_scenario.echoAuthorization = false;
    }

private:
    Scenario &m_scenario;
};
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    FakeService service;
    QObject exported;
    new ServiceProtocolAdaptor(&exported, bus, &service);
    Control control(service.scenario);
    if (!bus.registerObject(XPCProtocols::ServicePath, &exported, QDBusConnection::ExportAdaptors)
        || !bus.registerObject(ControlPath, &control, QDBusConnection::ExportAllSlots)
        || !bus.registerService(QStringLiteral("com.tessaly.Test.FakeXPCService")))
        return 1;
    BusConnection::quitWhenDisconnected(bus);
    return application.exec();
}

#include "FakeService.moc"
