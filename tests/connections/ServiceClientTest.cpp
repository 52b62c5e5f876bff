#include "DetectionFixtures.h"
#include "LogCapture.h"
#include "QtTestLoop.h"
#include "TestBuses.h"
#include "base/AppNotifier.h"
#include "connections/AdwareScanAgent.h"
#include "connections/GardwellAgent.h"
#include "connections/GardwellProtocolAdaptor.h"
#include "connections/XPCProtocols.h"
#include "connections/XPCServiceMonitor.h"
#include "platform/BusConnection.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
// The application's callback object: records each call in order.
class Recorder : public ZelkServiceProgressUpdate
{
public:
    QStringList calls;
    // One error domain per scanComplete, compared with AccessDeniedError in the helper test.
    QStringList errors;
    QList<AdwareDetectionGroupPtr> groups;

    void showScanProgress(const QString &, const QString &, double) override
    {
        calls << "progress";
    }
    // The fake service reports each request it received through this callback, so the list holds
    // entries such as "startAdwareScan: GUID" among the real callbacks.
    void showMessage(const QString &t, const QString &m) override { calls << t + ": " + m; }
    void showDetectedAdware(const QList<AdwareDetectionGroupPtr> &g) override
    {
        calls << QStringLiteral("detected %1").arg(g.size());
        groups = g;
    }
    void scanStarted() override { calls << "started"; }
    void scanComplete(bool s, const BusError &error, bool) override
    {
        calls << QStringLiteral("complete %1").arg(s);
        errors << error.domain();
    }
    void scanCancelled() override { calls << "cancelled"; }
    void showRemovalProgress(const QString &, const QString &, double) override
    {
        calls << "removal";
    }
    void removalComplete(bool s, const BusError &, bool, qint32 n, const QStringList &) override
    {
        // n is the count the service reports; removing the four fixture rows gives "removed 4".
        calls << (s ? QStringLiteral("removed %1").arg(n) : QStringLiteral("removal failed"));
    }
    void showSignatureDownloadProgress(const QString &, const QString &, double) override
    {
        calls << "download";
    }
    void signatureDownloadCancelled() override { calls << "download cancelled"; }
    void signatureCheckComplete(bool s) override { calls << QStringLiteral("checked %1").arg(s); }
    void replyServiceStateOK() override { calls << "ok"; }
    // The fake service answers with the text "fake", so this reads "version fake"; an empty text
    // gives "version ".
    void replyGardwellVersion(const NullableText &v) override { calls << "version " + v.text(); }
};

const QString fakeServiceName = QStringLiteral("com.tessaly.Test.FakeXPCService");

// Tells the stand-in service (started by this call when it is not running) how to answer.
void setScenario(const QString &method, const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        fakeServiceName, QStringLiteral("/com/tessaly/Test/Control"),
        QStringLiteral("com.tessaly.Test.FakeXPCService.Control"), method);
    call.setArguments(arguments);
    // A blocking call, so the scenario is in place before the test's next request to the agent.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
}

class ServiceClientTest : public BusTest
{
protected:
    // Every request of the singleton agent goes to the fake service's name during the test.
    void SetUp() override { AdwareScanAgent::setServiceName(fakeServiceName); }
    // Leaves the singleton without an open connection, so the next test opens a fresh one.
    void TearDown() override { AdwareScanAgent::instance().closeService(); }
    bool waitForCalls(const Recorder &recorder, int count)
    {
        // Checks for at least count entries, so tests slice calls with mid instead of comparing
        // the whole list.
        return waitFor([&] { return recorder.calls.size() >= count; });
    }
};

