/*
 * Runs the built kavo program end to end against a FakeMac machine and a LocalHttpsServer, then
 * checks its console text, exit codes, installed rule file, saved settings.dat and the requests
 * the server recorded. Each test gets a fresh fixture: a fake machine whose product settings point
 * the update service at the local server, a temporary working folder and the server itself. Tests
 * first set server routes and product settings, then call kavo, then inspect server->requests and
 * the files left behind. Rule files are written and read through RuleFileWriter, and settings.dat
 * is decoded through EncipheredStore and KeyedUnarchiver.
 */
#include "FakeMac.h"
#include "KavoTestSupport.h"
#include "LocalHttpsServer.h"
#include "RuleFileWriter.h"
#include "cmdline/EncipheredStore.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/PrivateTemporaryFolders.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace {
// Stored under Tokens/Installation by useToken; tests look for it in the manifest request body and
// in settings.dat, and check that it stays out of console output and never reaches a second
// server.
const char *const installationToken = "inst-7f3c9a1e";
// Builds the smallest rule document these tests use: one adware family, a fixed modified date and
// the caller's version, so rulesXml("1.2.4") carries version="1.2.4", which telemetry later
// reports as rules:v1.2.4.2026.11.30.
QString rulesXml(const QString &version = QStringLiteral("1.2.3"))
{
    return QStringLiteral("<zelkmsigs version=\"%1\" modified=\"2026-11-30\">"
                          "<adware name=\"Family\"/></zelkmsigs>")
        .arg(version);
}

// Runs the built kavo as a user would: in its own working directory, against a fake machine
// whose product settings point the update and telemetry services at a local HTTPS server.
class KavoTest : public ::testing::Test
{
protected:
    // The server is made first because its address and CA file feed the settings below. A test
    // that resets the server later leaves these settings naming a port nothing answers on.
    void SetUp() override
    {
        server = std::make_unique<LocalHttpsServer>();
        mac.setProductSetting("Network/UpdateServiceURL", server->baseURL());
        mac.setProductSetting("Network/ExtraCAFile", server->caFile());
        mac.setProductSetting("Network/ProbeHost", "127.0.0.1");
        mac.setProductSetting("Network/RequestTimeout", 30);
    }

    // Every run starts in the test's own working folder, which is where settings.dat is written,
    // and is bounded by 120000.
    KavoOutput kavo(const QStringList &arguments) const
    {
        return runKavo(work.path(), arguments, 120000);
    }

    void useToken() const { mac.setProductSetting("Tokens/Installation", installationToken); }
    void useTelemetry(const QString &baseURL) const
    {
        mac.setProductSetting("Network/TelemetryServiceURL", baseURL);
    }
    // Sets only the download route; whatever version is given is served as an encoded rule file
    // with a binary content type.
    void offerRules(const QString &version = QStringLiteral("1.2.3")) const
    {
        server->setRoute(
            "/downloads/signatures.ref",
            {200, RuleFileWriter::encode(rulesXml(version)), "application/octet-stream"});
    }
    // Both paths lie in the fake machine's scratch XDG data folder, which is the data folder kavo
    // uses in these runs.
    QString installedRules() const { return mac.scratch() + "/xdg/data/Tessaly/signatures.ref"; }
    QString telemetryCache() const { return mac.scratch() + "/xdg/data/Tessaly/Cache2.dat"; }
    // Decodes settings.dat from the working folder. When there is no archive, for example because
    // the file is missing, the result is an empty map, so a key asked of it reads as an invalid
    // QVariant. Only the four listed classes may be unarchived.
    QVariantMap settingsFile() const
    {
        const EncipheredStore::ReadResult read
            = EncipheredStore::read(work.filePath("settings.dat"));
        return read.archive ? KeyedUnarchiver::unarchivedObject(
                                  *read.archive, {"NSDictionary", "NSString", "NSDate", "NSNumber"})
                                  .toMap()
                            : QVariantMap();
    }
    // Wraps one command's usage lines the way a failing or help run ends its standard output.
    static QString usageOf(const QString &usage) { return "Usage:\n" + usage + "\n"; }

