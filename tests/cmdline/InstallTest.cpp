// `cmake --install` into a temporary prefix, then the installed programs run from there: they
// find their resources beside themselves, never in the build tree. One test, so that no two
// installs of the same build run at once.
#include "KavoTestSupport.h"
#include "QtTestLoop.h"
#include "RootOnlyFolder.h"
#include "TestBuses.h"
#include "connections/HelperSignature.h"

#include <QDBusConnectionInterface>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QScopeGuard>

#include <sys/stat.h>

namespace {
const QString label = QStringLiteral("com.tessaly.Gardwell");
const QString serviceName = QStringLiteral("com.tessaly.Tessaly-XPC-Service");
const QString serviceActivation
    = QStringLiteral("/share/dbus-1/services/com.tessaly.Tessaly-XPC-Service.service");

QString contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Installs the build under the prefix, into the staging folder when one is given (DESTDIR), with
// that umask: 000 shows a mode left open to others, 077 one the umask closed.
void install(const QString &prefix, const QString &destDir = {}, mode_t mask = 0)
{
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.setChildProcessModifier([mask] { ::umask(mask); });
    if (!destDir.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DESTDIR"), destDir);
        install.setProcessEnvironment(environment);
    }
    install.start(QStringLiteral(TESSALY_CMAKE),
                  {"--install", TESSALY_BUILD_DIR, "--prefix", prefix});
    ASSERT_TRUE(install.waitForFinished(120000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();
}

// Folders 0755, files 0644 or 0755, whatever the umask the install ran under.
void expectInstalledModes(const QString &root)
{
    QDirIterator installed(root,
                           QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                           QDirIterator::Subdirectories);
    int checked = 0;
    while (installed.hasNext()) {
        const QString path = installed.next();
        struct stat info
        {
        };
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
        const int mode = int(info.st_mode & 07777);
        if (S_ISDIR(info.st_mode)) {
            EXPECT_EQ(mode, 0755) << path.toStdString();
        } else if (S_ISREG(info.st_mode)) {
            EXPECT_TRUE(mode == 0644 || mode == 0755) << path.toStdString() << " " << mode;
        }
        ++checked;
    }
    EXPECT_GT(checked, 20);
}

class InstallTest : public KavoMachineTest
{
protected:
    void SetUp() override
    {
        KavoMachineTest::SetUp();
        ASSERT_TRUE(prefixDir.isValid()) << prefixDir.why().toStdString();
        prefix = prefixDir.path() + "/usr";
        install(prefix);
        kavoProgram = prefix + "/bin/kavo";
    }

    // The installed installer and what it blesses must lie in folders of root's alone.
    RootOnlyFolder prefixDir;
    QString prefix;
};
} // namespace

TEST_F(InstallTest, InstalledProgramsFindTheirBundleAndBlessTheSignedHelper)
{
    for (const char *file :
         {"bin/kavo", "libexec/tessaly/tessaly-bless", "share/tessaly/signatures.ref",
          "share/tessaly/strings/kavo.json", "share/tessaly/UninstallGardwellFiles.txt",
          "share/tessaly/LaunchServices/com.tessaly.Gardwell",
          "share/tessaly/LaunchServices/com.tessaly.Gardwell.sig",
          "share/tessaly/bless/com.tessaly.Gardwell.conf.in", "share/tessaly/tessaly.conf.example"})
        EXPECT_TRUE(QFileInfo(prefix + "/" + file).isFile()) << file;
    EXPECT_TRUE(contents(prefix + "/share/polkit-1/actions/com.tessaly.Gardwell.policy")
                    .contains("<annotate key=\"org.freedesktop.policykit.exec.path\">" + prefix
                              + "/libexec/tessaly/tessaly-bless</annotate>"));
    if (QFileInfo::exists(prefix + "/bin/tessaly-antimalware")) {
        EXPECT_TRUE(contents(prefix + "/share/applications/tessaly-antimalware.desktop")
                        .contains("\nExec=" + prefix + "/bin/tessaly-antimalware\n"));
        // The agreement the application's first run asks the user to accept.
        EXPECT_TRUE(contents(prefix + "/share/tessaly/VOSK-EULA.txt")
                        .startsWith("TESSALY ANTI-MALWARE\nEND-USER LICENSE AGREEMENT\n"));
    }

    // Installed under umask 000, yet nothing root runs or trusts may be written by others.
    expectInstalledModes(prefixDir.path());
    struct stat manifest
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(prefix + "/share/tessaly/InstallManifest.txt").constData(),
                     &manifest),
              0);
    EXPECT_EQ(manifest.st_mode & 07777, 0644u);

