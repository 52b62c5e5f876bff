#include "QtTestLoop.h"
#include "RootOnlyFolder.h"
#include "TestBuses.h"
#include "base/MainBundle.h"
#include "connections/GardwellAgent.h"
#include "connections/HelperBlesser.h"
#include "connections/HelperSignature.h"
#include "platform/TrustedFolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString Label = QStringLiteral("com.tessaly.Gardwell");
const QString SignerName = QStringLiteral("Tessaly Test Signing");

QString standIn(const QString &version)
{
    return QStringLiteral(TESSALY_TEST_PROGRAMS_DIR "/tessaly-test-stand-in-") + version;
}

// Runs openssl in folder so relative key and certificate names resolve there; a start failure, a
// run over 60 seconds or a nonzero exit returns false and reports the merged output as a test
// failure.
bool openssl(const QStringList &arguments, const QString &folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    const bool ok = process.waitForFinished(60000) && process.exitCode() == 0;
    if (!ok)
        ADD_FAILURE() << process.readAll().toStdString();
    return ok;
}

// A throw-away signing set made at test time: a CA (the trust anchor), a leaf with the maker's
// common name, a leaf with another name, and a self-signed key the anchor does not know.
class SigningKeys
{
public:
    // The && chain stops at the first failing step and leaves m_ready false, which SetUp asserts.
    // "stranger" is self-signed with the maker's common name, so only the chain to the anchor
    // tells it from "maker"; "other" chains to the anchor under another name.
    explicit SigningKeys(const QString &folder)
        : m_folder(folder)
    {
        const QString days = QStringLiteral("2");
        m_ready = openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key",
                           "-out", "ca.pem", "-days", days, "-subj", "/CN=Tessaly Test CA"},
                          folder)
            && leaf("maker", SignerName) && leaf("other", "Somebody Else")
            && openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "stranger.key",
                        "-out", "stranger.pem", "-days", days, "-subj", "/CN=" + SignerName},
                       folder);
    }
    bool ready() const { return m_ready; }
    QString trustAnchor() const { return m_folder + "/ca.pem"; }

    // Writes program + ".sig" signed by "maker", "other" or "stranger".
    bool sign(const QString &program, const QString &signer) const
    {
        // -binary signs the bytes unchanged; the DER signature is detached and written beside the
        // program as program + ".sig".
        return openssl({"cms", "-sign", "-binary", "-in", program, "-signer", signer + ".pem",
                        "-inkey", signer + ".key", "-outform", "DER", "-out", program + ".sig"},
                       m_folder);
    }

private:
    // A key and request for commonName, then a certificate signed by the CA; -CAcreateserial makes
    // the serial file on first use.
    bool leaf(const QString &name, const QString &commonName)
    {
        return openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out",
                        name + ".csr", "-subj", "/CN=" + commonName},
                       m_folder)
            && openssl({"x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                        "-CAcreateserial", "-out", name + ".pem", "-days", "2"},
                       m_folder);
    }

    QString m_folder;
    bool m_ready = false;
};

class HelperInstallTest : public ::testing::Test
{
protected:
    // RSA keys are generated once for the whole suite instead of per test; the keys are deleted
    // before the folder that holds their files.
    static void SetUpTestSuite()
    {
        s_keysDir = new QTemporaryDir;
        s_keys = new SigningKeys(s_keysDir->path());
    }
    static void TearDownTestSuite()
    {
        delete s_keys;
        delete s_keysDir;
    }

