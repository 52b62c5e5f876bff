// Uninstall end to end: the built helper, blessed by the installer into a temporary prefix, is
// started as root by a system bus that reads the blessed activation file and bus policy; then the
// application's uninstall step runs the installer's removal.
#include "FakeMac.h"
#include "QtTestLoop.h"
#include "RootOnlyFolder.h"
#include "TestBuses.h"
#include "connections/GardwellAgent.h"
#include "connections/HelperBlesser.h"
#include "connections/NullableText.h"
#include "connections/XPCProtocols.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>

namespace {
// The bus name that the blessed helper owns. Every call, the pid lookup and the final registration
// check are addressed to it.
const QString Label = QStringLiteral("com.tessaly.Gardwell");

class HelperUninstallTest : public ::testing::Test
{
protected:
    // Skips unless the test runs as root with a signing CA. It then points the prefix, bus policy,
    // polkit and trust settings into the root-only temporary tree, so blessing and removal work
    // there.
    void SetUp() override
    {
        if (!runningAsRoot())
            GTEST_SKIP() << "the helper owns its name only as root";
        if (QStringLiteral(TESSALY_SIGNING_CA).isEmpty())
            GTEST_SKIP() << "the shipped helper is signed by a release key";
        ensureCoreApplication();
        XPCProtocols::registerBusTypes();
        ASSERT_TRUE(m_tree.isValid()) << m_tree.why().toStdString();
        m_base = m_tree.path() + "/install";
        m_mac.setProductSetting("Install/HelperPrefix", m_base + "/prefix");
        m_mac.setProductSetting("Install/BusPolicyDir", m_base + "/etc/dbus-1/system.d");
        m_mac.setProductSetting("Install/PolkitActionsDir", m_base + "/polkit-1/actions");
        m_mac.setProductSetting("Install/PrivilegeCommand", "");
        m_mac.setProductSetting("Install/TrustAnchor", TESSALY_SIGNING_CA);
        // The installer is copied into the tree and made the program that GardwellAgent runs, so
        // that removal runs this copy and the test can check that the copy is deleted.
        m_installer = m_base + "/app/libexec/tessaly/tessaly-bless";
        ASSERT_TRUE(QDir().mkpath(QFileInfo(m_installer).path()));
        ASSERT_TRUE(QFile::copy(QStringLiteral(TESSALY_BLESS), m_installer));
        GardwellAgent::setBlessProgramPath(m_installer);
    }
    void TearDown() override
    {
        // Clears the program path so that later tests do not use this fixture's copy. It also
        // drops the named connection before it stops the daemon, waiting up to 10 s for it to
        // exit.
        GardwellAgent::setBlessProgramPath({});
        QDBusConnection::disconnectFromBus(QStringLiteral("uninstall-test"));
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            m_daemon.waitForFinished(10000);
        }
    }

    // A system bus that activates from the blessed folder and reads the blessed bus policy.
    bool startBus()
    {
        // The socket lives inside the temporary tree, so this bus is reachable only through
        // m_address.
        const QString socket = m_base + "/system.socket";
        QFile config(m_base + "/system.conf");
        if (!config.open(QIODevice::WriteOnly))
            return false;
        // servicedir is the folder of the blessed activation file, so the bus starts the helper
        // from it on the first call. includedir is the folder of the blessed bus policy, so that
        // policy applies on top of the open default policy.
        config.write(QStringLiteral("<busconfig><type>system</type><listen>unix:path=%1</listen>"
                                    "<auth>EXTERNAL</auth><servicedir>%2</servicedir>"
                                    "<policy context=\"default\"><allow user=\"*\"/>"
                                    "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                    "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                                    "<includedir>%3</includedir></busconfig>")
                         .arg(socket, QFileInfo(GardwellAgent::activationFilePath()).path(),
                              QFileInfo(HelperBlesser::busPolicyPath(Label)).path())
                         .toUtf8());
        config.close();
        m_address = "unix:path=" + socket;
        // The helper it starts connects back to it.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DBUS_SYSTEM_BUS_ADDRESS", m_address);
        m_daemon.setProcessEnvironment(environment);
        m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // PR_SET_PDEATHSIG has the kernel send SIGTERM to the daemon when its parent dies, so a
        // crashed test does not leave the bus running.
        m_daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_daemon.start(
            "dbus-daemon",
            {"--config-file=" + config.fileName(), "--nofork", "--nopidfile", "--print-address=1"});
        // With --print-address=1 the daemon writes its address to stdout once it is listening, so
        // the first readable output shows it is ready. Each wait gives up after 10 s.
        return m_daemon.waitForStarted(10000) && m_daemon.waitForReadyRead(10000);
    }

