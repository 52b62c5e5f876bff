// The service's object in this process: a front end's connections on the test session bus, a
// stand-in helper on the test system bus and the local HTTPS server as the update service.
#include "CallbackRecorder.h"
#include "FakeMac.h"
#include "LocalHttpsServer.h"
#include "RuleFileWriter.h"
#include "TestBuses.h"
#include "base/Logger.h"
#include "base/MainBundle.h"
#include "connections/GardwellAgent.h"
#include "connections/GardwellProtocolAdaptor.h"
#include "connections/ProgressUpdateAdaptor.h"
#include "connections/ServiceProtocolAdaptor.h"
#include "connections/XPCProtocols.h"
#include "engine/AdwareDetectionItem.h"
#include "engine/AdwareFileRemovalAction.h"
#include "engine/AdwareLoginRemovalAction.h"
#include "engine/AdwareScanner.h"
#include "engine/ScanState.h"
#include "platform/BusConnection.h"
#include "platform/PrivateTemporaryFolders.h"
#include "xpcservice/ZelkServiceDelegate.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSemaphore>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {
// The delegate registers this name on the test session bus, and each FrontEnd connects to it.
const QString serviceName = QStringLiteral("com.tessaly.Test.ServiceDelegate");

// The helper's side of the moves: records each request and answers success.
class RecordingGardwell : public ZelkGardwellProtocol
{
public:
    // The arguments of one quarantine request, kept so a test can check what a removal sent.
    struct Move
    {
        QStringList files;
        QString folder;
        QList<QVariantMap> loginItems;
    };
    QList<Move> moves() const
    {
        QMutexLocker lock(&m_lock);
        return m_moves;
    }

    void connectWithEndpointReply(const BusDelayedReply &, EndpointReply reply) override
    {
        // Answers at once, so connecting to the helper never waits.
        reply();
    }
    void scanFiles(const BusDelayedReply &, const std::shared_ptr<AppNotifier> &, const QString &,
                   const QString &, const QString &, ScanReply reply) override
    {
        // Every scan request succeeds with empty results.
        reply(true, {}, {});
    }
    void moveFilesToQuarantine(const BusDelayedReply &, const QStringList &files,
                               const QString &folder, const QList<QVariantMap> &loginItems,
                               const QByteArray &, MoveReply reply) override
    {
        {
            QMutexLocker lock(&m_lock);
            // The move is stored before the reply is sent, so once the delegate reports the
            // removal, the move can already be read.
            m_moves.append({files, folder, loginItems});
        }
        // A null BusError means success, with no error list.
        reply(BusError(), {});
    }
    void gardwellVersionWithReply(const BusDelayedReply &, VersionReply reply) override
    {
        reply(NullableText(QStringLiteral("1.3.1")));
    }

private:
    mutable QMutex m_lock;
    QList<Move> m_moves;
};

// A rule item whose removal waits until the test lets it go, so a removal can be held running.
class HeldAction : public AdwareRemovalAction
{
public:
    QSemaphore entered;
    QSemaphore release;
    // Blocks the thread the delegate removes on until the test releases it. Meanwhile entered
    // tells the test that the removal is under way.
    bool remove() override
    {
        entered.release();
        release.acquire();
        return true;
    }
};

// One connection of a front end to the service, with its callback object.
struct FrontEnd
{
    // The callback object is exported at the progress path with an adaptor over recorder, so the
    // service's calls land in recorder. It is parented to the connection and goes with it. The
    // recorder is declared before the connection, so it is built first and destroyed after the
    // connection.
    FrontEnd()
        : connection(BusConnection::Bus::Session, serviceName)
    {
        auto *exported = new QObject(&connection);
        new ProgressUpdateAdaptor(exported, &recorder);
        connection.exportObject(XPCProtocols::ProgressUpdatePath, exported);
    }
    bool send(const char *method, const QVariantList &arguments = {})
    {
        // Calls a method on the service's interface over this front end's own connection, so the
        // delegate sees this connection as the sender.
        return connection.send(XPCProtocols::ServicePath, XPCProtocols::ServiceInterface,
                               QLatin1String(method), arguments);
    }
    bool requestRules(const NullableText &token)
    {
        // The token is wrapped in a QVariant, so a null NullableText can be sent to test the
        // refusal of a missing token.
        return send("CheckForSignatureUpdates",
                    {QVariant::fromValue(token), QStringLiteral("vosk"), QStringLiteral("t")});
    }