    void SetUp() override
    {
        // Without keys no signing test can mean anything, so each test stops here.
        ASSERT_TRUE(s_keys->ready());
        ASSERT_TRUE(m_dir.isValid()) << m_dir.why().toStdString();
        const QString root = m_dir.path();
        // Every install destination and the trust settings point below the test's root-only
        // folder, and the environment variable makes the code under test read this config.
        QSettings settings(root + "/tessaly.conf", QSettings::IniFormat);
        settings.setValue("Install/HelperPrefix", root + "/prefix");
        settings.setValue("Install/BusPolicyDir", root + "/etc/dbus-1/system.d");
        settings.setValue("Install/PolkitActionsDir", root + "/polkit-1/actions");
        settings.setValue("Install/PrivilegeCommand", "");
        settings.setValue("Install/TrustAnchor", s_keys->trustAnchor());
        settings.setValue("Install/SignerCommonName", SignerName);
        settings.sync();
        qputenv("TESSALY_CONFIG", (root + "/tessaly.conf").toLocal8Bit());
        // ship puts the helper into LaunchServices below this resource folder.
        ASSERT_TRUE(QDir().mkpath(root + "/bundle/LaunchServices"));
        MainBundle::setResourceFolder(root + "/bundle");
        // A copy in the test's root-only folder: the installer refuses to run from a folder
        // others may write, which the build tree may lie below (a clone in /tmp).
        ASSERT_TRUE(QDir().mkpath(root + "/programs"));
        m_bless = root + "/programs/tessaly-bless";
        ASSERT_TRUE(QFile::copy(QStringLiteral(TESSALY_BLESS), m_bless));
        // The mode is set explicitly so the copy is executable and writable only by its owner,
        // whatever the source file had.
        ASSERT_EQ(::chmod(QFile::encodeName(m_bless).constData(), 0755), 0);
        GardwellAgent::setBlessProgramPath(m_bless);
    }
    // The resource folder is process-wide state and is reset for the next test.
    void TearDown() override { MainBundle::setResourceFolder({}); }

    // Puts a stand-in helper into the bundle, signed by signer ("" leaves it unsigned).
    void ship(const QString &version, const QString &signer = "maker")
    {
        // QFile::copy fails when the target exists, and the old signature must go so that an
        // unsigned ship really has none.
        QFile::remove(shipped());
        QFile::remove(shipped() + ".sig");
        ASSERT_TRUE(QFile::copy(standIn(version), shipped()));
        if (!signer.isEmpty()) {
            ASSERT_TRUE(s_keys->sign(shipped(), signer));
        }
    }
    QString shipped() const { return m_dir.path() + "/bundle/LaunchServices/" + Label; }
    static QByteArray contents(const QString &path)
    {
        QFile file(path);
        // A missing file reads as an empty array, so comparing two absent files yields equal.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static int modeOf(const QString &path)
    {
        struct stat info
        {
        };
        // lstat reports a link's own mode rather than its target's; the mask keeps permission,
        // setuid, setgid and sticky bits, and a missing path gives -1.
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777)
                                                                        : -1;
    }
    // Every folder from the test's own down to path's: none may be written by others.
    void expectFoldersRootsAlone(const QString &path) const
    {
        // Walks from path's folder up through its parents while they remain below the test folder;
        // 022 are the group and other write bits.
        for (QString folder = QFileInfo(path).path(); folder.startsWith(m_dir.path());
             folder = QFileInfo(folder).path()) {
            EXPECT_EQ(modeOf(folder) & 022, 0) << folder.toStdString();
        }
    }

    void setSetting(const QString &key, const QString &value) const
    {
        // QSettings writes the value when it is destroyed at the end of this call.
        QSettings settings(m_dir.path() + "/tessaly.conf", QSettings::IniFormat);
        settings.setValue(key, value);
    }
    // Every file below folder, relative to it.
    static QStringList filesBelow(const QString &folder)
    {
        QStringList files;
        // Hidden and System also list dot files and special entries; sorting makes two listings
        // comparable whatever the iteration order.
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(folder).relativeFilePath(it.next());
        files.sort();
        return files;
    }

    // Below /tmp the installer would refuse every destination.
    RootOnlyFolder m_dir;
    QString m_bless; // the installer, copied where it may run
    static inline QTemporaryDir *s_keysDir = nullptr;
    static inline SigningKeys *s_keys = nullptr;
};
} // namespace

