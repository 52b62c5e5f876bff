#include "DetectionFixtures.h"
#include "LogCapture.h"
#include "TestBuses.h"
#include "base/AppNotifier.h"
#include "connections/AdwareScanAgent.h"
#include "connections/GardwellAgent.h"
#include "connections/GardwellProtocolAdaptor.h"
#include "connections/XPCProtocols.h"
#include "connections/XPCServiceMonitor.h"
#include "platform/BusConnection.h"

#include <QDBusConnection>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {
// The application's callback object: records each call in order.
class Recorder : public ZelkServiceProgressUpdate
{
public:
    QStringList calls;
    QStringList errors;
    QList<AdwareDetectionGroupPtr> groups;

    void showScanProgress(const QString &, const QString &, double) override
    {
        calls << "progress";
    }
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
    void removalComplete(bool, const BusError &, bool, qint32 n, const QStringList &) override
    {
        calls << QStringLiteral("removed %1").arg(n);
    }
    void showSignatureDownloadProgress(const QString &, const QString &, double) override
    {
        calls << "download";
    }
    void signatureDownloadCancelled() override { calls << "download cancelled"; }
    void signatureCheckComplete(bool s) override { calls << QStringLiteral("checked %1").arg(s); }
    void replyServiceStateOK() override { calls << "ok"; }
    void replyGardwellVersion(const NullableText &v) override { calls << "version " + v.text(); }
};

class ServiceClientTest : public BusTest
{
protected:
    void SetUp() override
    {
        AdwareScanAgent::setServiceName(QStringLiteral("com.tessaly.Test.FakeXPCService"));
    }
    void TearDown() override { AdwareScanAgent::instance().closeService(); }
    bool waitForCalls(const Recorder &recorder, int count)
    {
        return waitFor([&] { return recorder.calls.size() >= count; });
    }
};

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
        if (refuse)
            request.sendError(XPCProtocols::AccessDeniedError, "Not authorized");
        else
            reply(true, groups);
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
    agent.startAdwareScan(&recorder);
    EXPECT_TRUE(agent.scanning());
    EXPECT_TRUE(agent.isBusy());
    EXPECT_EQ(XPCServiceMonitor::instance().serviceFunction(), XPCServiceMonitor::ScanFunction);
    ASSERT_TRUE(waitForCalls(recorder, 4));
    EXPECT_EQ(
        recorder.calls.mid(0, 4),
        QStringList({"setAuthorization: 0 0", "startAdwareScan: " + AppNotifier::instance()->guid(),
                     "detected 1", "complete 1"}));
    agent.scanComplete();
    EXPECT_FALSE(agent.isBusy());

    // The scan's connection stays open for the removal and the other requests.
    const auto rows = rowsOf(groupWithEveryItemClass("Family"));
    EXPECT_TRUE(agent.removeAdware(rows));
    EXPECT_TRUE(agent.checkServiceState());
    EXPECT_TRUE(agent.checkGardwellVersion(&recorder));
    agent.cancelScan();
    ASSERT_TRUE(waitForCalls(recorder, 8));
    EXPECT_EQ(recorder.calls.mid(4), QStringList({"removed 4", "ok", "version fake", "cancelled"}));

    // A rules request without a callback reuses the open connection.
    agent.setInstallationToken(QString());
    agent.checkForSignatureUpdates();
    EXPECT_TRUE(agent.updatingSignatures());
    ASSERT_TRUE(waitForCalls(recorder, 10));
    EXPECT_EQ(recorder.calls.mid(8),
              QStringList({"checkForSignatureUpdates: null vosk", "checked 1"}));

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
    ASSERT_TRUE(agent.checkGardwellVersion(&recorder));
    ASSERT_TRUE(waitFor([&] { return recorder.calls.contains("version fake"); }));

    // Another program on the session bus calls the exported callback object directly.
    LogCapture log;
    QDBusConnection stranger = QDBusConnection::connectToBus(TestBuses::shared().sessionAddress(),
                                                             QStringLiteral("stranger"));
    const QString target = agent.serviceConnection()->uniqueName();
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
    ASSERT_TRUE(waitFor([&] { return log.text().count("refused: not the service") == 3; }));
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
    monitor.setInterval(100);
    agent.checkForSignatureUpdates(&recorder, AdwareScanAgent::ProductName,
                                   AdwareScanAgent::productToken());
    EXPECT_EQ(monitor.serviceFunction(), XPCServiceMonitor::RulesUpdateFunction);
    monitor.start(XPCServiceMonitor::RemovalFunction);
    EXPECT_EQ(monitor.serviceFunction(), XPCServiceMonitor::RulesUpdateFunction);
    ASSERT_TRUE(waitFor([&] { return recorder.calls.contains("ok"); }));

    agent.closeService();
    LogCapture log;
    monitor.start(XPCServiceMonitor::ScanFunction);
    ASSERT_TRUE(waitFor([&] { return log.text().contains(XPCServiceMonitor::InterruptionLine); }));
    monitor.stop();
    monitor.setInterval(XPCServiceMonitor::IntervalMs);
}

