/*
 * Tests how the helper's authorization rights are checked and obtained, and how the agent sends a
 * quarantine move to the helper over the system bus. Each test gets a temporary folder holding an
 * INI config that points the polkit actions folder into it, so installPolicy writes where
 * HelperBlesser::polkitPolicyPath resolves. GardwellAgent is a process-wide singleton, so SetUp
 * and TearDown clear its stored reference and authorization bytes to keep one test's state from
 * reaching the next. The move test exports a RecordingGardwell under the helper's label on the
 * test system bus, so the agent's own client code reaches it and the recorded request can be
 * compared field by field.
 */
#include "BlessTemplates.h"
#include "LogCapture.h"
#include "PolkitMock.h"
#include "TestBuses.h"
#include "connections/GardwellAgent.h"
#include "connections/GardwellProtocolAdaptor.h"
#include "connections/HelperBlesser.h"
#include "connections/XPCProtocols.h"
#include "connections/ZelkHelperCommon.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
const QString Label = QStringLiteral("com.tessaly.Gardwell");
const QString PkexecAction = QStringLiteral("org.freedesktop.policykit.exec");

// Fills the bundled polkit template with Label and the placeholder paths "/h" and "/b", giving a
// complete policy whose action ids the cases below keep or edit.
QByteArray shippedPolicy()
{
    return HelperBlesser::fill(QString::fromUtf8(BlessTemplates::polkitPolicy), Label, "/h", "/b")
        .toUtf8();
}

class HelperAuthorizationTest : public BusTest
{
protected:
    void SetUp() override
    {
        // The config sends the polkit actions folder into the test's own folder, and the
        // environment variable makes the code under test read this file, so policies installed
        // here stay out of the system's folder.
        QSettings settings(m_dir.path() + "/tessaly.conf", QSettings::IniFormat);
        settings.setValue("Install/PolkitActionsDir", m_dir.path() + "/actions");
        settings.sync();
        qputenv("TESSALY_CONFIG", (m_dir.path() + "/tessaly.conf").toLocal8Bit());
        // The agent is a singleton, so authorization left by an earlier test is cleared before
        // each one.
        GardwellAgent::instance().setAuth({}, {});
    }
    void TearDown() override { GardwellAgent::instance().setAuth({}, {}); }

    // Installs a policy with these bytes; a null array removes it.
    void installPolicy(const QByteArray &policy)
    {
        const QString path = HelperBlesser::polkitPolicyPath(Label);
        // Removing first makes a null array mean "no policy at all" rather than leaving the
        // previous row's file in place.
        QFile::remove(path);
        if (policy.isNull())
            return;
        // An ASSERT in a void helper only returns from the helper; the calling test goes on.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(policy);
    }

    QTemporaryDir m_dir;
};

// Records the move requests it gets.
class RecordingGardwell : public ZelkGardwellProtocol
{
public:
    // One recorded move request; of the login items only their number is kept.
    struct Move
    {
        QStringList files;
        QString folder;
        int loginItems;
        QByteArray authorization;
    };
    QList<Move> moves;

    // Replies at once with no error, so the agent's connect step completes.
    void connectWithEndpointReply(const BusDelayedReply &, EndpointReply reply) override
    {
        reply();
    }
    void scanFiles(const BusDelayedReply &, const std::shared_ptr<AppNotifier> &, const QString &,
                   const QString &, const QString &, ScanReply reply) override
    {
        reply(false, {}, {});
    }
    void moveFilesToQuarantine(const BusDelayedReply &, const QStringList &files,
                               const QString &folder, const QList<QVariantMap> &loginItems,
                               const QByteArray &authorization, MoveReply reply) override
    {
        // Recorded before replying, so the entry exists by the time the agent logs the reply.
        moves.append({files, folder, int(loginItems.size()), authorization});
        reply(BusError(), {});
    }
    void gardwellVersionWithReply(const BusDelayedReply &, VersionReply reply) override
    {
        reply(NullableText(QStringLiteral("1.3.1")));
    }
};
} // namespace

// "no document" is cut-off XML and "an action out of place" nests the scan action inside vendor,
// so a right counts only as an action directly under policyconfig; an empty reference is reported
// as such even with the complete policy.
TEST_F(HelperAuthorizationTest, RightsAreReadyOnlyWhenTheInstalledPolicyDeclaresEachOfThem)
{
    QByteArray withoutMove = shippedPolicy();
    withoutMove.replace("com.tessaly.Zelk.moveFilesToQuarantine", "com.tessaly.Zelk.other");
    const struct
    {
        const char *what;
        QByteArray policy;
        QByteArray reference;
        int expected;
    } cases[] = {
        {"the shipped policy", shippedPolicy(), "ref", ZelkHelperCommon::RightsReady},
        {"no policy", QByteArray(), "ref", ZelkHelperCommon::RightMissingStatus},
        {"a right missing", withoutMove, "ref", ZelkHelperCommon::RightMissingStatus},
        {"no document", "<policyconfig><action id=", "ref", ZelkHelperCommon::RightMissingStatus},
        {"an action out of place",
         "<policyconfig><vendor><action id=\"com.tessaly.Zelk.scanFiles\"/></vendor>"
         "<action id=\"com.tessaly.Zelk.moveFilesToQuarantine\"/></policyconfig>",
         "ref", ZelkHelperCommon::RightMissingStatus},
        {"an empty reference", shippedPolicy(), "", ZelkHelperCommon::EmptyReferenceStatus},
    };
    // Every row writes the same policy path, replacing the previous row's file.
    for (const auto &row : cases) {
        installPolicy(row.policy);
        EXPECT_EQ(ZelkHelperCommon::setupAuthorizationRights(row.reference), row.expected)
            << row.what;
    }
}