TEST_F(HelperInstallTest, SignatureChecksTheAnchorTheMakerTheBytesAndTheIdentifier)
{
    ship("1.3.1.628");
    const QByteArray program = contents(shipped());
    const QByteArray signature = contents(shipped() + ".sig");
    QString why;
    EXPECT_TRUE(HelperSignature::verify(program, signature, Label, &why)) << why.toStdString();

    QByteArray tampered = program;
    // Flipping the lowest bit of the middle byte is enough to break the signature.
    tampered[tampered.size() / 2] = char(tampered[tampered.size() / 2] ^ 1);
    EXPECT_FALSE(HelperSignature::verify(tampered, signature, Label, &why));
    // Bytes and signature are intact, so only the identifier differs.
    EXPECT_FALSE(HelperSignature::verify(program, signature, "com.tessaly.Other", &why));
    EXPECT_FALSE(HelperSignature::verify(program, "not a signature", Label, &why));
    EXPECT_FALSE(HelperSignature::verify(program, {}, Label, &why));

    // One signer chains to the anchor under the wrong name, the other has the right name but no
    // chain; each must fail.
    for (const QString &signer : {QStringLiteral("other"), QStringLiteral("stranger")}) {
        ship("1.3.1.628", signer);
        EXPECT_FALSE(HelperSignature::verify(program, contents(shipped() + ".sig"), Label, &why))
            << signer.toStdString();
    }
    ship("broken");
    EXPECT_FALSE(
        HelperSignature::verify(contents(shipped()), contents(shipped() + ".sig"), Label, &why));
}

TEST_F(HelperInstallTest, BlessingInstallsTheCheckedHelperWithItsBusAndPolkitFiles)
{
    ship("1.3.1.628");
    // Before blessing nothing is installed: empty version and no update needed.
    EXPECT_FALSE(GardwellAgent::isGardwellInstalled());
    EXPECT_EQ(GardwellAgent::gardwellVersion(), "");
    EXPECT_FALSE(GardwellAgent::gardwellNeedsUpdate());

    ASSERT_TRUE(GardwellAgent::instance().doInstallSystemTool());
    const QString helper = GardwellAgent::gardwellFilePath();
    EXPECT_TRUE(helper.startsWith(m_dir.path() + "/prefix/libexec/tessaly/PrivilegedHelperTools/"));
    EXPECT_EQ(contents(helper), contents(shipped()));
    EXPECT_TRUE(QFileInfo(helper).isExecutable());
    EXPECT_EQ(GardwellAgent::jobProgramPath(), helper);
    EXPECT_EQ(GardwellAgent::gardwellVersion(), "1.3.1.628");
    EXPECT_TRUE(
        contents(GardwellAgent::activationFilePath()).contains("Name=com.tessaly.Gardwell"));
    const QByteArray busPolicy = contents(HelperBlesser::busPolicyPath(Label));
    EXPECT_TRUE(busPolicy.contains("<allow own=\"com.tessaly.Gardwell\"/>"));
    const QByteArray polkit = contents(HelperBlesser::polkitPolicyPath(Label));
    EXPECT_TRUE(polkit.contains("com.tessaly.Zelk.moveFilesToQuarantine"));
    EXPECT_TRUE(polkit.contains("auth_admin_keep"));
    // The polkit policy names the installer by its absolute path.
    EXPECT_TRUE(polkit.contains(QFileInfo(m_bless).absoluteFilePath().toUtf8()));

    // Installed, same version and a valid signature: no blessing (an installer that cannot run
    // would fail it).
    GardwellAgent::setBlessProgramPath("/nonexistent/tessaly-bless");
    EXPECT_TRUE(GardwellAgent::instance().doInstallSystemTool());

    // A broken installed signature leads to blessing again.
    {
        QFile signature(helper + ".sig");
        ASSERT_TRUE(signature.open(QIODevice::WriteOnly));
        signature.write("broken");
    }
    // The installer path points nowhere, so the reblessing this signature forces fails.
    EXPECT_FALSE(GardwellAgent::instance().doInstallSystemTool());
    GardwellAgent::setBlessProgramPath(m_bless);
    ASSERT_TRUE(GardwellAgent::instance().doInstallSystemTool());
    // Blessing again restores the shipped signature beside the helper.
    EXPECT_EQ(contents(helper + ".sig"), contents(shipped() + ".sig"));
}