// Helper fake for GardwellAgent: refuse turns scan and move requests into an access-denied error
// on the pending request, and moveError is sent back with the move reply.
class FakeGardwell : public ZelkGardwellProtocol
{
public:
    QList<AdwareDetectionGroupPtr> groups;
    BusError moveError;
    bool refuse = false;
    void connectWithEndpointReply(const BusDelayedReply &, EndpointReply reply) override
    {
        reply();
    }
    void scanFiles(const BusDelayedReply &request, const std::shared_ptr<AppNotifier> &,
                   const QString &, const QString &, const QString &, ScanReply reply) override
    {
        // sendError answers the delayed request directly and reply is never called, so the client
        // gets a bus error, not a reply.
        if (refuse)
            request.sendError(XPCProtocols::AccessDeniedError, "Not authorized");
        else
            reply(true, groups, {});
    }
    void moveFilesToQuarantine(const BusDelayedReply &request, const QStringList &files,
                               const QString &, const QList<QVariantMap> &, const QByteArray &,
                               MoveReply reply) override
    {
        if (refuse)
            request.sendError(XPCProtocols::AccessDeniedError, "Not authorized");
        else
            reply(moveError, files);
    }
    void gardwellVersionWithReply(const BusDelayedReply &, VersionReply reply) override
    {
        reply(NullableText(QStringLiteral("1.3.1")));
    }
};
} // namespace

TEST_F(ServiceClientTest, ActivatedServiceAnswersEveryRequest)
{
    Recorder recorder;
    AdwareScanAgent &agent = AdwareScanAgent::instance();
    // Starting a scan sets the scanning and busy flags and starts the monitor in scan mode before
    // anything has come back.
    agent.startAdwareScan(&recorder);
    EXPECT_TRUE(agent.scanning());
    EXPECT_TRUE(agent.isBusy());
    EXPECT_EQ(XPCServiceMonitor::instance().serviceFunction(), XPCServiceMonitor::ScanFunction);
    // Four entries arrive: the two requests as the fake echoes them, then one detected group and a
    // successful completion.
    ASSERT_TRUE(waitForCalls(recorder, 4));
    EXPECT_EQ(
        recorder.calls.mid(0, 4),
        QStringList({"setAuthorization: 0 0", "startAdwareScan: " + AppNotifier::instance()->guid(),
                     "detected 1", "complete 1"}));
    // The agent stays busy after the service reports completion until the application calls
    // scanComplete.
    agent.scanComplete();
    EXPECT_FALSE(agent.isBusy());

    // The scan's connection stays open for the removal and the other requests.
    const auto rows = rowsOf(groupWithEveryItemClass("Family"));
    // These requests return true because the scan's connection is still open; after closeService
    // the same calls return false.
    EXPECT_TRUE(agent.removeAdware(rows));
    EXPECT_TRUE(agent.checkServiceState());
    EXPECT_TRUE(agent.checkGardwellVersion(&recorder));
    agent.cancelScan();
    ASSERT_TRUE(waitForCalls(recorder, 8));
    EXPECT_EQ(recorder.calls.mid(4), QStringList({"removed 4", "ok", "version fake", "cancelled"}));

    // A rules request without a callback reuses the open connection.
    agent.setInstallationToken(QString());
    // The null token is echoed as "null" alongside the name.
    agent.checkForSignatureUpdates();
    // updatingSignatures turns true at once, before the service answers.
    EXPECT_TRUE(agent.updatingSignatures());
    ASSERT_TRUE(waitForCalls(recorder, 10));
    EXPECT_EQ(recorder.calls.mid(8),
              QStringList({"checkForSignatureUpdates: null vosk", "checked 1"}));

    // Closing ends the connection, clears busy and stops the monitor.
    agent.closeService();
    EXPECT_FALSE(agent.isBusy());
    EXPECT_FALSE(agent.removeAdware(rows));
    EXPECT_FALSE(agent.checkServiceState());
    EXPECT_FALSE(XPCServiceMonitor::instance().isRunning());
}