    EXPECT_TRUE(contents(prefix + serviceActivation)
                    .contains("\nExec=" + prefix + "/libexec/tessaly/tessaly-xpc-service\n"));

    const KavoOutput version = kavo({"version"});
    EXPECT_EQ(version.exitCode, 0) << version.err.toStdString();
    EXPECT_TRUE(version.out.contains("Program version:\t1.3.1.628")) << version.out.toStdString();

    // No rule file installed yet: the scan takes the bundle's, which knows this family (and
    // leaves it in place: 1).
    const QString daemon = mac.writeFile("/Library/LaunchDaemons/com.glimmerbar.helper.plist");
    const KavoOutput scan = kavo({"scan"});
    EXPECT_EQ(scan.exitCode, 1) << scan.err.toStdString();
    EXPECT_TRUE(scan.out.contains("Glimmerbar : " + daemon)) << scan.out.toStdString();
    EXPECT_EQ(contents(installedRules()), contents(prefix + "/share/tessaly/signatures.ref"));

    // A session bus that knows only the installed services starts the installed scan service.
    {
        ensureCoreApplication();
        const BusAddressesRestorer restoreAddresses;
        TestBuses buses(prefix + "/share/dbus-1/services", mac.scratch() + "/no-system-services");
        QString error;
        ASSERT_TRUE(buses.start(true, &error)) << error.toStdString();
        QDBusConnection bus
            = QDBusConnection::connectToBus(buses.sessionAddress(), QStringLiteral("install"));
        const QDBusReply<void> started = bus.interface()->startService(serviceName);
        EXPECT_TRUE(started.isValid()) << started.error().message().toStdString();
        EXPECT_TRUE(bus.interface()->isServiceRegistered(serviceName).value());
        const QDBusReply<uint> pid = bus.interface()->servicePid(serviceName);
        ASSERT_TRUE(pid.isValid());
        EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid.value())).symLinkTarget(),
                  QFileInfo(prefix + "/libexec/tessaly/tessaly-xpc-service").canonicalFilePath());
        stopNameOwner(bus, serviceName);
        QDBusConnection::disconnectFromBus(bus.name());
    }

    // Staged for a package (DESTDIR) with the prefix /usr: the files name /usr. Under umask 077
    // too, every folder the install made (the staging folder included) is 0755.
    const QString staging = prefixDir.path() + "/staging";
    install("/usr", staging, 077);
    expectInstalledModes(prefixDir.path());
    EXPECT_TRUE(contents(staging + "/usr" + serviceActivation)
                    .contains("\nExec=/usr/libexec/tessaly/tessaly-xpc-service\n"));
    EXPECT_TRUE(contents(staging + "/usr/share/polkit-1/actions/com.tessaly.Gardwell.policy")
                    .contains(">/usr/libexec/tessaly/tessaly-bless</annotate>"));

    // The helper in the bundle is signed by the build's key and the installed installer
    // blesses it (a release key's anchor is not known here).
    if (QStringLiteral(TESSALY_SIGNING_CA).isEmpty())
        return;
    mac.setProductSetting("Install/TrustAnchor", TESSALY_SIGNING_CA);
    const QString helperPrefix = prefixDir.path() + "/helper-prefix";
    mac.setProductSetting("Install/HelperPrefix", helperPrefix);
    mac.setProductSetting("Install/BusPolicyDir", helperPrefix + "/etc/dbus-1/system.d");
    mac.setProductSetting("Install/PolkitActionsDir", helperPrefix + "/polkit-1/actions");
    const QString shipped = prefix + "/share/tessaly/LaunchServices/" + label;
    QString why;
    EXPECT_TRUE(HelperSignature::verifyFile(shipped, shipped + ".sig", label, &why))
        << why.toStdString();

    QProcess bless;
    bless.setProcessChannelMode(QProcess::MergedChannels);
    bless.start(prefix + "/libexec/tessaly/tessaly-bless", {"--label", label, "--source", shipped});
    ASSERT_TRUE(bless.waitForFinished(60000));
    EXPECT_EQ(bless.exitCode(), 0) << bless.readAll().toStdString();
    EXPECT_TRUE(
        QFileInfo(helperPrefix + "/libexec/tessaly/PrivilegedHelperTools/" + label).isExecutable());
}