TEST_F(HelperInstallTest, AWrongOrMissingSignatureIsRefusedAndNothingIsReplaced)
{
    ship("1.3.1.628");
    ASSERT_TRUE(GardwellAgent::instance().doInstallSystemTool());
    const QByteArray installed = contents(GardwellAgent::gardwellFilePath());

    // A differing shipped version must be blessed; each bad signature makes that fail.
    for (const QString &signer : {QStringLiteral("other"), QStringLiteral("stranger"), QString()}) {
        ship("1.3.0.500", signer);
        EXPECT_FALSE(GardwellAgent::instance().doInstallSystemTool()) << signer.toStdString();
        // A refused blessing leaves the installed helper's bytes and version as they were.
        EXPECT_EQ(contents(GardwellAgent::gardwellFilePath()), installed);
        EXPECT_EQ(GardwellAgent::gardwellVersion(), "1.3.1.628");
    }
    // Properly signed, the older version is installed: any differing shipped version is blessed.
    ship("1.3.0.500");
    EXPECT_TRUE(GardwellAgent::instance().doInstallSystemTool());
    EXPECT_EQ(GardwellAgent::gardwellVersion(), "1.3.0.500");
}

TEST_F(HelperInstallTest, TheInstallerTakesOnlyTheHelpersLabel)
{
    ship("1.3.1.628");
    QProcess bless;
    // A label with path parts is rejected with a nonzero exit before any activation file is
    // written.
    bless.start(m_bless, {"--label", "../../evil", "--source", shipped()});
    ASSERT_TRUE(bless.waitForFinished(60000));
    EXPECT_NE(bless.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(GardwellAgent::activationFilePath()));
}

TEST_F(HelperInstallTest, NeedsUpdateComparesTheInstalledHelperWithTheApplication)
{
    ship("1.3.1.628");
    ASSERT_TRUE(GardwellAgent::instance().doInstallSystemTool());
    // Only the build varies: 629 above the installed 628 needs an update, while 628 and 600 do
    // not.
    for (const auto &[build, expected] :
         {std::pair {"1.3.1.628", false}, std::pair {"1.3.1.629", true},
          std::pair {"1.3.1.600", false}}) {
        MainBundle::setInfo({{"CFBundleShortVersionString", "1.3.1"}, {"CFBundleVersion", build}});
        EXPECT_EQ(GardwellAgent::gardwellNeedsUpdate(), expected) << build;
    }
}

TEST_F(HelperInstallTest, BlessingUnderAPermissiveUmaskWritesRootOnlyFoldersAndFiles)
{
    ship("1.3.1.628");
    // umask 0 would leave new files and folders writable by everyone unless the installer sets
    // modes itself; the old umask is restored before any assertion can end the test.
    const mode_t previous = ::umask(0);
    const bool installed = GardwellAgent::instance().doInstallSystemTool();
    ::umask(previous);
    ASSERT_TRUE(installed);
    const QStringList paths = HelperBlesser::installedPaths(Label);
    for (const QString &path : paths) {
        // The first installed path is the helper program (0755); every other installed file is
        // 0644.
        EXPECT_EQ(modeOf(path), path == paths.first() ? 0755 : 0644) << path.toStdString();
        expectFoldersRootsAlone(path);
    }
    // No leftover ".new" temporary file may remain beside the helper.
    EXPECT_TRUE(QDir(QFileInfo(paths.first()).path())
                    .entryList(QDir::Files | QDir::Hidden)
                    .filter(".new")
                    .isEmpty())
        << "no temporary file is left";
}

TEST_F(HelperInstallTest, BlessingRefusesAFolderOnTheWayThatOthersMayWrite)
{
    ship("1.3.1.628");
    // Sticky or not: root's folder in /tmp may be gone at the next boot and made again by
    // anyone.
    for (const int mode : {0777, 0775, 0757, 01777, 01775}) {
        // The policy folder is written last: a refusal there must keep everything out.
        const QString shared = m_dir.path() + "/etc";
        ASSERT_TRUE(QDir().mkpath(shared));
        ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), mode_t(mode)), 0);
        // Each mode in the list must be refused, and no installed path may exist afterwards.
        EXPECT_FALSE(GardwellAgent::instance().doInstallSystemTool()) << mode;
        for (const QString &path : HelperBlesser::installedPaths(Label))
            EXPECT_FALSE(QFileInfo::exists(path)) << mode << " " << path.toStdString();
        // Restored so the next mode, and the final install, start from a folder only root may
        // write.
        ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0755), 0);
    }
    // The same setup succeeds once the folder is 0755, so the refusals came from the mode alone.
    EXPECT_TRUE(GardwellAgent::instance().doInstallSystemTool());
}