TEST_F(ServiceClientTest, CallbacksFromAnyoneButTheServiceAreDropped)
{
    Recorder recorder;
    AdwareScanAgent &agent = AdwareScanAgent::instance();
    // Opens the service connection that the stranger will target; "version fake" shows it is up.
    ASSERT_TRUE(agent.checkGardwellVersion(&recorder));
    ASSERT_TRUE(waitFor([&] { return recorder.calls.contains("version fake"); }));

    // Another program on the session bus calls the exported callback object directly.
    LogCapture log;
    QDBusConnection stranger = QDBusConnection::connectToBus(TestBuses::shared().sessionAddress(),
                                                             QStringLiteral("stranger"));
    // The callback object is exported on the agent's service connection, so the stranger addresses
    // that connection's unique name.
    const QString target = agent.serviceConnection()->uniqueName();
    // Three callbacks with different argument shapes: two texts, a bool and no arguments at all.
    for (const auto &[method, arguments] :
         {std::pair<QString, QVariantList> {"ShowMessage", {QString("forged"), QString("x")}},
          {"SignatureCheckComplete", {true}},
          {"ScanCancelled", {}}}) {
        QDBusMessage call
            = QDBusMessage::createMethodCall(target, XPCProtocols::ProgressUpdatePath,
                                             XPCProtocols::ProgressUpdateInterface, method);
        call.setArguments(arguments);
        ASSERT_TRUE(stranger.send(call));
    }
    // Each forged call is refused and logged once, so the count reaches three.
    ASSERT_TRUE(waitFor([&] { return log.text().count("refused: not the service") == 3; }));
    // The recorder holds only the entries from before the forged calls.
    EXPECT_EQ(recorder.calls, QStringList({"setAuthorization: 0 0", "version fake"}));
    // The service's own answers still arrive.
    ASSERT_TRUE(agent.checkServiceState());
    ASSERT_TRUE(waitFor([&] { return recorder.calls.size() == 3; }));
    EXPECT_EQ(recorder.calls.last(), "ok");
    QDBusConnection::disconnectFromBus(stranger.name());
}

TEST_F(ServiceClientTest, WatchdogAsksTheServiceAndLogsAMissingConnection)
{
    Recorder recorder;
    AdwareScanAgent &agent = AdwareScanAgent::instance();
    XPCServiceMonitor &monitor = XPCServiceMonitor::instance();
    // 100 ms ticks instead of IntervalMs, so the test does not wait a full interval.
    monitor.setInterval(100);
    agent.checkForSignatureUpdates(&recorder, AdwareScanAgent::ProductName,
                                   AdwareScanAgent::productToken());
    // A signature update starts the monitor in rules update mode.
    EXPECT_EQ(monitor.serviceFunction(), XPCServiceMonitor::RulesUpdateFunction);
    // start on a running monitor keeps its current function, so RemovalFunction does not replace
    // it.
    monitor.start(XPCServiceMonitor::RemovalFunction);
    EXPECT_EQ(monitor.serviceFunction(), XPCServiceMonitor::RulesUpdateFunction);
    // "ok" is replyServiceStateOK answering the check that the monitor sends on a tick.
    ASSERT_TRUE(waitFor([&] { return recorder.calls.contains("ok"); }));

    agent.closeService();
    LogCapture log;
    // With the connection closed, a tick finds no service connection and logs InterruptionLine.
    monitor.start(XPCServiceMonitor::ScanFunction);
    ASSERT_TRUE(waitFor([&] { return log.text().contains(XPCServiceMonitor::InterruptionLine); }));
    // The monitor and its interval are shared, so both are reset for the following tests.
    monitor.stop();
    monitor.setInterval(XPCServiceMonitor::IntervalMs);
}