TEST_F(ServiceClientTest, HelperRequestsAndAHelperThatCannotBeReached)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "only root may own the helper's name";
    QDBusConnection helperBus = QDBusConnection::connectToBus(TestBuses::shared().systemAddress(),
                                                              QStringLiteral("fake-helper"));
    FakeGardwell helper;
    helper.groups = {groupWithEveryItemClass("Family")};
    QObject exported;
    new GardwellProtocolAdaptor(&exported, helperBus, &helper);
    ASSERT_TRUE(helperBus.registerObject(XPCProtocols::GardwellPath, &exported,
                                         QDBusConnection::ExportAdaptors));
    ASSERT_TRUE(helperBus.registerService(GardwellAgent::Label));

    GardwellAgent &agent = GardwellAgent::instance();
    Recorder callback;
    QList<bool> scans;
    QList<std::pair<bool, QStringList>> moves;
    QStringList moveErrors;
    QStringList versions;
    const auto recordMove = [&](bool ok, const QStringList &failed, const BusError &error) {
        moves.append({ok, failed});
        moveErrors.append(error.domain());
    };
    auto notifier = AppNotifier::instance();
    agent.startScan(&callback, notifier, "/r", "/l", "/t", [&](bool ok) { scans << ok; });
    ASSERT_TRUE(waitFor([&] { return scans.size() == 1; }));
    EXPECT_TRUE(scans.at(0));
    EXPECT_EQ(callback.calls, QStringList({"detected 1"}));

    helper.groups.clear(); // an empty result sends no groups
    agent.startScan(&callback, notifier, "/r", "/l", "/t", [&](bool ok) { scans << ok; });
    agent.removeFiles({"/a"}, "/trash", {}, recordMove);
    ASSERT_TRUE(waitFor([&] { return moves.size() == 1; }));
    helper.moveError = BusError("Domain", 1, "failed");
    agent.removeFiles({"/b"}, "/trash", {}, recordMove);
    agent.getGardwellVersionWithReply([&](const NullableText &v) { versions << v.text(); });
    ASSERT_TRUE(
        waitFor([&] { return scans.size() == 2 && moves.size() == 2 && versions.size() == 1; }));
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
    EXPECT_EQ(moves.at(2), std::make_pair(false, QStringList()));
    EXPECT_EQ(moveErrors.at(2), XPCProtocols::AccessDeniedError);
    helper.refuse = false;

    // The helper goes away: every request still gets its answer (unless the test bus would
    // start the real helper in its place).
    if (QFileInfo::exists(
            QStringLiteral(TESSALY_TEST_BUS_DIR "/system-services/com.tessaly.Gardwell.service")))
        return;
    helperBus.unregisterService(GardwellAgent::Label);
    QDBusConnection::disconnectFromBus(helperBus.name());
    agent.startScan(&callback, notifier, "/r", "/l", "/t", [&](bool ok) { scans << ok; });
    agent.removeFiles({"/c"}, "/trash", {}, recordMove);
    agent.getGardwellVersionWithReply([&](const NullableText &v) { versions << v.text(); });
    ASSERT_TRUE(
        waitFor([&] { return scans.size() == 4 && moves.size() == 4 && versions.size() == 2; }));
    EXPECT_FALSE(scans.at(3));
    EXPECT_EQ(callback.calls.last(), "complete 0");
    EXPECT_NE(callback.errors.last(), XPCProtocols::AccessDeniedError);
    EXPECT_EQ(moves.at(3), std::make_pair(false, QStringList()));
    EXPECT_EQ(versions.at(1), "");
}