// The application shows why the installer refused; a password that was not given is no such
// reason (asking again may mend it), and a success leaves none.
TEST_F(HelperInstallTest, AFailedInstallationKeepsTheInstallersReason)
{
    ship("1.3.1.628");
    GardwellAgent &agent = GardwellAgent::instance();
    const QString shared = m_dir.path() + "/etc";
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
    EXPECT_FALSE(agent.doInstallSystemTool());
    // The installer's own reason is kept word for word.
    EXPECT_EQ(agent.lastInstallFailure(), shared + " may be written by other users");
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0755), 0);

    // A privilege command whose administrator did not authorize it.
    const QString denying = m_dir.path() + "/programs/deny";
    {
        QFile script(denying);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The script prints a not-authorized message and exits with 126, standing in for an
        // administrator who refused.
        script.write("#!/bin/sh\necho 'Error executing command as another user: Not authorized' "
                     ">&2\nexit 126\n");
    }
    ASSERT_EQ(::chmod(QFile::encodeName(denying).constData(), 0755), 0);
    setSetting("Install/PrivilegeCommand", denying);
    EXPECT_FALSE(agent.doInstallSystemTool());
    // A refused password leaves no failure reason.
    EXPECT_EQ(agent.lastInstallFailure(), QString());

    setSetting("Install/PrivilegeCommand", "");
    // With the privilege command empty again, the install succeeds and clears the reason.
    EXPECT_TRUE(agent.doInstallSystemTool());
    EXPECT_EQ(agent.lastInstallFailure(), QString());
}

TEST_F(HelperInstallTest, RemovalTakesAwayEverythingBlessingPutDownAndTheInstallerItself)
{
    ship("1.3.1.628");
    ASSERT_TRUE(GardwellAgent::instance().doInstallSystemTool());
    // The installer removes its own program: a copy of it, as installed.
    const QString installer = m_dir.path() + "/app/libexec/tessaly/tessaly-bless";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(installer).path()));
    ASSERT_TRUE(QFile::copy(m_bless, installer));
    GardwellAgent::setBlessProgramPath(installer);
    EXPECT_TRUE(GardwellAgent::instance().removeInstalledGardwell());
    // Set back so later steps and tests use the test copy.
    GardwellAgent::setBlessProgramPath(m_bless);
    for (const QString &path : HelperBlesser::installedPaths(Label))
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    EXPECT_FALSE(QFileInfo::exists(installer));
    EXPECT_FALSE(GardwellAgent::isGardwellInstalled());
    EXPECT_EQ(GardwellAgent::gardwellVersion(), "");

    // Nothing left to remove is no failure; a label of another helper is refused.
    ASSERT_TRUE(QFile::copy(m_bless, installer));
    QProcess removal;
    // Running removal with nothing installed still exits with 0.
    removal.start(installer, {"--remove", "--label", Label});
    ASSERT_TRUE(removal.waitForFinished(60000));
    EXPECT_EQ(removal.exitCode(), 0);
    // A label other than the helper's is refused with a nonzero exit.
    removal.start(m_bless, {"--remove", "--label", "com.tessaly.Other"});
    ASSERT_TRUE(removal.waitForFinished(60000));
    EXPECT_NE(removal.exitCode(), 0);
}