TEST_F(ServiceClientTest, AServiceThatStopsMidOperationEndsItAsFailed)
{
    Recorder recorder;
    AdwareScanAgent &agent = AdwareScanAgent::instance();
    XPCServiceMonitor &monitor = XPCServiceMonitor::instance();
    // Ticks that would start a fresh service in the stopped one's place.
    monitor.setInterval(100);
    // Takes the fake service's name owner off the session bus in the middle of an operation.
    const auto stopService = [] { stopNameOwner(QDBusConnection::sessionBus(), fakeServiceName); };
    const auto waitForCall = [&](const QString &call) {
        return waitFor([&] { return recorder.calls.contains(call); });
    };

    setScenario("SetScenario", {"running", "done"});
    agent.startAdwareScan(&recorder);
    ASSERT_TRUE(waitForCall("progress"));
    stopService();
    // The agent ends the scan itself with success false once the service is gone, and the monitor
    // is no longer running.
    ASSERT_TRUE(waitForCall("complete 0"));
    EXPECT_FALSE(monitor.isRunning());

    setScenario("SetScenario", {"detected", "running"});
    agent.startAdwareScan(&recorder);
    // In this scenario the scan completes, so the removal that follows runs on the scan's
    // connection.
    ASSERT_TRUE(waitForCall("complete 1"));
    agent.scanComplete();
    ASSERT_TRUE(agent.removeAdware(rowsOf(groupWithEveryItemClass("Family"))));
    ASSERT_TRUE(waitForCall("removal"));
    stopService();
    // A removal cut off the same way ends with success false.
    ASSERT_TRUE(waitForCall("removal failed"));
    EXPECT_FALSE(monitor.isRunning());
    // Closes the connection so that the update scenario below starts against a new service.
    agent.closeService();

    setScenario("SetUpdateScenario", {"running"});
    agent.checkForSignatureUpdates(&recorder, AdwareScanAgent::ProductName,
                                   AdwareScanAgent::productToken());
    ASSERT_TRUE(waitForCall("download"));
    stopService();
    // The update also ends as failed.
    ASSERT_TRUE(waitForCall("checked 0"));
    // The user is told why (the string table's keys here: the test has none).
    EXPECT_TRUE(recorder.calls.contains("RulesUpdateFailedTitle: ServiceStoppedError"));
    EXPECT_FALSE(monitor.isRunning());
    monitor.setInterval(XPCServiceMonitor::IntervalMs);
}

TEST_F(ServiceClientTest, HelperRequestsAndAHelperThatCannotBeReached)
{
    // Only root may own GardwellAgent::Label on the test system bus, so the test is skipped
    // otherwise.
    if (!runningAsRoot())
        GTEST_SKIP() << "only root may own the helper's name";
    // A private connection to the test system bus plays the helper, and the agent reaches it by
    // its well-known name.
    QDBusConnection helperBus = QDBusConnection::connectToBus(TestBuses::shared().systemAddress(),
                                                              QStringLiteral("fake-helper"));
    FakeGardwell helper;
    helper.groups = {groupWithEveryItemClass("Family")};
    QObject exported;
    new GardwellProtocolAdaptor(&exported, helperBus, &helper);
    ASSERT_TRUE(helperBus.registerObject(XPCProtocols::GardwellPath, &exported,
                                         QDBusConnection::ExportAdaptors));
    // The name is registered last, so the helper object is already exported when the name appears.
    ASSERT_TRUE(helperBus.registerService(GardwellAgent::Label));

    GardwellAgent &agent = GardwellAgent::instance();
    Recorder callback;
    QList<bool> scans;
    QList<std::pair<bool, QStringList>> moves;
    QStringList moveErrors;
    QStringList versions;
    // Each move is stored as (ok, list), with the error domain kept separately in moveErrors.
    const auto recordMove = [&](bool ok, const QStringList &failed, const BusError &error) {
        moves.append({ok, failed});
        moveErrors.append(error.domain());
    };
    auto notifier = AppNotifier::instance();
    agent.startScan(&callback, notifier, "/r", "/l", "/t", [&](bool ok) { scans << ok; });
    ASSERT_TRUE(waitFor([&] { return scans.size() == 1; }));
    EXPECT_TRUE(scans.at(0));
    // The scan's groups reach the callback through showDetectedAdware, here as one group.
    EXPECT_EQ(callback.calls, QStringList({"detected 1"}));

    helper.groups.clear(); // an empty result sends no groups
    // This scan and the first move are in flight together; the first wait covers only the move,
    // and the later wait covers the scan.
    agent.startScan(&callback, notifier, "/r", "/l", "/t", [&](bool ok) { scans << ok; });
    agent.removeFiles({"/a"}, "/trash", {}, recordMove);
    ASSERT_TRUE(waitFor([&] { return moves.size() == 1; }));
    helper.moveError = BusError("Domain", 1, "failed");
    // With moveError set, the move reports ok as false but still returns the list.
    agent.removeFiles({"/b"}, "/trash", {}, recordMove);
    agent.getGardwellVersionWithReply([&](const NullableText &v) { versions << v.text(); });
    ASSERT_TRUE(
        waitFor([&] { return scans.size() == 2 && moves.size() == 2 && versions.size() == 1; }));
    // The second scan returned no groups, so the callback list is the same as after the first
    // scan.
    EXPECT_EQ(callback.calls, QStringList({"detected 1"}));
    EXPECT_EQ(moves.at(0), std::make_pair(true, QStringList({"/a"})));
    EXPECT_EQ(moves.at(1), std::make_pair(false, QStringList({"/b"})));
    EXPECT_EQ(versions.at(0), "1.3.1");

    // A refusal reaches the callback and the move reply as the access-denied error.
    helper.refuse = true;
    agent.startScan(&callback, notifier, "/r", "/l", "/t", [&](bool ok) { scans << ok; });
    agent.removeFiles({"/d"}, "/trash", {}, recordMove);
    ASSERT_TRUE(waitFor([&] { return scans.size() == 3 && moves.size() == 3; }));
    EXPECT_FALSE(scans.at(2));
    EXPECT_EQ(callback.calls.last(), "complete 0");
    EXPECT_EQ(callback.errors.last(), XPCProtocols::AccessDeniedError);
    // A refused move returns an empty list and carries the access-denied domain in its error.
    EXPECT_EQ(moves.at(2), std::make_pair(false, QStringList()));
    EXPECT_EQ(moveErrors.at(2), XPCProtocols::AccessDeniedError);
    helper.refuse = false;

    // Releases the name and the connection so that the helper is gone for later tests.
    helperBus.unregisterService(GardwellAgent::Label);
    QDBusConnection::disconnectFromBus(helperBus.name());
}