    CallbackRecorder recorder;
    BusConnection connection;
};

// A manifest answer offering newer rules at the address.
QByteArray offering(const QString &address)
{
    // Builds
    // {"manifest":{"packages":[{"name":…,"available_packages":[{"semver":"9.9.9","file_hash":{"url":address}}]}]}}
    // and writes it as compact JSON.
    const QVariantMap offered {{"semver", "9.9.9"}, {"file_hash", QVariantMap {{"url", address}}}};
    const QVariantMap package {{"name", "vosk.database.web"},
                               {"available_packages", QVariantList {offered}}};
    return QJsonDocument::fromVariant(
               QVariantMap {{"manifest", QVariantMap {{"packages", QVariantList {package}}}}})
        .toJson(QJsonDocument::Compact);
}

// Builds one detection row with its removal action. The row is selected unless ticked is false.
AdwareDetectionItemPtr row(const QString &name, const AdwareRemovalActionPtr &action,
                           bool ticked = true)
{
    auto item = std::make_shared<AdwareDetectionItem>(name);
    item->setSelected(ticked);
    item->setAdwareRemovalAction(action);
    return item;
}

class ServiceDelegateTest : public BusTest
{
protected:
    void SetUp() override
    {
        // Skips before anything is registered, so TearDown has no delegate to wait for.
        if (!runningAsRoot())
            GTEST_SKIP() << "only root may own the helper's name";
        // Registers the bus types before the first message carrying them is sent.
        XPCProtocols::registerBusTypes();
        m_mac.setProductSetting(QStringLiteral("Network/UpdateServiceURL"), m_server.baseURL());
        m_mac.setProductSetting(QStringLiteral("Network/ExtraCAFile"), m_server.caFile());

        // A separate named connection to the test system bus plays the helper. The adaptor
        // forwards to m_helper, and the service name GardwellAgent::Label is registered so that
        // the delegate's helper calls reach it.
        m_helperBus = QDBusConnection::connectToBus(TestBuses::shared().systemAddress(),
                                                    QStringLiteral("recording-helper"));
        new GardwellProtocolAdaptor(&m_helperObject, m_helperBus, &m_helper);
        ASSERT_TRUE(m_helperBus.registerObject(XPCProtocols::GardwellPath, &m_helperObject,
                                               QDBusConnection::ExportAdaptors));
        ASSERT_TRUE(m_helperBus.registerService(GardwellAgent::Label));

        m_serviceBus = QDBusConnection::connectToBus(TestBuses::shared().sessionAddress(),
                                                     QStringLiteral("service-delegate"));
        // The delegate lives on its own session-bus connection. Its adaptor is exported at the
        // service path under serviceName, so FrontEnd calls reach it.
        m_delegate = std::make_unique<ZelkServiceDelegate>(m_serviceBus);
        new ServiceProtocolAdaptor(m_delegate.get(), m_serviceBus, m_delegate.get());
        ASSERT_TRUE(m_serviceBus.registerObject(XPCProtocols::ServicePath, m_delegate.get(),
                                                QDBusConnection::ExportAdaptors));
        ASSERT_TRUE(m_serviceBus.registerService(serviceName));
    }

    void TearDown() override
    {
        // Waits until no removal or update is still running, so nothing calls into a connection
        // after it is closed. The result of the wait is ignored.
        if (m_delegate)
            waitFor([&] { return !m_delegate->isBusy(); });
        m_serviceBus.unregisterService(serviceName);
        // Named connections from connectToBus stay open until disconnectFromBus, so each test
        // disconnects them by name and the next SetUp gets a fresh one.
        QDBusConnection::disconnectFromBus(m_serviceBus.name());
        m_helperBus.unregisterService(GardwellAgent::Label);
        QDBusConnection::disconnectFromBus(m_helperBus.name());
    }

    ZelkServiceProtocol::Caller callerOf(const FrontEnd &frontEnd) const
    {
        // Pairs the service bus with the front end's unique name, so a call made directly on the
        // delegate answers that connection as if it had sent the call.
        return {m_serviceBus, frontEnd.connection.uniqueName()};
    }