TEST_F(HelperInstallTest, BlessingWithTheStoredAuthorizationAndInstallingAToolByPath)
{
    ship("1.3.1.628");
    GardwellAgent &agent = GardwellAgent::instance();
    agent.setAuth({}, {});
    // Without stored authorization neither install call may proceed, and nothing gets installed.
    EXPECT_FALSE(agent.installGardwell()) << "no authorization stored";
    EXPECT_FALSE(agent.privilegedHelperActionInstallSystemTool(shipped(), {}));
    EXPECT_FALSE(GardwellAgent::isGardwellInstalled());

    agent.setAuth("ref", "authorization");
    ASSERT_TRUE(agent.installGardwell());
    EXPECT_EQ(GardwellAgent::gardwellVersion(), "1.3.1.628");

    // A tool named by its file name: the installer takes only the helper's, signed.
    ship("1.3.0.500");
    // Same bytes and valid signature under another file name: the installer takes only a tool
    // named by the helper's label.
    const QString other = m_dir.path() + "/com.tessaly.Other";
    ASSERT_TRUE(QFile::copy(shipped(), other));
    ASSERT_TRUE(QFile::copy(shipped() + ".sig", other + ".sig"));
    EXPECT_FALSE(agent.privilegedHelperActionInstallSystemTool(other, "authorization"));
    EXPECT_EQ(GardwellAgent::gardwellVersion(), "1.3.1.628");
    EXPECT_TRUE(agent.privilegedHelperActionInstallSystemTool(shipped(), "authorization"));
    EXPECT_EQ(GardwellAgent::gardwellVersion(), "1.3.0.500");
    // The singleton's authorization is cleared for the following tests.
    agent.setAuth({}, {});
}

TEST_F(HelperInstallTest, ALinkOnTheWayThatIsNotRootsAloneIsRefusedForInstallAndRemoval)
{
    // lchown to another uid needs root.
    if (!runningAsRoot())
        GTEST_SKIP() << "links of another uid are made as root";
    ensureCoreApplication();
    ship("1.3.1.628");
    const uid_t nobody = 65534;
    // In a folder others may write, sticky or not, the folder itself is refused first.
    const struct
    {
        const char *key;
        mode_t sharedMode;
        uid_t linkOwner;
        bool folderRefused;
    } rows[] = {
        {"Install/HelperPrefix", 0755, nobody, false},
        {"Install/HelperPrefix", 01777, nobody, true},
        {"Install/HelperPrefix", 01775, nobody, true},
        {"Install/HelperPrefix", 01777, 0, true}, // root's link, but others may add their own
        {"Install/BusPolicyDir", 0755, nobody, false},
        {"Install/PolkitActionsDir", 01775, nobody, true},
    };
    int index = 0;
    // Each row gets its own case folder holding a target folder and a link to it placed in a
    // folder of the row's mode.
    for (const auto &row : rows) {
        const std::string name = std::string(row.key) + " " + std::to_string(row.sharedMode) + " "
            + std::to_string(row.linkOwner);
        const QString base = m_dir.path() + "/case" + QString::number(index++);
        const QString target = base + "/target";
        const QString shared = base + "/shared";
        const QString link = shared + "/destination";
        ASSERT_TRUE(QDir().mkpath(target) && QDir().mkpath(shared));
        ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), row.sharedMode), 0);
        ASSERT_EQ(
            ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()),
            0);
        // lchown changes the link itself, not the folder it points at.
        ASSERT_EQ(::lchown(QFile::encodeName(link).constData(), row.linkOwner, row.linkOwner), 0);
        // The setting's value is saved here and restored at the end of the row.
        const QString previous = QSettings(m_dir.path() + "/tessaly.conf", QSettings::IniFormat)
                                     .value(row.key)
                                     .toString();

        // Installed where the link points, then named through the link: nothing goes.
        setSetting(row.key, target);
        QString why;
        // Installing straight into the target succeeds, giving files the refused removal must
        // leave alone.
        ASSERT_TRUE(HelperBlesser::bless(Label, shipped(), m_bless, &why)) << why.toStdString();
        const QStringList installed = filesBelow(target);
        ASSERT_FALSE(installed.isEmpty()) << name;
        setSetting(row.key, link);
        // In a folder others may write the folder is named first; otherwise the link itself is.
        const QString refusal
            = row.folderRefused ? shared + " may be written by other users" : link + " is a link";
        // Named through the link, removal fails with that reason and the installed files stay.
        EXPECT_FALSE(HelperBlesser::remove(Label, {}, &why)) << name;
        EXPECT_TRUE(why.contains(refusal)) << why.toStdString();
        EXPECT_EQ(filesBelow(target), installed) << name;

        // Nor is anything written there.
        ASSERT_TRUE(QDir(target).removeRecursively() && QDir().mkpath(target));
        EXPECT_FALSE(HelperBlesser::bless(Label, shipped(), m_bless, &why)) << name;
        EXPECT_TRUE(why.contains(refusal)) << why.toStdString();
        EXPECT_EQ(filesBelow(target), QStringList()) << name;
        setSetting(row.key, previous);
    }
}