    // This is a blocking call. If no one owns Label, the bus tries activation, and the result is
    // either a reply or an error message, which callers tell apart by type().
    QDBusMessage askVersion(QDBusConnection &bus)
    {
        return bus.call(QDBusMessage::createMethodCall(Label, XPCProtocols::GardwellPath,
                                                       XPCProtocols::GardwellInterface,
                                                       "GardwellVersionWithReply"));
    }

    FakeMac m_mac;
    // The installer refuses every folder below /tmp.
    RootOnlyFolder m_tree;
    QString m_base;
    QString m_installer;
    QString m_address;
    QProcess m_daemon;
};

TEST_F(HelperUninstallTest, RemovalStopsTheRunningHelperAndLeavesNothingOfItBehind)
{
    QProcess bless;
    bless.setProcessChannelMode(QProcess::MergedChannels);
    // Merged channels put the installer's errors into the output that the exit-code assertion
    // prints. The bless is allowed 60 s.
    bless.start(m_installer, {"--label", Label, "--source", TESSALY_SHIPPED_HELPER});
    ASSERT_TRUE(bless.waitForFinished(60000));
    ASSERT_EQ(bless.exitCode(), 0) << bless.readAll().toStdString();
    ASSERT_TRUE(startBus());
    // The connection name matches the one that TearDown disconnects.
    QDBusConnection bus = QDBusConnection::connectToBus(m_address, "uninstall-test");
    ASSERT_TRUE(bus.isConnected());

    // Started by the bus as root from the blessed program.
    const QDBusMessage version = askVersion(bus);
    ASSERT_EQ(version.type(), QDBusMessage::ReplyMessage) << version.errorMessage().toStdString();
    EXPECT_EQ(qdbus_cast<NullableText>(version.arguments().value(0)).text(), "1.3.1");
    const QDBusReply<uint> pid = bus.interface()->servicePid(Label);
    ASSERT_TRUE(pid.isValid());
    // The /proc exe link of the pid that owns Label must resolve to the blessed file, which shows
    // that the bus started that copy.
    const QString program = QStringLiteral("/proc/%1/exe").arg(pid.value());
    EXPECT_EQ(QFile::symLinkTarget(program), GardwellAgent::gardwellFilePath());

    // The application's last uninstall step, with the installer reaching this bus.
    const QByteArray systemBus = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // The variable is changed only around the removal call and then restored, so the installer it
    // starts reaches the test bus.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.toUtf8());
    const bool removed = GardwellAgent::instance().removeInstalledGardwell();
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus);
    EXPECT_TRUE(removed);

    // Once the process has exited, its /proc exe link no longer resolves and symLinkTarget returns
    // an empty string; waitFor polls until that happens.
    EXPECT_TRUE(waitFor([&] { return QFile::symLinkTarget(program).isEmpty(); }))
        << "the helper has ended";
    EXPECT_FALSE(bus.interface()->isServiceRegistered(Label).value());
    for (const QString &path : HelperBlesser::installedPaths(Label))
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    EXPECT_FALSE(QFileInfo::exists(m_installer)) << "the installer, run as root, goes too";
    // Here the call must fail instead of activating a new helper.
    const QDBusMessage again = askVersion(bus);
    EXPECT_EQ(again.type(), QDBusMessage::ErrorMessage) << "nothing starts it again";
}
} // namespace