    static bool waitForCall(const CallbackRecorder &recorder, const QString &prefix)
    {
        return waitFor([&] {
            const QStringList calls = recorder.calls();
            // Matches by prefix, because the lines carry flags and counts that vary.
            return std::any_of(calls.begin(), calls.end(),
                               [&](const QString &call) { return call.startsWith(prefix); });
        });
    }

    // The bundled rule file the service falls back to.
    QString bundleRules()
    {
        // Writes a rule file with one entry, "Bundled", into the scratch folder and makes that
        // folder the resource folder. setResourceFolder is global, so the tests that call this
        // reset it with an empty folder at their end.
        const QString folder = m_mac.scratch() + "/bundle";
        RuleFileWriter::write(
            folder + "/signatures.ref",
            RuleFileWriter::document(
                "<adware name=\"Bundled\"><item type=\"path\">/x</item></adware>"));
        MainBundle::setResourceFolder(folder);
        return folder + "/signatures.ref";
    }

    FakeMac m_mac;
    LocalHttpsServer m_server;
    RecordingGardwell m_helper;
    QObject m_helperObject;
    // Constructed with an empty name until SetUp connects it.
    QDBusConnection m_helperBus {QString()};
    QDBusConnection m_serviceBus {QString()};
    std::unique_ptr<ZelkServiceDelegate> m_delegate;
};
} // namespace