    // Each test gets its own fake machine and working folder, so settings and rules never carry
    // over between tests.
    FakeMac mac;
    QTemporaryDir work;
    // Held by pointer so a test can destroy the server and leave the update service unreachable.
    std::unique_ptr<LocalHttpsServer> server;
};

// kavo runs on pipes here: plain lines, no colour escapes.
const QString header = QStringLiteral("Tessaly Anti-Malware 1.3.1.628\n");
// Usage line of the update command alone, matched at the end of its failure output.
const QString updateUsage = QStringLiteral("  update\n");
const QString versionUsage = QStringLiteral("  version\n");
} // namespace

// All three argument lists lack a known command word, so each prints the general help and exits 0,
// with nothing on standard error.
TEST_F(KavoTest, WithoutACommandWordShowsTheCommandsInHelpOrder)
{
    for (const QStringList &arguments :
         {QStringList {}, QStringList {"--version"}, QStringList {"-s", "scan"}}) {
        const KavoOutput run = kavo(arguments);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_TRUE(run.out.startsWith(header)) << run.out.toStdString();
        EXPECT_TRUE(run.out.contains("Usage: kavo <command> [<options>+]\n\n"
                                     "Available commands and options are:\n\n"));
        // indexOf gives -1 when a text is missing. Since update must be above 0 and each later
        // position must exceed the one before, every heading must be present, and in this order.
        const qsizetype update = run.out.indexOf("# Updates the database");
        const qsizetype version = run.out.indexOf("# Shows version information");
        const qsizetype snapshot = run.out.indexOf("# Copies current system report");
        const qsizetype scan = run.out.indexOf("# Scans for threats");
        const qsizetype quarantine = run.out.indexOf("# Manages quarantine path");
        EXPECT_TRUE(update > 0 && update < version && version < snapshot && snapshot < scan
                    && scan < quarantine)
            << run.out.toStdString();
        // Options that don't fit on the scan line continue on tab-indented lines.
        EXPECT_TRUE(run.out.contains("  scan [-ignorepu]\n\t[-ignorebe]\n"));
        // Help does not run the version command, even for --version.
        EXPECT_FALSE(run.out.contains("Program version:"));
        EXPECT_EQ(run.err, "");
    }
}

TEST_F(KavoTest, UnknownCommandWordsAreErrors)
{
    for (const QString &word : {QStringLiteral("Scan"), QStringLiteral("frobnicate")}) {
        const KavoOutput run = kavo({word});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out,
                  header
                      + "Copyright (C) Tessaly. All rights reserved.\n"
                        " \n \n");
        EXPECT_EQ(run.err, "Error: Invalid command: " + word + "\n");
    }
}

TEST_F(KavoTest, VersionShowsProgramRulesAndMachine)
{
    // Without a rule file the bundled copy is installed.
    KavoOutput run = kavo({"version"});
    EXPECT_EQ(run.exitCode, 0);
    // The working folder has no rule file yet, so version first installs the bundled rules and
    // reports their version 1.0.100. Later tests rely on that same bundled version.
    EXPECT_TRUE(run.out.contains(" \nProgram version:\t1.3.1.628\nRules version:\t1.0.100\n"
                                 "Machine ID:\t\t"))
        << run.out.toStdString();

    // A rule file written at the installed path is what the next run reports.
    RuleFileWriter::write(installedRules(), rulesXml());
    run = kavo({"version"});
    EXPECT_TRUE(run.out.contains("Rules version:\t1.2.3\n")) << run.out.toStdString();

    // An unknown option exits 2 and prints the version usage once, at the end of standard output.
    run = kavo({"version", "-x"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, "Error: Version: invalid parameter.\n");
    EXPECT_EQ(run.out.count("Usage:"), 1);
    EXPECT_TRUE(run.out.endsWith(usageOf(versionUsage)));

    // -? asks for help: usage only, and no error line.
    run = kavo({"version", "-?"});
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out.endsWith(usageOf(versionUsage)));
}