TEST_F(HelperInstallTest, ARootLinkOfTheSystemIsFollowedAndTheActivationFileNamesTheWalkedPath)
{
    ensureCoreApplication();
    ship("1.3.1.628");
    // As /lib -> usr/lib: root's link in a folder only root may write.
    const QString system = m_dir.path() + "/system";
    ASSERT_TRUE(QDir().mkpath(system + "/usr/local"));
    ASSERT_TRUE(QFile::link("usr/local", system + "/local"));
    setSetting("Install/HelperPrefix", system + "/local");

    ASSERT_TRUE(GardwellAgent::instance().doInstallSystemTool());
    const QString walked
        = system + "/usr/local/libexec/tessaly/PrivilegedHelperTools/com.tessaly.Gardwell";
    // The program path names the resolved folder, not the link.
    EXPECT_EQ(GardwellAgent::jobProgramPath(), walked);
    EXPECT_EQ(contents(walked), contents(shipped()));

    QString why;
    // Removal through the same link succeeds and leaves nothing below the resolved folder.
    EXPECT_TRUE(HelperBlesser::remove(Label, {}, &why)) << why.toStdString();
    EXPECT_EQ(filesBelow(system + "/usr/local"), QStringList());
}

TEST_F(HelperInstallTest, APrefixBelowTheSystemsTemporaryFolderIsRefused)
{
    ship("1.3.1.628");
    struct stat shared
    {
    };
    // Masking with 01777 requires both the sticky bit and read, write and search for everyone.
    if (::stat("/tmp", &shared) != 0 || (shared.st_mode & 01777) != 01777)
        GTEST_SKIP() << "/tmp is not the sticky folder everyone may write";
    QTemporaryDir temporary("/tmp/tessaly-bless-test-XXXXXX");
    ASSERT_TRUE(temporary.isValid());
    const QString prefix = temporary.path() + "/prefix";
    setSetting("Install/HelperPrefix", prefix);
    QString why;
    EXPECT_FALSE(HelperBlesser::bless(Label, shipped(), m_bless, &why));
    // The walk stops at /tmp itself and reports it before creating anything below.
    EXPECT_EQ(why, "/tmp may be written by other users");
    EXPECT_FALSE(QFileInfo::exists(prefix)) << "nothing is made there";
    for (const QString &path : HelperBlesser::installedPaths(Label))
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
}

TEST_F(HelperInstallTest, TheInstallerRefusesWhenItsOwnProgramsFolderFailsTheWalk)
{
    ship("1.3.1.628");
    // The polkit policy names the installer: a copy in a folder others may write is refused.
    const QString shared = m_dir.path() + "/shared";
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
    const QString installer = shared + "/tessaly-bless";
    ASSERT_TRUE(QFile::copy(m_bless, installer));
    QString why;
    // The installer given here lives in a folder everyone may write.
    EXPECT_FALSE(HelperBlesser::bless(Label, shipped(), installer, &why));
    EXPECT_EQ(why, shared + " may be written by other users");
    // The refusal comes before the polkit policy is written.
    EXPECT_FALSE(QFileInfo::exists(HelperBlesser::polkitPolicyPath(Label)));
}

TEST(TrustedFolderTest, AFileSystemServedByAUserSpaceProgramIsNotTrusted)
{
    // statfs types: FUSE (fuse and fuseblk alike); ext4, tmpfs, btrfs.
    EXPECT_TRUE(TrustedFolder::isUserSpaceFileSystem(0x65735546));
    for (const long other : {0xEF53L, 0x01021994L, 0x9123683EL})
        EXPECT_FALSE(TrustedFolder::isUserSpaceFileSystem(other)) << other;
}