TEST_F(ServiceDelegateTest, RemovalReportsTickedRowsLogsEachDescriptionOnceAndTakesTheLists)
{
    // Two paths differ only in letter case, and a third belongs to an unticked row.
    const QString lower = m_mac.writeFile("/Users/alice/Library/dup", "x");
    const QString upper = m_mac.writeFile("/Users/alice/Library/DUP", "x");
    const QString other = m_mac.writeFile("/Users/alice/Library/other", "x");
    auto fileLower = std::make_shared<AdwareFileRemovalAction>("Fam", "/Users/alice/Library/dup",
                                                               QString(), QString());
    auto fileUpper = std::make_shared<AdwareFileRemovalAction>("Fam", "/Users/alice/Library/DUP",
                                                               QString(), QString());
    auto unticked = std::make_shared<AdwareFileRemovalAction>("Fam", "/Users/alice/Library/other",
                                                              QString(), QString());
    auto login = std::make_shared<AdwareLoginRemovalAction>("Fam", "Evil Login", "alice");
    // Puts the login entry into the scan state's list, so the login action reports that it exists.
    ScanState::instance().setLoginItems({LoginItemEntry::withNameAndUser("Evil Login", "alice")});
    ASSERT_TRUE(login->exists());
    // A plain action with no file or login item. Its row is ticked, but it gives the helper
    // nothing and adds no log line.
    auto base = std::make_shared<AdwareRemovalAction>("Fam");
    ASSERT_TRUE(fileLower->exists() && fileUpper->exists());

    FrontEnd frontEnd;
    // CheckService makes this connection the current one before the removal.
    ASSERT_TRUE(frontEnd.send("CheckService"));
    ASSERT_TRUE(waitForCall(frontEnd.recorder, "service ok"));
    // Six rows: a group header, then ticked lower, unticked other, ticked upper, ticked login and
    // ticked base.
    m_delegate->removeSelectedAdware(
        callerOf(frontEnd),
        {AdwareDetectionItem::groupItem("Fam"), row("lower row", fileLower),
         row("other row", unticked, false), row("upper row", fileUpper), row("login row", login),
         row("base row", base)});
    ASSERT_TRUE(waitForCall(frontEnd.recorder, "removal complete"));
    // Each ticked row reports (its index + 1) out of 6: lower at index 1 gives 2/6, upper 4/6,
    // login 5/6 and base 6/6 = 1. The header and the unticked row report nothing.
    EXPECT_EQ(frontEnd.recorder.removalFractions(),
              QList<double>({2.0 / 6, 4.0 / 6, 5.0 / 6, 1.0}));
    // The removal succeeded with no error, no restart, a count of 2 and no quarantine errors.
    EXPECT_EQ(frontEnd.recorder.calls().last(), "removal complete 1 - 0 2 0");

    ASSERT_EQ(m_helper.moves().size(), 1);
    const RecordingGardwell::Move first = m_helper.moves().first();
    // Both case variants go in one move, in row order, and the unticked path is left out.
    EXPECT_EQ(first.files, QStringList({lower, upper}));
    EXPECT_EQ(first.loginItems.size(), 1);
    EXPECT_FALSE(first.files.contains(other));

    QFile log(Logger::instance().logFilePath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    // Only one " Removing Item: " line appears although two file rows were removed, and it belongs
    // to the lower row. The base row is not logged at all.
    EXPECT_EQ(text.count(" Removing Item: "), 1) << text.toStdString();
    EXPECT_TRUE(text.contains(" Removing Item: lower row"));
    EXPECT_TRUE(text.contains(" Removing Login item named: Evil Login for user: alice"));
    EXPECT_FALSE(text.contains("base row"));

    // A second removal sends only what it collected itself.
    m_delegate->removeSelectedAdware(callerOf(frontEnd), {row("base row", base)});
    // The second move has empty lists, so the lists gathered by the first removal were handed over
    // and not kept.
    ASSERT_TRUE(waitFor([&] { return m_helper.moves().size() == 2; }));
    EXPECT_TRUE(m_helper.moves().at(1).files.isEmpty());
    EXPECT_TRUE(m_helper.moves().at(1).loginItems.isEmpty());
}

TEST_F(ServiceDelegateTest, ARefusedRequestIsAnsweredOnTheConnectionThatSentIt)
{
    auto held = std::make_shared<HeldAction>();
    FrontEnd first;
    ASSERT_TRUE(first.send("CheckService"));
    ASSERT_TRUE(waitForCall(first.recorder, "service ok"));
    m_delegate->removeSelectedAdware(callerOf(first), {row("held", held)});
    // Waits up to 30000 ms for the removal to reach the held action.
    ASSERT_TRUE(held->entered.tryAcquire(1, 30000));
    EXPECT_TRUE(m_delegate->isRemoving());

    // A newer connection is accepted; its removal is refused to it, not to the first.
    FrontEnd second;
    ASSERT_TRUE(second.send("CheckService"));
    ASSERT_TRUE(waitForCall(second.recorder, "service ok"));
    // The newer CheckService made second the current connection, even while first's removal runs.
    EXPECT_EQ(m_delegate->xpcConnection(), second.connection.uniqueName());
    m_delegate->removeSelectedAdware(callerOf(second), {row("held", held)});
    ASSERT_TRUE(waitForCall(second.recorder, "removal complete"));
    // The refusal reads: failure, an error, no restart, count 0, no errors. It reaches second
    // only.
    EXPECT_EQ(second.recorder.calls().last(), "removal complete 0 error 0 0 0");

    // The held removal ends on the connection it started with.
    held->release.release();
    ASSERT_TRUE(waitForCall(first.recorder, "removal complete"));
    // The held removal counted its one row and answered first, not the current connection.
    EXPECT_EQ(first.recorder.calls().last(), "removal complete 1 - 0 1 0");
    EXPECT_FALSE(m_delegate->isRemoving());

    // A rules request without a token, and one while a rules update runs.
    const QString manifest = QStringLiteral("/api/v1/updates/manifest.json");
    // The stalled manifest keeps the next update running until the route changes.
    m_server.setRoute(manifest, LocalHttpsServer::stalled());
    // A null token is refused at once with a failure answer.
    ASSERT_TRUE(first.requestRules(NullableText()));
    ASSERT_TRUE(waitForCall(first.recorder, "rules checked"));
    EXPECT_EQ(first.recorder.calls().last(), "rules checked 0");
    ASSERT_TRUE(first.requestRules(NullableText("token")));
    // Waits until the update has really started before second asks for rules.
    ASSERT_TRUE(waitFor([&] { return m_delegate->isUpdating(); }));
    ASSERT_TRUE(second.requestRules(NullableText("token")));
    ASSERT_TRUE(waitForCall(second.recorder, "rules checked"));
    // The second request is refused while the first update keeps running.
    EXPECT_EQ(second.recorder.calls().last(), "rules checked 0");
    EXPECT_TRUE(m_delegate->isUpdating());
    // The held update fails once the server answers; the failure goes to the newest connection
    // and nothing blocks any more.
    m_server.setRoute(manifest, LocalHttpsServer::json(500, "{}"));
    // Second gets "rules checked 0" twice: once for its own refusal and once for the held update's
    // failure, which goes to the newest connection.
    ASSERT_TRUE(waitFor([&] { return second.recorder.calls().count("rules checked 0") == 2; }));
    EXPECT_FALSE(m_delegate->isUpdating());
    EXPECT_EQ(first.recorder.calls().count("rules checked 0"), 1);

    // Requests whose archives are refused are answered too.
    FrontEnd third;
    // Bytes that are no archive. Each request is refused with its failure callback, removal first
    // and then scan.
    ASSERT_TRUE(third.send("RemoveSelectedAdware", {QByteArray("not an archive")}));
    ASSERT_TRUE(
        third.send("StartAdwareScan",
                   {QString("/r"), QString("/l"), QString("/t"), QByteArray("not an archive")}));
    ASSERT_TRUE(waitForCall(third.recorder, "scan complete"));
    // The third connection gets exactly these two lines, without having sent CheckService.
    EXPECT_EQ(third.recorder.calls(),
              QStringList({"removal complete 0 error 0 0 0", "scan complete 0 0"}));

    // The newest connection goes away: nothing is current until a new one arrives.
    third.connection.invalidate();
    // invalidate drops the connection, and the delegate notices that the name is gone.
    ASSERT_TRUE(waitFor([&] { return m_delegate->xpcConnection().isEmpty(); }));
}

TEST_F(ServiceDelegateTest, RulesUpdateOutcomes)
{
    const QString bundled = bundleRules();
    const QString installed = AdwareScanner::defaultSignatureFilePath();
    FrontEnd frontEnd;

    // The server's download is no rule file and no rules are in place: the bundled rules are
    // installed, and the update still failed.
    QFile::remove(installed);
    ASSERT_TRUE(frontEnd.requestRules(NullableText("token")));
    ASSERT_TRUE(waitForCall(frontEnd.recorder, "rules checked"));
    // folded makes the check independent of how many download progress lines came.
    EXPECT_EQ(frontEnd.recorder.folded(), QStringList({"download progress", "rules checked 0"}));
    // The installed rules now read the same as the bundled ones.
    EXPECT_EQ(RuleFileWriter::read(installed), RuleFileWriter::read(bundled));
    // The download is gone from the private temporary folder.
    const QString temporary = QFileInfo(ZelkServiceDelegate::downloadFilePath("x.ref")).path();
    // downloadFilePath is used here only for its folder, which must hold no files after the
    // update.
    EXPECT_TRUE(QDir(temporary).entryList(QDir::Files).isEmpty());

    // Current rules: nothing is downloaded.
    frontEnd.recorder.clear();
    m_server.setRoute("/api/v1/updates/manifest.json",
                      LocalHttpsServer::json(226, R"({"status":"current"})"));
    ASSERT_TRUE(frontEnd.requestRules(NullableText("token")));
    ASSERT_TRUE(waitForCall(frontEnd.recorder, "rules checked"));
    EXPECT_EQ(frontEnd.recorder.calls(), QStringList({"rules checked 0"}));
    // The single request to the download path is the one from the first part, so the current
    // status caused no download.
    EXPECT_EQ(m_server.requests("/downloads/signatures.ref").size(), 1);

    // A cancel while the download runs is acknowledged; the download still ends and answers.
    frontEnd.recorder.clear();
    m_server.setRoute(
        "/api/v1/updates/manifest.json",
        LocalHttpsServer::json(200, offering(m_server.baseURL() + "/downloads/signatures.ref")));
    // A byte every 0.1 s keeps the download running long enough to cancel it.
    m_server.setRoute("/downloads/signatures.ref", LocalHttpsServer::trickled("slow rules", 0.1));
    ASSERT_TRUE(frontEnd.requestRules(NullableText("token")));
    ASSERT_TRUE(waitFor([&] { return m_delegate->isUpdating(); }));
    ASSERT_TRUE(frontEnd.send("CancelSignatureUpdates"));
    ASSERT_TRUE(waitForCall(frontEnd.recorder, "rules checked"));
    EXPECT_TRUE(m_delegate->cancelUpdating());
    const QStringList calls = frontEnd.recorder.calls();
    // The acknowledgement comes before any download progress, and the failure answer comes last.
    EXPECT_EQ(calls.first(), "download cancelled");
    EXPECT_EQ(calls.last(), "rules checked 0");
    // Resets the global resource folder that bundleRules set.
    MainBundle::setResourceFolder(QString());
}

TEST_F(ServiceDelegateTest, ARulesDownloadThatIsNotWholeOrNotValidFailsAndKeepsTheCurrentRules)
{
    bundleRules();
    const QString installed = AdwareScanner::defaultSignatureFilePath();
    const QString current = RuleFileWriter::document(
        "<adware name=\"Current\"><item type=\"path\">/c</item></adware>");
    const QByteArray newer = RuleFileWriter::encode(
        RuleFileWriter::document("<adware name=\"Newer\"><item type=\"path\">/n</item></adware>"));
    m_server.setRoute(
        "/api/v1/updates/manifest.json",
        LocalHttpsServer::json(200, offering(m_server.baseURL() + "/downloads/signatures.ref")));
    // Every truncated answer and every answer that cannot be proven whole for the encoded newer
    // rules, plus one whole answer that is no rule file.
    QList<LocalHttpsServer::NamedRoute> cases
        = LocalHttpsServer::incompleteAnswers(newer) + LocalHttpsServer::unprovenAnswers(newer);
    cases.append({"whole but no rule file", {200, "not rules", "application/octet-stream"}});
    FrontEnd frontEnd;
    const QString temporary = QFileInfo(ZelkServiceDelegate::downloadFilePath("x.ref")).path();
    for (const auto &c : cases) {
        // Each pass starts from the same installed rules, so any change shows up as a byte
        // difference.
        RuleFileWriter::write(installed, current);
        const QByteArray before = RuleFileWriter::bytes(installed);
        m_server.setRoute("/downloads/signatures.ref", c.route);
        frontEnd.recorder.clear();
        ASSERT_TRUE(frontEnd.requestRules(NullableText("token")));
        ASSERT_TRUE(waitForCall(frontEnd.recorder, "rules checked")) << c.name;
        EXPECT_EQ(frontEnd.recorder.calls().last(), "rules checked 0") << c.name;
        // The rules stay byte for byte as they were, and no download is left in the temporary
        // folder.
        EXPECT_EQ(RuleFileWriter::bytes(installed), before) << c.name;
        EXPECT_TRUE(QDir(temporary).entryList(QDir::Files).isEmpty()) << c.name;
    }
    MainBundle::setResourceFolder(QString());
}

TEST_F(ServiceDelegateTest, ARulesCheckRedirectedToAnotherServerSendsItNoToken)
{
    LocalHttpsServer other;
    // Both CAs are trusted, so TLS is never why the redirect fails.
    m_mac.setProductSetting(
        QStringLiteral("Network/ExtraCAFile"),
        LocalHttpsServer::caBundle(m_mac.scratch() + "/cas.pem", {&m_server, &other}));
    const QString manifest = QStringLiteral("/api/v1/updates/manifest.json");
    FrontEnd frontEnd;
    // The targets are another HTTPS origin, then plain http on that origin's port.
    for (const QString &target :
         {other.baseURL() + manifest,
          QStringLiteral("http://127.0.0.1:%1%2").arg(other.port()).arg(manifest)}) {
        m_server.setRoute(manifest, LocalHttpsServer::redirectTo(target));
        frontEnd.recorder.clear();
        ASSERT_TRUE(frontEnd.requestRules(NullableText("inst-secret")));
        ASSERT_TRUE(waitForCall(frontEnd.recorder, "rules checked"));
        EXPECT_EQ(frontEnd.recorder.calls().last(), "rules checked 0") << target.toStdString();
    }
    // Other saw no token, no request and no failed handshake, so nothing reached its port in the
    // clear either.
    EXPECT_FALSE(other.sawCredentials("inst-secret"));
    EXPECT_TRUE(other.requests().isEmpty());
    EXPECT_EQ(other.tlsFailures(), 0);
}

// A service killed mid-download leaves its private folder, with a lock file nobody holds any
// more; the next rules update removes it, and not the folder of a process still running.
TEST_F(ServiceDelegateTest, ARulesUpdateRemovesTheFolderAKilledServiceLeft)
{
    QTemporaryDir temporary;
    // TMPDIR points at a throw-away folder during the update and is set back once the answer has
    // come.
    const QByteArray savedTemporary = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temporary.path()));
    const QString left = temporary.filePath("tessaly-Xq81zT");
    const QString live = temporary.filePath("tessaly-live01");
    for (const QString &folder : {left, live}) {
        // Owner-only folders, each holding a rule file.
        ASSERT_TRUE(QDir().mkdir(
            folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        RuleFileWriter::write(folder + "/757000000000.ref", RuleFileWriter::document(""));
    }
    // The left folder gets a lock file that no process holds, while this process holds the live
    // one.
    QFile lock(left + "/.owner.lock");
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.close();
    ASSERT_TRUE(PrivateTemporaryFolders::hold(live));

    // Answers with the current status, so no download happens and only the cleanup is tested.
    m_server.setRoute("/api/v1/updates/manifest.json",
                      LocalHttpsServer::json(226, R"({"status":"current"})"));
    FrontEnd frontEnd;
    ASSERT_TRUE(frontEnd.requestRules(NullableText("token")));
    ASSERT_TRUE(waitForCall(frontEnd.recorder, "rules checked"));
    qputenv("TMPDIR", savedTemporary);
    // The left folder is removed, and the live folder's file is kept.
    EXPECT_FALSE(QFileInfo::exists(left));
    EXPECT_TRUE(QFileInfo::exists(live + "/757000000000.ref"));
}

TEST_F(ServiceDelegateTest, ACutDownloadWithNoRulesInPlaceInstallsTheBundledOnesAndStillFails)
{
    const QString bundled = bundleRules();
    const QString installed = AdwareScanner::defaultSignatureFilePath();
    const QByteArray newer = RuleFileWriter::encode(
        RuleFileWriter::document("<adware name=\"Newer\"><item type=\"path\">/n</item></adware>"));
    m_server.setRoute(
        "/api/v1/updates/manifest.json",
        LocalHttpsServer::json(200, offering(m_server.baseURL() + "/downloads/signatures.ref")));
    // The first of the answers that cannot be proven whole.
    m_server.setRoute("/downloads/signatures.ref",
                      LocalHttpsServer::unprovenAnswers(newer).first().route);
    // With no installed rules, the failed update must fall back to the bundled file.
    QFile::remove(installed);
    FrontEnd frontEnd;
    ASSERT_TRUE(frontEnd.requestRules(NullableText("token")));
    ASSERT_TRUE(waitForCall(frontEnd.recorder, "rules checked"));
    EXPECT_EQ(frontEnd.recorder.calls().last(), "rules checked 0");
    // The bundled bytes are installed even though the update reports failure.
    EXPECT_EQ(RuleFileWriter::bytes(installed), RuleFileWriter::bytes(bundled));
    MainBundle::setResourceFolder(QString());
}

TEST(ServiceDownloadFile, IsAPrivateTemporaryFileWithARuleFileExtension)
{
    const struct
    {
        const char *suggested;
        const char *extension;
    } cases[]
        = {{"signatures.ref", "ref"}, {"signatures.xml", "xml"}, {"rules.sh", "ref"}, {"", "ref"},
           {"RULES.XML", "ref"},      {"../../x.xml", "xml"}};
    for (const auto &test : cases) {
        const QString path = ZelkServiceDelegate::downloadFilePath(test.suggested);
        const QFileInfo info(path);
        EXPECT_EQ(info.suffix(), test.extension) << test.suggested;
        struct stat folder
        {
        };
        // The download's folder must have mode 0700 and belong to the current user.
        ASSERT_EQ(::stat(QFile::encodeName(info.path()).constData(), &folder), 0);
        EXPECT_EQ(folder.st_mode & 0777, 0700u);
        EXPECT_EQ(folder.st_uid, ::getuid());
        EXPECT_FALSE(info.fileName().contains(".."));
    }
}