TEST_F(HelperAuthorizationTest, InitAuthAsksPolkitForTheBlessingRightAndKeepsThisProcess)
{
    PolkitMock authority;
    QString error;
    ASSERT_TRUE(authority.start(&error)) << error.toStdString();
    GardwellAgent &agent = GardwellAgent::instance();

    // Before blessing no policy names the installer: pkexec checks its own action.
    EXPECT_EQ(GardwellAgent::blessingRight(), PkexecAction);
    // The mock authority allows nothing yet, so initAuth fails and stores no authorization.
    EXPECT_FALSE(agent.initAuth());
    EXPECT_FALSE(agent.isAuthorized());
    EXPECT_TRUE(agent.authorization().isEmpty());

    ASSERT_TRUE(authority.setAllowed({PkexecAction}));
    LogCapture log;
    // With pkexec's action allowed, initialize obtains authorization; it is the polkit subject
    // "system-bus-name:" followed by this process's unique bus name, and the log names the move
    // right because no policy is installed at this point.
    agent.initialize();
    EXPECT_TRUE(agent.isAuthorized());
    const QByteArray self = QDBusConnection::systemBus().baseService().toUtf8();
    EXPECT_EQ(agent.authorization(), "system-bus-name:" + self);
    EXPECT_TRUE(log.text().contains("com.tessaly.Zelk.moveFilesToQuarantine")) << "not installed";

    // Once blessed, the installer runs under the install right, which this process lacks.
    installPolicy(shippedPolicy());
    EXPECT_EQ(GardwellAgent::blessingRight(), ZelkHelperCommon::InstallRight);
    // Clearing the stored authorization forces initAuth to ask again, now under the install right,
    // which the mock does not grant until setAllowed below.
    agent.setAuth({}, {});
    EXPECT_FALSE(agent.initAuth());
    EXPECT_FALSE(agent.isAuthorized());
    ASSERT_TRUE(authority.setAllowed({ZelkHelperCommon::InstallRight}));
    EXPECT_TRUE(agent.initAuth());
    EXPECT_TRUE(agent.isAuthorized());
}

TEST_F(HelperAuthorizationTest, AMoveWithoutLoginItemsSendsTheStoredAuthorizationAndOnlyLogs)
{
    GardwellAgent &agent = GardwellAgent::instance();
    // An empty file list succeeds without contacting the helper, so this check runs without root.
    EXPECT_TRUE(agent.removeFiles({}, "/trash")) << "nothing to send";
    if (!runningAsRoot())
        GTEST_SKIP() << "only root may own the helper's name";

    // A second connection to the test system bus owns Label for the recording helper, apart from
    // the agent's connection.
    QDBusConnection helperBus = QDBusConnection::connectToBus(TestBuses::shared().systemAddress(),
                                                              QStringLiteral("recording-helper"));
    RecordingGardwell helper;
    QObject exported;
    // The adaptor is parented to exported and goes with it; ExportAdaptors exposes its protocol
    // methods at the helper's path.
    new GardwellProtocolAdaptor(&exported, helperBus, &helper);
    ASSERT_TRUE(helperBus.registerObject(XPCProtocols::GardwellPath, &exported,
                                         QDBusConnection::ExportAdaptors));
    ASSERT_TRUE(helperBus.registerService(Label));

    // The bytes stored here are what the move request must carry.
    agent.setAuth("ref", "stored authorization");
    std::optional<BusError> connected;
    agent.connectAndExecuteCommandBlock([&](const BusError &e) { connected = e; });
    ASSERT_TRUE(connected.has_value());
    EXPECT_TRUE(connected->isNull());

    LogCapture log;
    // The move is sent asynchronously and removeFiles returns false; its outcome appears only in
    // the log, which waitFor polls.
    EXPECT_FALSE(agent.removeFiles({"/a", "/b"}, "/trash"));
    ASSERT_TRUE(waitFor([&] { return log.text().contains("the helper moved the files"); }));
    ASSERT_EQ(helper.moves.size(), 1);
    EXPECT_EQ(helper.moves.at(0).files, QStringList({"/a", "/b"}));
    EXPECT_EQ(helper.moves.at(0).folder, "/trash");
    EXPECT_EQ(helper.moves.at(0).loginItems, 0);
    EXPECT_EQ(helper.moves.at(0).authorization, "stored authorization");

    // Dropping the name and the connection leaves no helper for the next request.
    helperBus.unregisterService(Label);
    QDBusConnection::disconnectFromBus(helperBus.name());
    // Without a helper the failure is logged (unless the test bus would start the real one).
    if (QFileInfo::exists(
            QStringLiteral(TESSALY_TEST_BUS_DIR "/system-services/com.tessaly.Gardwell.service")))
        return;
    // With no owner for Label the request fails, and that failure is only logged.
    EXPECT_FALSE(agent.removeFiles({"/c"}, "/trash"));
    EXPECT_TRUE(waitFor([&] { return log.text().contains("the move request failed"); }));
}