// A system bus that cannot start the helper (no activation file): every request still gets its
// answer. Its own buses, exported before anything connects, as each test runs in its own process.
TEST(UnreachableHelper, EveryRequestIsAnswered)
{
    ensureCoreApplication();
    // Puts the bus addresses back when the test ends.
    const BusAddressesRestorer restoreAddresses;
    // Stays empty for the whole test.
    QTemporaryDir noServices;
    ASSERT_TRUE(noServices.isValid());
    TestBuses buses({}, noServices.path());
    QString error;
    // error receives the reason if the buses fail to start.
    ASSERT_TRUE(buses.start(true, &error)) << error.toStdString();
    {
        // The system bus the agent reaches is this one, where nothing can start the helper.
        QDBusConnection probe
            = QDBusConnection::connectToBus(QDBusConnection::SystemBus, QStringLiteral("probe"));
        ASSERT_TRUE(probe.isConnected());
        // activatableServiceNames lists the names this bus could start; the helper's label must be
        // absent from it and must not be owned already.
        const QDBusReply<QStringList> activatable = probe.interface()->activatableServiceNames();
        ASSERT_TRUE(activatable.isValid());
        EXPECT_FALSE(activatable.value().contains(GardwellAgent::Label));
        EXPECT_FALSE(probe.interface()->isServiceRegistered(GardwellAgent::Label).value());
        QDBusConnection::disconnectFromBus(probe.name());
    }

    GardwellAgent &agent = GardwellAgent::instance();
    Recorder callback;
    QList<bool> scans;
    QList<std::pair<bool, QStringList>> moves;
    QStringList versions;
    // The three requests are sent without waiting; the single wait below needs all three answers.
    agent.startScan(&callback, AppNotifier::instance(), "/r", "/l", "/t",
                    [&](bool ok) { scans << ok; });
    agent.removeFiles({"/c"}, "/trash", {},
                      [&](bool ok, const QStringList &failed, const BusError &) {
                          moves.append({ok, failed});
                      });
    agent.getGardwellVersionWithReply([&](const NullableText &v) { versions << v.text(); });
    ASSERT_TRUE(
        waitFor([&] { return scans.size() == 1 && moves.size() == 1 && versions.size() == 1; }));
    // The unreachable helper fails the scan with a single "complete 0" callback.
    EXPECT_FALSE(scans.at(0));
    EXPECT_EQ(callback.calls, QStringList({"complete 0"}));
    // The move fails with an empty list, and the version reply has empty text.
    EXPECT_EQ(moves.at(0), std::make_pair(false, QStringList()));
    EXPECT_EQ(versions.at(0), "");
}