// A bare word after update is accepted, unlike an option such as -x.
TEST_F(KavoTest, UpdateInstallsNewRulesStampsThemAndReportsIt)
{
    useToken();
    offerRules();
    const KavoOutput run = kavo({"update", "plainword"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("\nUpdating rules...\n\nRule update succeeded.\n"
                                 "  Rules version: 1.2.3\n\n"))
        << run.out.toStdString();
    EXPECT_EQ(RuleFileWriter::read(installedRules()), rulesXml());

    const QVariantMap settings = settingsFile();
    // The stamp must lie more than 47 hours after the test's clock, read after kavo ended. This
    // fits a stamp set dbTTL (48) hours ahead with an hour of slack.
    EXPECT_EQ(settings.value("dbTTL").toLongLong(), 48);
    const QDateTime stamp = settings.value("signatureTimestamp").toDateTime();
    EXPECT_GT(stamp, QDateTime::currentDateTimeUtc().addSecs(47 * 3600));
    EXPECT_EQ(settings.value("installationToken"), installationToken);

    // Exactly one manifest request. Its JSON body names the installation token and the product.
    const QList<QVariantMap> manifests = server->requests("/api/v1/updates/manifest.json");
    ASSERT_EQ(manifests.size(), 1);
    const QVariantMap body = QJsonDocument::fromJson(manifests.first().value("body").toByteArray())
                                 .toVariant()
                                 .toMap();
    EXPECT_EQ(body.value("installation_token"), installationToken);
    EXPECT_EQ(body.value("product"), "vosk");
    // The Authorization header carries this fixed value and not the installation token.
    EXPECT_EQ(manifests.first().value("headers").toMap().value("Authorization"),
              "Token token=Qe7tLzrN2ksXvaBc9HyU");
    // Tokens never reach the console or the log.
    EXPECT_FALSE((run.out + run.err).contains(installationToken));
}

TEST_F(KavoTest, UpdateWhenRulesAreCurrentStillRenewsTheStamp)
{
    useToken();
    // The manifest answers 226 with an empty object, which kavo reports as rules being current.
    // The bundled 1.0.100 stays installed and no download is requested, yet a stamp is still
    // saved.
    server->setRoute("/api/v1/updates/manifest.json", LocalHttpsServer::json(226, "{}"));
    const KavoOutput run = kavo({"update"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.contains("\nRules are up to date.\n  Rules version: 1.0.100\n"))
        << run.out.toStdString();
    EXPECT_FALSE(run.out.contains("Rule update succeeded."));
    EXPECT_TRUE(settingsFile().value("signatureTimestamp").toDateTime().isValid());
    EXPECT_TRUE(server->requests("/downloads/signatures.ref").isEmpty());
}

// An update names no disk: it stores no quarantine folder (the default follows the disk each
// later command names) and makes nothing on the machine, only its rules and settings.dat.
TEST_F(KavoTest, UpdateStoresNoQuarantineFolderAndLeavesTheMachineAlone)
{
    useToken();
    server->setRoute("/api/v1/updates/manifest.json", LocalHttpsServer::json(226, "{}"));
    // Lists every entry under the fake machine's root, sorted so that the comparison ignores the
    // order of the directory walk.
    const auto machineEntries = [this] {
        QStringList entries;
        QDirIterator walk(mac.root(),
                          QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                          QDirIterator::Subdirectories);
        while (walk.hasNext())
            entries.append(walk.next());
        entries.sort();
        return entries;
    };
    const QStringList before = machineEntries();
    // The second update reads the settings the first one wrote, and saves them again.
    for (int update = 0; update < 2; ++update) {
        const KavoOutput run = kavo({"update"});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    }
    EXPECT_TRUE(settingsFile().value("signatureTimestamp").toDateTime().isValid());
    // No quarantine folder is saved, even after the second run reloads and rewrites the settings.
    EXPECT_FALSE(settingsFile().contains("quarantineFolderPath"));
    EXPECT_EQ(machineEntries(), before);
}

TEST_F(KavoTest, UpdateFailuresPrintTheirLineAndTheUsage)
{
    // No token: only the usage follows.
    KavoOutput run = kavo({"update"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.out.endsWith("\nUpdating rules...\n" + usageOf(updateUsage)))
        << run.out.toStdString();
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(server->requests("/api/v1/updates/manifest.json").isEmpty());

    useToken();
    // A 503 from the manifest is reported as a connection error. A failed update writes no
    // settings.dat.
    server->setRoute("/api/v1/updates/manifest.json",
                     LocalHttpsServer::json(503, R"({"status":"maintenance"})"));
    run = kavo({"update"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, "Error: Unable to connect to update server. Try again later.\n");
    EXPECT_TRUE(run.out.endsWith(usageOf(updateUsage)));
    EXPECT_FALSE(QFile::exists(work.filePath("settings.dat")));

    // A download that is not a rule file installs nothing.
    server->setRoute("/api/v1/updates/manifest.json",
                     LocalHttpsServer::json(200,
                                            R"({"manifest":{"packages":[{"available_packages":[)"
                                            R"({"semver":"9.9.9","file_hash":{"url":")"
                                                + server->baseURL().toUtf8()
                                                + R"(/downloads/signatures.ref"}}]}]}})"));
    run = kavo({"update"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(RuleFileWriter::read(installedRules()).contains("version=\"1.0.100\""));

    // An option word is refused by name, while -help exits 0 without trying an update.
    run = kavo({"update", "-x"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, "Error: Invalid parameter: -x\n");
    EXPECT_TRUE(run.out.endsWith(usageOf(updateUsage)));

    run = kavo({"update", "-help"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_FALSE(run.out.contains("Updating rules..."));
}

TEST_F(KavoTest, UpdateWhoseDownloadIsNotWholeOrNotValidFailsAndKeepsTheCurrentRules)
{
    useToken();
    offerRules();
    // A first good update installs 1.2.3. Each later bad answer for 1.2.4 must then fail with exit
    // 2 and leave the file's bytes unchanged, which would catch a partial overwrite that still
    // decodes.
    ASSERT_EQ(kavo({"update"}).exitCode, 0);
    const QByteArray before = RuleFileWriter::bytes(installedRules());
    const QByteArray newer = RuleFileWriter::encode(rulesXml("1.2.4"));
    QList<LocalHttpsServer::NamedRoute> cases
        = LocalHttpsServer::incompleteAnswers(newer) + LocalHttpsServer::unprovenAnswers(newer);
    // Added to the server's truncated and unproven answers: a complete download that is not a rule
    // file.
    cases.append({"whole but no rule file", {200, "not rules", "application/octet-stream"}});
    for (const auto &c : cases) {
        server->setRoute("/downloads/signatures.ref", c.route);
        const KavoOutput run = kavo({"update"});
        EXPECT_EQ(run.exitCode, 2) << c.name;
        EXPECT_FALSE(run.out.contains("Rule update succeeded.")) << c.name;
        EXPECT_TRUE(run.err.contains("the installed rules are kept")) << c.name;
        EXPECT_EQ(RuleFileWriter::bytes(installedRules()), before) << c.name;
    }
}

TEST_F(KavoTest, UpdateRedirectedToAnotherServerSendsItNoToken)
{
    useToken();
    offerRules();
    LocalHttpsServer other;
    // The CA bundle trusts both servers. Any connection to the other server would therefore show
    // up as a request, or as a TLS failure if it were sent in the clear.
    mac.setProductSetting(
        "Network/ExtraCAFile",
        LocalHttpsServer::caBundle(mac.scratch() + "/cas.pem", {server.get(), &other}));
    const QString manifest = QStringLiteral("/api/v1/updates/manifest.json");
    for (const QString &target :
         {other.baseURL() + manifest,
          QStringLiteral("http://127.0.0.1:%1%2").arg(other.port()).arg(manifest)}) {
        server->setRoute(manifest, LocalHttpsServer::redirectTo(target));
        const KavoOutput run = kavo({"update"});
        EXPECT_EQ(run.exitCode, 2) << target.toStdString();
        EXPECT_EQ(run.err, "Error: Unable to connect to update server. Try again later.\n");
    }
    // Neither redirect of the credentialed manifest request is followed at all: the other server
    // sees no request, no token and no failed handshake.
    EXPECT_FALSE(other.sawCredentials(installationToken));
    EXPECT_TRUE(other.requests().isEmpty());
    EXPECT_EQ(other.tlsFailures(), 0);
}

// The rule file is a GET without credentials: a download service may hand it to another HTTPS
// server, never to plain HTTP.
TEST_F(KavoTest, ARuleDownloadFollowsARedirectToAnotherHttpsServerOnly)
{
    useToken();
    offerRules("1.2.4");
    LocalHttpsServer other;
    mac.setProductSetting(
        "Network/ExtraCAFile",
        LocalHttpsServer::caBundle(mac.scratch() + "/cas.pem", {server.get(), &other}));
    other.setRoute("/cdn/signatures.ref",
                   {200, RuleFileWriter::encode(rulesXml("1.2.4")), "application/octet-stream"});
    const QString download = QStringLiteral("/downloads/signatures.ref");
    server->setRoute(
        download,
        LocalHttpsServer::redirectTo(
            QStringLiteral("http://127.0.0.1:%1/cdn/signatures.ref").arg(other.port())));
    // First the download is redirected to plain HTTP: the update fails and the installed rules are
    // not 1.2.4.
    KavoOutput run = kavo({"update"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(RuleFileWriter::bytes(installedRules()), RuleFileWriter::encode(rulesXml("1.2.4")));

    // Then the redirect goes to the other server over HTTPS: it is followed once, without the
    // token, and 1.2.4 is installed.
    server->setRoute(download,
                     LocalHttpsServer::redirectTo(other.baseURL() + "/cdn/signatures.ref"));
    run = kavo({"update"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(RuleFileWriter::read(installedRules()), rulesXml("1.2.4"));
    EXPECT_EQ(other.requests("/cdn/signatures.ref").size(), 1);
    EXPECT_FALSE(other.sawCredentials(installationToken));
    EXPECT_EQ(other.tlsFailures(), 0) << "nothing went to it in the clear";
}

// A download service and its CDN may each redirect again: the chain is followed across servers
// up to ten redirects, each to https, and a chain that is not followed names its redirect.
TEST_F(KavoTest, ARuleDownloadFollowsAChainOfRedirectsWithinItsBound)
{
    useToken();
    offerRules();
    ASSERT_EQ(kavo({"update"}).exitCode, 0);
    LocalHttpsServer other;
    mac.setProductSetting(
        "Network/ExtraCAFile",
        LocalHttpsServer::caBundle(mac.scratch() + "/cas.pem", {server.get(), &other}));
    const QString download = QStringLiteral("/downloads/signatures.ref");
    // Each chain serves a new version (1.2.4, 1.2.5, 1.2.6 for 2, 5 and 10 hops), so every success
    // shows up as a changed rule file.
    int version = 4;
    for (const int hops : {2, 5, 10}) {
        const QString rules = rulesXml(QStringLiteral("1.2.%1").arg(version++));
        LocalHttpsServer::redirectChain(
            {server.get(), &other}, download, hops,
            {200, RuleFileWriter::encode(rules), "application/octet-stream"});
        const KavoOutput run = kavo({"update"});
        EXPECT_EQ(run.exitCode, 0) << hops << " redirects: " << run.err.toStdString();
        EXPECT_EQ(RuleFileWriter::read(installedRules()), rules) << hops << " redirects";
    }
    EXPECT_FALSE(other.sawCredentials(installationToken));

    const QByteArray before = RuleFileWriter::bytes(installedRules());
    const QByteArray newer = RuleFileWriter::encode(rulesXml("1.3.0"));
    // Eleven redirects exceed the bound. The chain alternates between the two servers, so the test
    // takes the eleventh redirect's sender to be the server that is not last.
    LocalHttpsServer *last = LocalHttpsServer::redirectChain(
        {server.get(), &other}, download, 11, {200, newer, "application/octet-stream"});
    KavoOutput run = kavo({"update"});
    EXPECT_EQ(run.exitCode, 2);
    const QString eleventh = (last == &other ? server->baseURL() : other.baseURL());
    EXPECT_TRUE(run.err.contains("the server " + eleventh + " redirected to " + last->baseURL()
                                 + "/hop11 after 10 redirects"))
        << run.err.toStdString();
    // The refused hop is never requested.
    EXPECT_TRUE(last->requests("/hop11").isEmpty());

    // The chain's last redirect points at plain HTTP. The error names the redirecting server and
    // the refused address, it is not reported as an HTTP status, and the installed rules stay as
    // they were.
    const QString plain = QStringLiteral("http://127.0.0.1:%1/hop3").arg(other.port());
    LocalHttpsServer::redirectChain({server.get(), &other}, download, 2,
                                    LocalHttpsServer::redirectTo(plain));
    run = kavo({"update"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains("The rule file could not be downloaded (the server "
                                 + server->baseURL() + " redirected to " + plain
                                 + ", which is not an https address"))
        << run.err.toStdString();
    EXPECT_FALSE(run.err.contains("HTTP status")) << run.err.toStdString();
    EXPECT_EQ(other.tlsFailures(), 0) << "nothing went to it in the clear";
    EXPECT_EQ(RuleFileWriter::bytes(installedRules()), before);
}

// The update service's requests carry the installation token: an address that is not https is
// refused before anything is sent.
TEST_F(KavoTest, AnUpdateServiceAddressThatIsNotHttpsIsRefused)
{
    useToken();
    offerRules();
    // Same server, but addressed over http. The update is refused before any byte is sent, so even
    // the bundled rules are not installed.
    mac.setProductSetting("Network/UpdateServiceURL",
                          QStringLiteral("http://127.0.0.1:%1").arg(server->port()));
    const KavoOutput run = kavo({"update"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains("Network/UpdateServiceURL")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("is not an https address")) << run.err.toStdString();
    EXPECT_TRUE(server->requests().isEmpty());
    EXPECT_EQ(server->tlsFailures(), 0) << "nothing was sent in the clear";
    EXPECT_FALSE(QFile::exists(installedRules()));
}

// A kavo killed mid-download leaves its private folder behind; the next update removes it, and
// neither a live process's folder nor anything else.
TEST_F(KavoTest, UpdateRemovesTheFolderAnEarlierKilledUpdateLeft)
{
    useToken();
    QTemporaryDir temporary;
    // TMPDIR points at a private folder so the leftover folders can be counted. It is restored
    // right after the second run.
    const QByteArray savedTemporary = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temporary.path()));
    server->setRoute("/downloads/signatures.ref",
                     LocalHttpsServer::trickled(RuleFileWriter::encode(rulesXml()), 0.5));
    QProcess killed;
    killed.setWorkingDirectory(work.path());
    // Started directly, not through kavo(), because kavo() waits for the process to finish.
    killed.start(QStringLiteral(TESSALY_KAVO), {"update"});
    // Polls every 50 ms for at most 1200 tries, about 60 seconds, until the server has seen the
    // download request. Only then is the process killed.
    for (int tries = 0; tries < 1200 && server->requests("/downloads/signatures.ref").isEmpty();
         ++tries)
        QThread::msleep(50);
    killed.kill();
    killed.waitForFinished();
    const QStringList left = QDir(temporary.path()).entryList({"tessaly-*"}, QDir::Dirs);
    ASSERT_EQ(left.size(), 1);

    const QString live = temporary.filePath("tessaly-live01");
    // A 0700 folder held through PrivateTemporaryFolders::hold stands for a live process's folder,
    // and "unrelated" matches no tessaly- name. Both must survive, while the killed run's folder
    // and the new run's own folder are gone.
    ASSERT_TRUE(QDir().mkdir(
        live, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    ASSERT_TRUE(PrivateTemporaryFolders::hold(live));
    ASSERT_TRUE(QDir().mkdir(temporary.filePath("unrelated")));
    offerRules();
    const KavoOutput run = kavo({"update"});
    qputenv("TMPDIR", savedTemporary);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(QDir(temporary.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList({"tessaly-live01", "unrelated"}));
}

TEST_F(KavoTest, UpdateWithTheServiceDownIsAConnectionError)
{
    useToken();
    // Destroying the server leaves nothing listening at the configured address.
    server.reset();
    const KavoOutput run = kavo({"update"});
    // The update did not take place: the command did not do what it was asked.
    EXPECT_EQ(run.exitCode, 2);
    // Exit 2, one error line followed by a blank line, and no settings.dat written.
    EXPECT_EQ(run.err,
              "Error: Failed to connect to server, please check the internet connection.\n\n");
    EXPECT_FALSE(QFile::exists(work.filePath("settings.dat")));
}

TEST_F(KavoTest, TelemetryWaitsForTheServiceThenSendsOldestFirst)
{
    useToken();
    offerRules();
    // A telemetry service that is not there: the event stays cached.
    useTelemetry("https://127.0.0.1:1");
    KavoOutput run = kavo({"update"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(QFile::exists(telemetryCache()));

    useTelemetry(server->baseURL());
    offerRules("1.2.4");
    run = kavo({"update"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QList<QVariantMap> records = server->requests("/v1/streams/client/record");
    // The second update sends the cached event first and then its own: records 0 and 1 name rules
    // 1.2.3 and 1.2.4, and the cache file is removed.
    ASSERT_EQ(records.size(), 2);
    for (const QVariantMap &record : records) {
        const QByteArray body = record.value("body").toByteArray();
        EXPECT_TRUE(body.startsWith("{\"header\":")) << body.constData();
        EXPECT_EQ(record.value("headers").toMap().value("Content-Type"), "application/json");
    }
    // Pulls client.components out of one recorded JSON body.
    const auto components = [&](int index) {
        return QJsonDocument::fromJson(records.at(index).value("body").toByteArray())
            .toVariant()
            .toMap()
            .value("client")
            .toMap()
            .value("components")
            .toList();
    };
    EXPECT_EQ(components(0), (QVariantList {"rules:v1.2.3.2026.11.30"}));
    EXPECT_EQ(components(1), (QVariantList {"rules:v1.2.4.2026.11.30"}));
    EXPECT_FALSE(QFile::exists(telemetryCache()));

    // Any answer drops the event: it is never retried.
    server->setRoute("/v1/streams/client/record", LocalHttpsServer::json(500, "{}"));
    offerRules("1.2.5");
    kavo({"update"});
    // The 500 answer still counts as sent: one more record, and no cache is kept for a retry.
    EXPECT_EQ(server->requests("/v1/streams/client/record").size(), 3);
    EXPECT_FALSE(QFile::exists(telemetryCache()));
}

// With no telemetry URL set, nothing is cached and nothing is posted.
TEST_F(KavoTest, WithoutATelemetryAddressNothingIsRecorded)
{
    useToken();
    offerRules();
    const KavoOutput run = kavo({"update"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_FALSE(QFile::exists(telemetryCache()));
    EXPECT_TRUE(server->requests("/v1/streams/client/record").isEmpty());
}

TEST_F(KavoTest, SettingsFilesOthersCanWriteAreRefusedForRoot)
{
    // Only root's runs refuse a settings.dat that others can write.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    QFile planted(work.filePath("settings.dat"));
    ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    planted.write("x");
    planted.close();
    // A one-byte file that others can read and write.
    planted.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                           | QFileDevice::WriteOther | QFileDevice::ReadOther);
    const KavoOutput run = kavo({"version"});
    EXPECT_TRUE(run.err.contains(work.filePath("settings.dat")
                                 + " was not used: other users can write it."))
        << run.err.toStdString();
    // The warning appears once, and version still runs and prints.
    EXPECT_EQ(run.err.count("was not used"), 1);
    EXPECT_TRUE(run.out.contains("Program version:"));
}

// A product settings file kavo cannot read is named on one error line, however many of its keys
// are asked for, instead of being passed over until a missing token or key fails as something
// else; its keys then take their defaults and the command ends as failed.
TEST_F(KavoTest, AnUnreadableProductSettingsFileIsNamedOnOneErrorLine)
{
    // Folders every user may enter, so only the file itself stands in the way.
    QTemporaryDir base;
    // Owner rwx and others r-x, so the nobody user can reach files inside base.
    ASSERT_TRUE(QFile::setPermissions(base.path(),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                          | QFile::ReadOther | QFile::ExeOther));
    struct Case
    {
        QString config;
        bool plainUser;
        QString reason;
    };
    // A folder at the config path gives "it is not a regular file".
    QList<Case> cases {{base.path() + "/folder.conf", false, "it is not a regular file"}};
    ASSERT_TRUE(QDir().mkpath(cases.first().config));
    const QString secret = base.path() + "/tessaly.conf";
    // A 0600 copy of the fake machine's real config. Only root can add this case, because it must
    // run kavo as nobody.
    ASSERT_TRUE(QFile::copy(mac.configFile(), secret));
    ASSERT_TRUE(QFile::setPermissions(secret, QFile::ReadOwner | QFile::WriteOwner));
    // Root reads every file: the installed 0600 file is unreadable to a plain user.
    if (::geteuid() == 0)
        cases.append({secret, true, "Permission denied"});
    for (const Case &row : cases) {
        SCOPED_TRACE(row.config.toStdString());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TESSALY_CONFIG", row.config);
        // A command that asks no service: without the file's addresses an update would ask the
        // shipped ones.
        QStringList line {QStringLiteral(TESSALY_KAVO), "version"};
        if (row.plainUser) {
            // A data folder of nobody's own, so the log has nothing else to say.
            const QString data = base.path() + "/data";
            ASSERT_TRUE(QDir().mkpath(data));
            const passwd *nobody = ::getpwnam("nobody");
            ASSERT_NE(nobody, nullptr);
            ASSERT_EQ(::chown(QFile::encodeName(data).constData(), nobody->pw_uid, nobody->pw_gid),
                      0);
            for (const char *name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
                environment.insert(name, data);
            environment.insert("HOME", data);
            // The case is skipped when nobody cannot run the built kavo from base.
            if (!nobodyMayRun(line.first(), base.path(), environment))
                GTEST_SKIP() << "nobody cannot run " << qPrintable(line.first());
            line = asNobody(line.first(), line.mid(1));
        }
        const KavoOutput run
            = runBounded(base.path(), line.first(), line.mid(1), environment, 120000);
        // The whole of standard error is one line naming the file and its cause. The command still
        // prints its version but ends with exit 2.
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err,
                  "Error: The product settings file " + row.config + " cannot be read ("
                      + row.reason + "): the default settings are used.\n");
        EXPECT_TRUE(run.out.contains("Program version:")) << run.out.toStdString();
    }
}
