// A small front end on the test buses driving the built service, started by activation, through
// scan, removal and rules update against the built helper (as root, over a fake machine) and the
// local HTTPS server.
#include "ActivatedHelper.h"
#include "CallbackRecorder.h"
#include "FakeMac.h"
#include "LocalHttpsServer.h"
#include "RuleFileWriter.h"
#include "TestBuses.h"
#include "connections/AdwareScanAgent.h"
#include "connections/XPCProtocols.h"
#include "connections/XPCServiceMonitor.h"
#include "engine/AdwareDetectionItem.h"
#include "engine/AdwareScanner.h"
#include "engine/FileQuarantine.h"

#include <QDBusConnection>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {
constexpr int scanLimitMs = 120000;

QString family(const QString &name, const QString &path)
{
    return QStringLiteral("<adware name=\"%1\"><item type=\"path\">%2</item></adware>")
        .arg(name, path);
}

// The detection list the application builds from the groups: a header row, then one ticked
// row per finding.
QList<AdwareDetectionItemPtr> rowsOf(const QList<AdwareDetectionGroupPtr> &groups)
{
    QList<AdwareDetectionItemPtr> rows;
    for (const AdwareDetectionGroupPtr &group : groups) {
        rows.append(AdwareDetectionItem::groupItem(group->adwareName()));
        for (int i = 0; i < group->adwareCount(); ++i) {
            auto row = std::make_shared<AdwareDetectionItem>(group->adwareName());
            row->setAdwareGroup(group);
            row->setAdwareRemovalAction(group->adwareRemovalActionAtIndex(i));
            rows.append(row);
        }
    }
    return rows;
}

class ServiceProgramTest : public BusTest
{
protected:
    void SetUp() override
    {
        if (!runningAsRoot())
            GTEST_SKIP() << "the helper owns its name only as root";
        XPCProtocols::registerBusTypes();
        m_mac.setProductSetting(QStringLiteral("Network/UpdateServiceURL"), m_server.baseURL());
        m_mac.setProductSetting(QStringLiteral("Network/ExtraCAFile"), m_server.caFile());
        QString error;
        ASSERT_TRUE(m_helper.prepare(m_mac.root(), ActivatedHelper::scanAndMoveRights(), &error))
            << error.toStdString();
        ASSERT_TRUE(updateActivationEnvironment(QDBusConnection::sessionBus(), &error))
            << error.toStdString();

        m_rules = AdwareScanner::defaultSignatureFilePath();
        RuleFileWriter::write(
            m_rules,
            RuleFileWriter::document(family("Evil", "/Users/alice/Library/Evil/agent")
                                     + family("Clean", "/Users/alice/Library/Clean")));
        m_agentFile = m_mac.writeFile("/Users/alice/Library/Evil/agent", "evil");
        AdwareScanAgent::instance().setInstallationToken(QStringLiteral("installation-token"));
        // The watchdog's own state requests would land among the calls the test orders when a
        // step outlasts its interval (under the sanitizers, a scan can).
        XPCServiceMonitor::instance().setInterval(watchdogOutOfTheWay);
    }

    void TearDown() override
    {
        XPCServiceMonitor::instance().setInterval(XPCServiceMonitor::IntervalMs);
        AdwareScanAgent::instance().closeService();
        stopNameOwner(QDBusConnection::sessionBus(), XPCProtocols::ServiceBusName);
    }

    static bool waitForCall(const CallbackRecorder &recorder, const QString &prefix,
                            int timeoutMs = 60000)
    {
        return waitFor(
            [&] {
                const QStringList calls = recorder.calls();
                return std::any_of(calls.begin(), calls.end(),
                                   [&](const QString &call) { return call.startsWith(prefix); });
            },
            timeoutMs);
    }

    static constexpr int watchdogOutOfTheWay = 24 * 60 * 60 * 1000;
    FakeMac m_mac;
    ActivatedHelper m_helper;
    LocalHttpsServer m_server;
    QString m_rules;
    QString m_agentFile;
};
} // namespace

TEST_F(ServiceProgramTest, ScanRemovalAndRulesUpdateReachTheFrontEndInOrder)
{
    CallbackRecorder recorder;
    AdwareScanAgent &agent = AdwareScanAgent::instance();

    // The scan is relayed to the helper; its groups come back through the service.
    agent.startAdwareScan(&recorder);
    ASSERT_TRUE(waitForCall(recorder, "detected", scanLimitMs))
        << recorder.calls().join(" | ").toStdString();
    ASSERT_EQ(recorder.groups().size(), 1);
    EXPECT_EQ(recorder.groups().first()->adwareName(), "Evil");
    agent.scanComplete();

    // The watchdog's state request and the helper's version, on the scan's connection.
    EXPECT_TRUE(agent.checkServiceState());
    ASSERT_TRUE(waitForCall(recorder, "service ok"));
    EXPECT_TRUE(agent.checkGardwellVersion(&recorder));
    ASSERT_TRUE(waitForCall(recorder, "helper version"));

    // The removal of every row: progress for the ticked row, then the helper's move.
    EXPECT_TRUE(agent.removeAdware(rowsOf(recorder.groups())));
    ASSERT_TRUE(waitForCall(recorder, "removal complete", scanLimitMs));
    EXPECT_EQ(recorder.removalFractions(), QList<double>({1.0}));
    const QString moved = FileQuarantine::quarantineFolderPath() + "/agent";
    EXPECT_FALSE(QFileInfo::exists(m_agentFile));
    EXPECT_TRUE(QFileInfo::exists(moved)) << moved.toStdString();

    // The rules update: newer rules offered, downloaded with progress, installed.
    const QString newer = RuleFileWriter::document(family("Evil", "/Users/alice/Library/Evil/agent")
                                                   + family("Other", "/Library/Other"));
    m_server.setRoute(
        "/downloads/signatures.ref",
        LocalHttpsServer::Route {200, RuleFileWriter::encode(newer), "application/octet-stream"});
    agent.checkForSignatureUpdates(&recorder, AdwareScanAgent::ProductName,
                                   AdwareScanAgent::productToken());
    ASSERT_TRUE(waitForCall(recorder, "rules checked", scanLimitMs));
    EXPECT_EQ(RuleFileWriter::read(m_rules), newer);
    EXPECT_EQ(recorder.downloadFractions().last(), 1.0);

    EXPECT_EQ(recorder.folded(),
              QStringList({"detected 1", "service ok", "helper version 1.3.1", "removal progress",
                           "removal complete 1 - 0 1 0", "download progress", "rules checked 1"}));
}

TEST_F(ServiceProgramTest, TheInServiceScanReportsProgressFindingsAndCompletion)
{
    CallbackRecorder recorder;
    AdwareScanAgent &agent = AdwareScanAgent::instance();
    agent.openService(&recorder);
    ASSERT_TRUE(agent.serviceConnection()->send(XPCProtocols::ServicePath,
                                                XPCProtocols::ServiceInterface,
                                                QStringLiteral("StartAdwareScanInService")));
    ASSERT_TRUE(waitForCall(recorder, "scan complete", scanLimitMs));
    EXPECT_EQ(recorder.folded(),
              QStringList({"scan started", "scan progress", "detected 1", "scan complete 1 1"}));
}
