/*
 * Tests drive a ZelkGardwell helper through its scan and quarantine-move requests on the system
 * bus, using either a fake authorizer or a Polkit one, a fake machine tree, rule files written
 * under a fake user's folder and observers of the posted scan notifications. The fixture stores
 * each scan notification whose info names its own notifier's guid in m_posted. Its helpers start a
 * scan or a move and store the answer in an optional that tests poll with waitFor. Many tests
 * mount stalled FUSE or tmpfs file systems as a plain uid, and skip when that is impossible. Those
 * mounts are built after the helper, so they are destroyed first and calls blocked on them can
 * fail before the helper ends.
 */
#include "helper/ZelkGardwell.h"

#include "BusPeerProcess.h"
#include "ConsoleCapture.h"
#include "DeepMounts.h"
#include "FakeAuthorizer.h"
#include "FakeMac.h"
#include "FolderSwapper.h"
#include "ForgedNameMounts.h"
#include "LogCapture.h"
#include "PolkitMock.h"
#include "QtPrinters.h"
#include "RuleFileWriter.h"
#include "SmallTmpfs.h"
#include "StalledFuseMount.h"
#include "TestBuses.h"
#include "ViewWatch.h"
#include "base/AppNotifier.h"
#include "base/Logger.h"
#include "base/MainBundle.h"
#include "base/RollingFileSink.h"
#include "base/SystemLogger.h"
#include "base/ZelkNotification.h"
#include "connections/GardwellProtocolAdaptor.h"
#include "connections/ProtocolCoding.h"
#include "connections/XPCProtocols.h"
#include "connections/ZelkHelperCommon.h"
#include "engine/DetectedThreatsCoding.h"
#include "engine/DetectedThreatsPieces.h"
#include "helper/MoveThreads.h"
#include "helper/ScanWorker.h"
#include "helper/ScanWorkerProcess.h"
#include "platform/PolkitAuthorizer.h"
#include "platform/UserMounts.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingCall>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QUuid>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <plist/plist.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <vector>

namespace {
// Wraps the given adware family elements into a whole rule document, which RuleFileWriter::write
// then stores at the rule path.
QString rules(const QString &families)
{
    return RuleFileWriter::document(families);
}

// Builds one adware family with a single path item; name and path go through QString::arg
// unescaped, so callers pass plain text. For example, family("Evil", "/Users/alice/Library/Evil")
// gives <adware name="Evil"><item type="path">/Users/alice/Library/Evil</item></adware>.
QString family(const QString &name, const QString &path)
{
    return QStringLiteral("<adware name=\"%1\"><item type=\"path\">%2</item></adware>")
        .arg(name, path);
}

// A notifier's archive whose class names are the one given.
QByteArray archiveNamingClass(const QString &className)
{
    // A default notifier is encoded first, so the archive is well formed apart from the class
    // names rewritten below.
    AppNotifier notifier;
    const QByteArray archive = ProtocolCoding::encodeNotifier(&notifier);
    plist_t root = nullptr;
    // The binary plist is parsed into a tree so that entries of the $objects array can be edited
    // in place.
    plist_from_bin(archive.constData(), uint32_t(archive.size()), &root);
    const plist_t objects = plist_dict_get_item(root, "$objects");
    // Every object is visited; entries with no $classname key give a null item and are left as
    // they are.
    for (uint32_t i = 0; i < plist_array_get_size(objects); ++i) {
        const plist_t name = plist_dict_get_item(plist_array_get_item(objects, i), "$classname");
        if (name)
            plist_set_string_val(name, className.toUtf8().constData());
    }
    // plist_to_bin allocates the output, so it is copied into a QByteArray before std::free; the
    // tree is freed after serialising, never before.
    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    const QByteArray renamed(bytes, qsizetype(length));
    std::free(bytes);
    plist_free(root);
    return renamed;
}

// A plain user's uid, for a mount that user made.
constexpr uid_t plainUser = 65534;

// One request's answer as the tests see it: a reply fills success and groups, and a refusal leaves
// success false and groups empty and fills refusal with its reason.
struct ScanAnswer
{
    bool success = false;
    QList<AdwareDetectionGroupPtr> groups;
    // Stays empty on a reply, so a non-empty refusal shows that the refusal callback ran rather
    // than a failed scan.
    QString refusal;
};

// Shared state for every test: a fake machine, a notifier with a fresh guid, an authorizer that by
// default grants both rights, and the list of matching notifications in the order they arrived.
class ZelkGardwellTest : public BusTest
{
protected:
    // Runs before each test: it fixes where resources, workers, rules and logs are found, and it
    // registers the notification observers before any scan can post.
    void SetUp() override
    {
        // The resource folder points at a subfolder of scratch that is never created.
        MainBundle::setResourceFolder(m_mac.scratch() + "/no-bundle");
        // The helper's scans run in workers: this program serves no requests of its own.
        ScanWorkerProcess::setProgram(QStringLiteral(TESSALY_GARDWELL));
        // The rule file and the scan log both sit under the fake user's Application Support
        // folder, which several tests later cover with her mounts.
        m_rulePath = m_mac.path("/Users/alice/Library/Application Support/Tessaly/signatures.ref");
        m_logPath = QFileInfo(m_rulePath).path() + "/log.txt";
        // The Evil folder exists in every test, so any rule naming it reports one finding unless a
        // test removes it.
        m_mac.makeFolder("/Users/alice/Library/Evil");
        // A fresh uppercase guid per test lets matchesNotifier keep out notifications posted for
        // other notifiers, such as a second front end's scan.
        m_notifier->setGuid(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
        for (const QString &name : {ZelkNotification::ScanProgressNotification,
                                    ZelkNotification::ScanCompletedNotification,
                                    ZelkNotification::ScanCancelledNotification,
                                    ZelkNotification::ScanShowDetectedThreatNotification}) {
            // Only notifications whose info matches this fixture's guid are appended; the rest are
            // dropped, so postedCount and lastPosted see this notifier's scans only.
            ZelkNotification::registerNotification(
                &m_observer,
                [this](const QString &posted, const QVariantMap &info) {
                    if (ZelkNotification::matchesNotifier(info, m_notifier->guid()))
                        m_posted.append({posted, info});
                },
                name, NotificationSenders::anyone());
        }
        bus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
        // Both rights are granted by default; tests clear or narrow this list to check refusals,
        // and the authorizer records each right it is asked for in asked.
        m_authorizer->allowed
            = {ZelkHelperCommon::ScanFilesRight, ZelkHelperCommon::MoveFilesRight};
    }
    // Resets the resource folder and the logger's file opener, so the next test starts from the
    // defaults.
    void TearDown() override
    {
        MainBundle::setResourceFolder(QString());
        Logger::instance().setFileOpener({});
    }

    // Every call hands back the system bus connection that the helper, its adaptor and the calling
    // tests all share.
    static QDBusConnection bus() { return QDBusConnection::systemBus(); }
    // The helper answers calls off the bus, as the real one does.
    static bool exportOnTheBus(ZelkGardwell &helper)
    {
        // The adaptor's parent is the helper, so it is deleted along with it; registering with
        // ExportAdaptors publishes the adaptor's methods at GardwellPath, and the call returns
        // false if the path cannot be registered.
        new GardwellProtocolAdaptor(&helper, bus(), &helper);
        return bus().registerObject(XPCProtocols::GardwellPath, &helper,
                                    QDBusConnection::ExportAdaptors);
    }

    // A refusal answers success false with the refusal's reason.
    void startScan(ZelkGardwell &helper, std::optional<ScanAnswer> &answer,
                   const std::shared_ptr<AppNotifier> &notifier)
    {
        // The caller is the fixture's own unique bus name. The answer optional is captured by
        // reference, so it must outlive the request; the reply's third argument is ignored.
        helper.scanFiles(
            bus().baseService(), notifier, m_rulePath, m_logPath, m_mac.scratch() + "/Testlog.txt",
            [&answer](bool success, const QList<AdwareDetectionGroupPtr> &groups,
                      const QByteArray &) {
                answer = ScanAnswer {success, groups, {}};
            },
            [&answer](const QString &why) {
                answer = ScanAnswer {false, {}, why};
            });
    }

    // Uninstall lists naming these host paths, as the helper reads them.
    UninstallLists listing(const QStringList &paths) const
    {
        // Writes the paths one per line, with no trailing newline, to UninstallFiles.txt in a
        // scratch folder, overwriting any earlier list, and hands that folder to UninstallLists.
        const QString folder = m_mac.scratch() + "/uninstall-lists";
        QDir().mkpath(folder);
        QFile list(folder + "/UninstallFiles.txt");
        list.open(QIODevice::WriteOnly);
        list.write(paths.join('\n').toUtf8());
        list.close();
        return UninstallLists(QStringList {folder});
    }
    // A move request's answer: the paths not moved. Returns once the request is authorized, so
    // the uid may ask again.
    void startMove(ZelkGardwell &helper, const QString &path, const QString &folder,
                   std::optional<QStringList> &failures)
    {
        // A refusal is turned into a failure list naming the path, so callers of this helper
        // cannot tell a refused move from one that did not happen.
        helper.moveFilesToQuarantine(
            bus().baseService(), {path}, folder, {},
            [&failures](const QStringList &failed) { failures = failed; },
            [&failures, path](const QString &) { failures = QStringList {path}; });
        // One pass of the event loop lets the authorization answer be handled. Without it, a
        // second request from the same uid would arrive while the first check is still pending and
        // be refused at once, as the unanswered-check test shows.
        QCoreApplication::processEvents();
    }

    // Counts the stored notifications with this name; since only matching guids are stored, other
    // notifiers' scans never count.
    qsizetype postedCount(const QString &name) const
    {
        return std::count_if(m_posted.cbegin(), m_posted.cend(),
                             [&name](const auto &posted) { return posted.first == name; });
    }
    // Searches from the newest entry and returns an empty map when none has this name, so value()
    // on it gives an invalid QVariant.
    QVariantMap lastPosted(const QString &name) const
    {
        for (auto it = m_posted.crbegin(); it != m_posted.crend(); ++it) {
            if (it->first == name)
                return it->second;
        }
        return {};
    }

    // Fake machine tree: path() maps machine paths into it, and its files, folders and product
    // settings are what the helper reads.
    FakeMac m_mac;
    // Receiver object for the notification registrations made in SetUp.
    QObject m_observer;
    QString m_rulePath;
    QString m_logPath;
    // The notifier sent with each scan; its guid ties posted notifications and cancels to this
    // fixture.
    std::shared_ptr<AppNotifier> m_notifier = std::make_shared<AppNotifier>();
    // Test double whose allowed, asked, hold and release members control and record the
    // authorization checks.
    std::shared_ptr<FakeAuthorizer> m_authorizer = std::make_shared<FakeAuthorizer>();
    // Pairs of notification name and info, in arrival order.
    QList<QPair<QString, QVariantMap>> m_posted;
};

// Two families are written, but only Evil's folder exists, so exactly one group should come back.
TEST_F(ZelkGardwellTest, AScanPostsProgressAndCompletionAndRepliesWithTheGroups)
{
    RuleFileWriter::write(m_rulePath,
                          rules(family("Evil", "/Users/alice/Library/Evil")
                                + family("Clean", "/Users/alice/Library/Clean")));
    ZelkGardwell helper(bus(), m_authorizer, UninstallLists(QStringList {}));
    std::optional<ScanAnswer> answer;
    startScan(helper, answer, m_notifier);
    // The reply and the completion notification come separately, so the test waits for both before
    // checking either.
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    ASSERT_TRUE(waitFor([&] { return postedCount(ZelkNotification::ScanCompletedNotification); }));

    EXPECT_TRUE(answer->success);
    ASSERT_EQ(answer->groups.size(), 1);
    EXPECT_EQ(answer->groups[0]->adwareName(), "Evil");
    // With two rule families in the file, this scan posts exactly two progress notifications.
    EXPECT_EQ(postedCount(ZelkNotification::ScanProgressNotification), 2);
    EXPECT_EQ(postedCount(ZelkNotification::ScanShowDetectedThreatNotification), 1);
    // The show notification carries the findings encoded under detectedThreats; decoding them must
    // give the same single Evil group as the reply.
    const QList<AdwareDetectionGroupPtr> shown = DetectedThreatsCoding::decode(
        lastPosted(ZelkNotification::ScanShowDetectedThreatNotification)
            .value("detectedThreats")
            .toByteArray());
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0]->adwareName(), "Evil");
    const QVariantMap completed = lastPosted(ZelkNotification::ScanCompletedNotification);
    EXPECT_EQ(completed.value("success"), QVariant(true));
    EXPECT_EQ(completed.value("adwareDetected"), QVariant(true));
    EXPECT_EQ(postedCount(ZelkNotification::ScanCancelledNotification), 0);
    // m_logPath is the log file the caller passed, so a non-empty file shows the helper wrote the
    // scan log there.
    EXPECT_TRUE(QFile(m_logPath).size() > 0) << "the scan log goes to the caller's file";
    EXPECT_FALSE(helper.isScanning());
    // A single successful scan asks only for the scan right, and asks for it once.
    EXPECT_EQ(m_authorizer->asked, QStringList {ZelkHelperCommon::ScanFilesRight});
}

// No findings are none: nothing is decoded, and nothing refused.
TEST_F(ZelkGardwellTest, ACleanScanRepliesWithNoGroupsAndLogsNoRefusal)
{
    // Only the Clean family is written, and its folder is never created, so the scan finds
    // nothing.
    RuleFileWriter::write(m_rulePath, rules(family("Clean", "/Users/alice/Library/Clean")));
    ZelkGardwell helper(bus(), m_authorizer, UninstallLists(QStringList {}));
    LogCapture log;
    std::optional<ScanAnswer> answer;
    startScan(helper, answer, m_notifier);
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));

    EXPECT_TRUE(answer->success);
    EXPECT_TRUE(answer->groups.isEmpty());
    EXPECT_EQ(postedCount(ZelkNotification::ScanShowDetectedThreatNotification), 0);
    // LogCapture collects the log lines written during the scan; an empty result must not be
    // logged as a refusal.
    EXPECT_FALSE(log.text().contains("refused")) << log.text().toStdString();
}

// Findings past one message go in pieces that bring them all; the reply carries none, so it
// fits, and the scan is answered as it went.
TEST_F(ZelkGardwellTest, FindingsPastOneMessageAreShownInPiecesAndTheReplyCarriesNone)
{
    // Caps each findings message at 64 KiB (65,536 bytes).
    m_mac.setProductSetting("Helper/FindingsBytesPerMessage", 64 * 1024);
    QString items;
    QStringList planted;
    // Four hundred paths, each padded with 'x' to 200 characters, give about 80,000 bytes of path
    // text alone, which is more than one 64 KiB message can hold.
    for (int i = 0; i < 400; ++i) {
        const QString path
            = QStringLiteral("/Users/alice/Library/Big/%1").arg(i).leftJustified(200, 'x');
        planted.append(m_mac.writeFile(path));
        items += QStringLiteral("<item type=\"path\">%1</item>").arg(path);
    }
    // The Evil family is added beside Big, so the gathered findings come to two groups.
    RuleFileWriter::write(m_rulePath,
                          rules(family("Evil", "/Users/alice/Library/Evil")
                                + QStringLiteral("<adware name=\"Big\">%1</adware>").arg(items)));
    ZelkGardwell helper(bus(), m_authorizer, UninstallLists(QStringList {}));
    LogCapture log;
    std::optional<ScanAnswer> answer;
    startScan(helper, answer, m_notifier);
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    ASSERT_TRUE(waitFor([&] { return postedCount(ZelkNotification::ScanCompletedNotification); }));

    EXPECT_TRUE(answer->success);
    // The reply carries no groups even though the scan found some; the findings reach the front
    // end only through the show notifications.
    EXPECT_TRUE(answer->groups.isEmpty());
    const QVariantMap completed = lastPosted(ZelkNotification::ScanCompletedNotification);
    EXPECT_EQ(completed.value("success"), QVariant(true));
    EXPECT_EQ(completed.value("adwareDetected"), QVariant(true));
    DetectedThreatsPieces gathering;
    int pieces = 0;
    // Each show notification must fit the limit and be accepted by DetectedThreatsPieces for this
    // guid; Dropped means the piece was refused, and why() gives the reason.
    for (const auto &[name, info] : std::as_const(m_posted)) {
        if (name != ZelkNotification::ScanShowDetectedThreatNotification)
            continue;
        ++pieces;
        EXPECT_LE(info.value("detectedThreats").toByteArray().size(), 64 * 1024);
        EXPECT_NE(gathering.take(info, m_notifier->guid()), DetectedThreatsPieces::State::Dropped)
            << gathering.why().toStdString();
    }
    EXPECT_GE(pieces, 2);
    const QList<AdwareDetectionGroupPtr> shown = gathering.takeGroups();
    ASSERT_EQ(shown.size(), 2);
    QStringList shownFiles;
    for (const AdwareDetectionGroupPtr &group : shown) {
        for (const AdwareRemovalActionPtr &item : group->adwareRemovals())
            shownFiles += item->filePathsForItem();
    }
    // 400 planted Big files plus the one Evil folder give 401 paths.
    EXPECT_EQ(shownFiles.size(), 401);
    EXPECT_TRUE(shownFiles.contains(planted.last()));
    // The helper's log must report exactly as many pieces as the show notifications the test
    // counted.
    EXPECT_TRUE(log.text().contains(QStringLiteral("went in %1 pieces").arg(pieces)))
        << log.text().toStdString();
}

TEST_F(ZelkGardwellTest, ACancelCountsOnlyForTheRunningScansIdentity)
{
    // Two thousand families that all name the Evil folder make the scan long enough for a cancel
    // to land while it runs.
    QString families;
    for (int i = 0; i < 2000; ++i)
        families += family(QStringLiteral("Family%1").arg(i), "/Users/alice/Library/Evil");
    RuleFileWriter::write(m_rulePath, rules(families));
    ZelkGardwell helper(bus(), m_authorizer, UninstallLists(QStringList {}));
    std::optional<ScanAnswer> answer;
    startScan(helper, answer, m_notifier);
    // Waiting for the first progress notification makes sure the scan is under way before any
    // cancel is posted.
    ASSERT_TRUE(waitFor([&] { return postedCount(ZelkNotification::ScanProgressNotification); }));

    // A cancel from a notifier with a different guid must be ignored; only the next cancel, with
    // the scan's own guid, may end it.
    AppNotifier stranger;
    stranger.setGuid("NOT-THE-SCANS-GUID");
    ZelkNotification::postNotification(ZelkNotification::CancelScan, std::nullopt, &stranger);
    ZelkNotification::postNotification(ZelkNotification::CancelScan, std::nullopt,
                                       m_notifier.get());
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    ASSERT_TRUE(waitFor([&] { return postedCount(ZelkNotification::ScanCancelledNotification); }));
    EXPECT_FALSE(answer->success);
    EXPECT_TRUE(answer->groups.isEmpty());
    // Fewer than 2000 progress notifications shows the scan stopped before it had worked through
    // every family.
    EXPECT_LT(postedCount(ZelkNotification::ScanProgressNotification), 2000);
    EXPECT_EQ(postedCount(ZelkNotification::ScanCompletedNotification), 0);
}

TEST_F(ZelkGardwellTest, ASecondScanWhileOneRunsIsAnsweredFalseAtOnce)
{
    // The same long rule file keeps the first scan running while the second request arrives.
    QString families;
    for (int i = 0; i < 2000; ++i)
        families += family(QStringLiteral("Family%1").arg(i), "/Users/alice/Library/Evil");
    RuleFileWriter::write(m_rulePath, rules(families));
    ZelkGardwell helper(bus(), m_authorizer, UninstallLists(QStringList {}));
    std::optional<ScanAnswer> first;
    std::optional<ScanAnswer> second;
    startScan(helper, first, m_notifier);
    ASSERT_TRUE(waitFor([&] { return postedCount(ZelkNotification::ScanProgressNotification); }));
    auto otherFrontEnd = std::make_shared<AppNotifier>();
    otherFrontEnd->setGuid("OTHER-FRONT-END");
    // The second request comes from another notifier, and its notifications are filtered out of
    // m_posted, so only its direct answer is checked.
    startScan(helper, second, otherFrontEnd);
    ASSERT_TRUE(waitFor([&] { return second.has_value(); })) << "answered without waiting";
    EXPECT_FALSE(second->success);
    // The first scan has not been answered, which shows the second request did not displace or end
    // it.
    EXPECT_FALSE(first.has_value());

    // Cancelling the first scan lets it answer before the helper is destroyed at the end of the
    // test.
    ZelkNotification::postNotification(ZelkNotification::CancelScan, std::nullopt,
                                       m_notifier.get());
    ASSERT_TRUE(waitFor([&] { return first.has_value(); }));
}

TEST_F(ZelkGardwellTest, AScanWhoseWorkerDiesFailsSayingSo)
{
    LogCapture::bindProcessLoggerToPrivateFolder();
    LogCapture log;
    RuleFileWriter::write(m_rulePath, rules(family("Evil", "/Users/alice/Library/Evil")));
    // /bin/false exits without producing any result, standing in for a worker that dies mid-scan.
    ScanWorkerProcess::setProgram(QStringLiteral("/bin/false"));
    ZelkGardwell helper(bus(), m_authorizer, UninstallLists(QStringList {}));
    std::optional<ScanAnswer> answer;
    startScan(helper, answer, m_notifier);
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    ASSERT_TRUE(waitFor([&] { return postedCount(ZelkNotification::ScanCompletedNotification); }));

    EXPECT_FALSE(answer->success);
    // The completion notification is still posted, and it carries success false, so a front end
    // waiting for it is not left hanging.
    EXPECT_EQ(lastPosted(ZelkNotification::ScanCompletedNotification).value("success"),
              QVariant(false));
    EXPECT_FALSE(helper.isScanning());
    EXPECT_FALSE(log.lines().filter("failed: its worker ended without its result").isEmpty())
        << log.text().toStdString();
}

TEST_F(ZelkGardwellTest, ADeniedScanIsRefusedWithoutScanning)
{
    RuleFileWriter::write(m_rulePath, rules(family("Evil", "/Users/alice/Library/Evil")));
    // With no rights granted, the scan check is denied.
    m_authorizer->allowed.clear();
    ZelkGardwell helper(bus(), m_authorizer, UninstallLists(QStringList {}));
    std::optional<ScanAnswer> answer;
    startScan(helper, answer, m_notifier);
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    EXPECT_FALSE(answer->success);
    EXPECT_FALSE(answer->refusal.isEmpty());
    // One more pass of the event loop gives any stray notification time to arrive before m_posted
    // is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_posted.isEmpty()) << "the refusal is the only answer";
    EXPECT_FALSE(helper.isScanning());
}

TEST_F(ZelkGardwellTest, AnUnansweredCheckHoldsNothingButItsOwnUidsNextRequests)
{
    RuleFileWriter::write(m_rulePath, rules(family("Evil", "/Users/alice/Library/Evil")));
    // With hold set, the authorizer keeps the first check unanswered until release is called.
    m_authorizer->hold = true;
    ZelkGardwell helper(bus(), m_authorizer, UninstallLists(QStringList {}));
    std::optional<ScanAnswer> pending;
    startScan(helper, pending, m_notifier);
    EXPECT_FALSE(helper.isScanning()) << "the scan slot waits for the authorization";

    // More requests of the same uid, however many, are refused at once and ask nothing.
    for (int i = 0; i < 300; ++i) {
        std::optional<ScanAnswer> again;
        startScan(helper, again, m_notifier);
        ASSERT_TRUE(again.has_value());
        EXPECT_FALSE(again->refusal.isEmpty());
        std::optional<QString> moveRefusal;
        helper.moveFilesToQuarantine(
            bus().baseService(), {}, m_mac.scratch(), {}, [](const QStringList &) {},
            [&moveRefusal](const QString &why) { moveRefusal = why; });
        ASSERT_TRUE(moveRefusal.has_value());
    }
    // Only the first pending check ever reached the authorizer; none of the 600 refused requests
    // asked anything.
    EXPECT_EQ(m_authorizer->asked, QStringList {ZelkHelperCommon::ScanFilesRight});
    EXPECT_FALSE(pending.has_value());

    // Denied at last: nothing was held, and the uid may ask again.
    m_authorizer->release(false);
    ASSERT_TRUE(pending.has_value());
    EXPECT_FALSE(pending->refusal.isEmpty());
    EXPECT_FALSE(helper.isScanning());
    // With hold off, the next check is answered at once and the uid's new scan runs and succeeds.
    m_authorizer->hold = false;
    std::optional<ScanAnswer> answer;
    startScan(helper, answer, m_notifier);
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    EXPECT_TRUE(answer->success);
}

TEST_F(ZelkGardwellTest, MissingOrBrokenRulesFailTheScanEvenAfterAGoodOne)
{
    // A first scan with good rules succeeds, so the later failures cannot come from the helper
    // never having loaded rules.
    RuleFileWriter::write(m_rulePath, rules(family("Evil", "/Users/alice/Library/Evil")));
    ZelkGardwell helper(bus(), m_authorizer, UninstallLists(QStringList {}));
    std::optional<ScanAnswer> answer;
    startScan(helper, answer, m_notifier);
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    ASSERT_TRUE(answer->success);

    // A null array means the rule file is removed and not written again; the other value writes
    // text that is not valid rules.
    for (const QByteArray &content : {QByteArray(), QByteArray("not enciphered rules")}) {
        QFile::remove(m_rulePath);
        if (!content.isNull()) {
            QFile broken(m_rulePath);
            ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
            broken.write(content);
        }
        answer.reset();
        startScan(helper, answer, m_notifier);
        ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
        EXPECT_FALSE(answer->success) << "not the earlier request's rules";
        EXPECT_TRUE(answer->groups.isEmpty());
        // The rule file exists afterwards exactly when the test wrote one: the helper neither
        // deletes the caller's file nor creates a missing one.
        EXPECT_EQ(QFile::exists(m_rulePath), !content.isNull()) << "the caller's file is kept";
    }
}

TEST_F(ZelkGardwellTest, MovesNeedTheMoveActionAndAScanThatReportedThePath)
{
    // The rule names the agent file itself, so a scan reports that exact path.
    const QString agent = m_mac.writeFile("/Users/alice/Library/Evil/agent", "evil");
    const QString folder = m_mac.makeFolder("/var/root/.Trash/Tessaly Removals");
    RuleFileWriter::write(m_rulePath, rules(family("Evil", "/Users/alice/Library/Evil/agent")));
    ZelkGardwell helper(bus(), m_authorizer, UninstallLists(QStringList {}));
    std::optional<QStringList> failures;
    QString refusal;
    const auto move = [&] {
        failures.reset();
        refusal.clear();
        helper.moveFilesToQuarantine(
            bus().baseService(), {agent}, folder, {},
            [&failures](const QStringList &failed) { failures = failed; },
            [&](const QString &why) {
                refusal = why;
                failures = QStringList {agent};
            });
        return waitFor([&] { return failures.has_value(); });
    };
    // Before any scan has reported the path, the move is answered with the path as not moved, and
    // the refusal callback does not run.
    ASSERT_TRUE(move());
    EXPECT_EQ(*failures, QStringList {agent}) << "no scan reported it yet";
    EXPECT_TRUE(refusal.isEmpty());

    std::optional<ScanAnswer> answer;
    startScan(helper, answer, m_notifier);
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    // With only the scan right granted, the move is refused, even though a scan has now reported
    // the path.
    m_authorizer->allowed = {ZelkHelperCommon::ScanFilesRight};
    ASSERT_TRUE(move());
    EXPECT_FALSE(refusal.isEmpty()) << "the move action is not granted";
    EXPECT_TRUE(QFile::exists(agent));

    // With only the move right granted, the earlier scan's report still counts, and the file ends
    // up in the removal folder.
    m_authorizer->allowed = {ZelkHelperCommon::MoveFilesRight};
    ASSERT_TRUE(move());
    EXPECT_TRUE(failures->isEmpty());
    EXPECT_FALSE(QFile::exists(agent));
    EXPECT_TRUE(QFile::exists(folder + "/agent"));
}

TEST_F(ZelkGardwellTest, PolkitDecidesThroughItsAuthority)
{
    PolkitMock authority;
    QString error;
    ASSERT_TRUE(authority.start(&error)) << error.toStdString();
    RuleFileWriter::write(m_rulePath, rules(family("Evil", "/Users/alice/Library/Evil")));
    // Decisions now come from PolkitAuthorizer over the bus instead of the fake authorizer.
    ZelkGardwell helper(bus(), std::make_shared<PolkitAuthorizer>(bus()),
                        UninstallLists(QStringList {}));
    std::optional<ScanAnswer> answer;
    startScan(helper, answer, m_notifier);
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    EXPECT_FALSE(answer->success);

    // The same helper is reused, so success after setAllowed shows the earlier denial was not kept
    // for later requests.
    ASSERT_TRUE(authority.setAllowed({ZelkHelperCommon::ScanFilesRight}));
    answer.reset();
    startScan(helper, answer, m_notifier);
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    EXPECT_TRUE(answer->success);
}
TEST_F(ZelkGardwellTest, AFloodOfBadRequestsFromOneUidLogsNoMoreThanItsRefusalLimit)
{
    LogCapture::bindProcessLoggerToPrivateFolder();
    LogCapture log;
    // No authority on the bus: every well-formed request's check ends in an error reply.
    ZelkGardwell helper(bus(), std::make_shared<PolkitAuthorizer>(bus()),
                        UninstallLists(QStringList {}));
    // Unlike most tests here, these calls reach the helper over the bus through its adaptor, so
    // the argument decoding is exercised too.
    ASSERT_TRUE(exportOnTheBus(helper));
    QDBusConnection client
        = QDBusConnection::connectToBus(QDBusConnection::SystemBus, QStringLiteral("flood"));
    ASSERT_TRUE(client.isConnected());

    // Each call goes from a separate named connection to the helper's path and interface, and
    // returns a pending call.
    const auto call = [&](const char *method, const QVariantList &arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            bus().baseService(), XPCProtocols::GardwellPath, XPCProtocols::GardwellInterface,
            QLatin1String(method));
        message.setArguments(arguments);
        return client.asyncCall(message);
    };
    const QByteArray garbage("bplist00 not an archive");
    QList<QDBusPendingCall> calls;
    // Twenty rounds of three calls give 60 requests: a scan with a garbage notifier archive, a
    // move with a garbage archive, and a well-formed scan that meets no authority.
    for (int i = 0; i < 20; ++i) {
        calls << call("ScanFiles", {garbage, m_rulePath, m_logPath, m_logPath})
              << call("MoveFilesToQuarantine", {QStringList {"/a"}, "/q", garbage, QByteArray()})
              << call("ScanFiles",
                      {ProtocolCoding::encodeNotifier(m_notifier.get()), m_rulePath, m_logPath,
                       m_logPath});
    }
    ASSERT_TRUE(waitFor([&] {
        return std::all_of(calls.cbegin(), calls.cend(),
                           [](const QDBusPendingCall &pending) { return pending.isFinished(); });
    }));
    // Every request, well-formed or not, must end in an error reply.
    for (const QDBusPendingCall &pending : calls)
        EXPECT_TRUE(pending.isError());

    // Lines about these requests are picked out by the keywords or by the client connection's
    // unique name.
    const QStringList about = log.lines().filter(
        QRegularExpression(QStringLiteral("refused|authoriz|keyed archive|%1")
                               .arg(QRegularExpression::escape(client.baseService()))));
    EXPECT_GE(about.size(), 1) << "the refusals reach the log";
    // Its uid's lines, and those of the one limit all callers share while their uid is asked.
    EXPECT_LE(about.size(), 2 * RefusalLog::linesPerWindow) << about.join('\n').toStdString();
    // Closing the named connection keeps it from lasting into later tests.
    QDBusConnection::disconnectFromBus(QStringLiteral("flood"));
}

TEST_F(ZelkGardwellTest, RefusedArchivesWithAHugeClassNameAreCutAndKeepEarlierLogFiles)
{
    LogCapture::bindProcessLoggerToPrivateFolder();
    SystemLogger::instance().info("before the refused requests");
    const QString folder = QFileInfo(SystemLogger::instance().currentLogFilePath()).path();
    // The record of earlier days, an administrator's move among it.
    QStringList earlier;
    for (int day = 1; day <= 5; ++day) {
        // Each earlier file is named for a creation time day times 24 hours after the epoch, for
        // days 1 to 5.
        const auto created = std::chrono::system_clock::time_point(std::chrono::hours(24 * day));
        earlier << folder + "/"
                + RollingFileSink::fileNameFor(SystemLogger::processIdentifier(), created);
        QFile file(earlier.last());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("1970/01/02 00:00:00:000  INFO    moved /Users/alice/Library/Evil/agent\n");
    }
    LogCapture log;
    ZelkGardwell helper(bus(), std::make_shared<PolkitAuthorizer>(bus()),
                        UninstallLists(QStringList {}));
    ASSERT_TRUE(exportOnTheBus(helper));

    const QString className(4608 * 1024, QLatin1Char('C'));
    // The same ScanFiles message, with the oversized class name in the notifier archive, is sent
    // repeatedly from one client.
    QDBusMessage message = QDBusMessage::createMethodCall(
        bus().baseService(), XPCProtocols::GardwellPath, XPCProtocols::GardwellInterface,
        QStringLiteral("ScanFiles"));
    message.setArguments({archiveNamingClass(className), m_rulePath, m_logPath, m_logPath});
    QDBusConnection client
        = QDBusConnection::connectToBus(QDBusConnection::SystemBus, QStringLiteral("huge-class"));
    QList<QDBusPendingCall> calls;
    // One call per refusal line that a window allows.
    for (int i = 0; i < RefusalLog::linesPerWindow; ++i)
        calls << client.asyncCall(message);
    ASSERT_TRUE(waitFor([&] {
        return std::all_of(calls.cbegin(), calls.cend(),
                           [](const QDBusPendingCall &pending) { return pending.isFinished(); });
    }));

    // Logging these refusals must not remove any of the earlier day files.
    for (const QString &file : earlier)
        EXPECT_TRUE(QFile::exists(file)) << file.toStdString();
    const QStringList refused = log.lines().filter("ScanFiles refused: class CCC");
    ASSERT_FALSE(refused.isEmpty());
    for (const QString &line : refused) {
        // Each refusal line must fit within the maximum line size plus a small margin, end its cut
        // text with the marker, and still name the calling connection.
        EXPECT_LE(line.toUtf8().size(), RefusalLog::maximumLineBytes + 200);
        EXPECT_TRUE(line.contains("more bytes cut]")) << line.right(200).toStdString();
        EXPECT_TRUE(line.contains(client.baseService())) << "the caller is still named";
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("huge-class"));
}

TEST_F(ZelkGardwellTest, AUsersFileSystemThatNeverAnswersHoldsNoScanOrMoveOfOthers)
{
    // The scan workers' leveled log goes beside this process's.
    qputenv("XDG_DATA_HOME", QFile::encodeName(LogCapture::bindProcessLoggerToPrivateFolder()));
    LogCapture log;
    // Bob's agent is root's own item, in a folder outside alice's Library, which her stalled mount
    // covers below.
    const QString agent = m_mac.writeFile("/Users/bob/Library/LaunchAgents/agent.plist", "evil");
    const QString folder = m_mac.makeFolder("/var/root/.Trash/Tessaly Removals");
    const QString library = m_mac.path("/Users/alice/Library");
    const QString onHerMount = library + "/LaunchAgents/her.plist";
    RuleFileWriter::write(m_rulePath,
                          rules(family("Agent", "/Users/bob/Library/LaunchAgents/agent.plist")
                                + family("Evil", "/Users/alice/Library/Evil")));
    // The uninstall list names both her item under the mount and bob's agent, so either may be
    // moved.
    ZelkGardwell helper(bus(), m_authorizer, listing({onHerMount, agent}));
    // Goes before the helper, so a call that waits on it fails and the helper can end.
    const StalledFuseMount stalled(library, plainUser);
    if (!stalled.mounted())
        GTEST_SKIP() << stalled.why().toStdString();

    // Her item first, then root's own elsewhere: each is answered.
    std::optional<QStringList> herMove;
    std::optional<QStringList> rootsMove;
    // Her move is started first, so the answer to root's move shows it was not queued behind hers.
    startMove(helper, onHerMount, folder, herMove);
    startMove(helper, agent, folder, rootsMove);
    ASSERT_TRUE(waitFor([&] { return herMove && rootsMove; }));
    EXPECT_EQ(*herMove, QStringList {onHerMount});
    EXPECT_TRUE(rootsMove->isEmpty());
    EXPECT_TRUE(QFile::exists(folder + "/agent.plist"));

    // The scan reads the caller's rules and log below her mount, and finds what lies there, in
    // the folder her mount hides; it says once that it did not enter her file system. The next
    // scan is served too.
    for (int scan = 0; scan < 2; ++scan) {
        std::optional<ScanAnswer> answer;
        startScan(helper, answer, m_notifier);
        ASSERT_TRUE(waitFor([&] { return answer.has_value(); })) << "scan " << scan;
        EXPECT_TRUE(answer->success);
        EXPECT_EQ(answer->groups.size(), 1);
    }
    // Exactly two Not searched lines across the two scans shows each scan reported her mount once.
    const QStringList said = log.lines().filter("Not searched: " + library);
    EXPECT_EQ(said.size(), 2) << "one line per scan: " << said.join('\n').toStdString();
}

// Her dead mounts inside the disk hold no admin's scan, whatever she names them or wherever she
// puts them: at a name that is no UTF-8 and would forge a line in the admin's log, or over the
// folder that holds another of hers. The scan, with content rules (threads of its own), finds
// what lies beneath, names her mounts escaped and leaves its view with no complaint.
TEST_F(ZelkGardwellTest, AUsersDeadMountsHoldNoScanWhateverTheirNameOrPlace)
{
    qputenv("XDG_DATA_HOME", QFile::encodeName(LogCapture::bindProcessLoggerToPrivateFolder()));
    LogCapture log;
    // The content rule looks for files named agent containing adagent, to a recursion depth of 1,
    // under the shared ads folder.
    const QString agent = m_mac.writeFile(
        "/Users/alice/Library/Application Support/Shared Ads/agent.js", "adagent");
    RuleFileWriter::write(
        m_rulePath,
        rules(family("Evil", "/Users/alice/Library/Evil")
              + "<adware name=\"Content\"><item type=\"contentAtPath\" relativeTo=\"home\" "
                "filename=\"^agent\" havingContent=\"adagent\" recursionDepth=\"1\">Library/"
                "Application Support/Shared Ads</item></adware>"));
    const QString evil = m_mac.path("/Users/alice/Library/Evil");
    const QString inner = m_mac.makeFolder("/Users/alice/Library/Evil/m");
    m_mac.setProductSetting("Helper/ScanTimeLimit", 60);
    ZelkGardwell helper(bus(), m_authorizer, UninstallLists(QStringList {}));
    // Her forged-name mounts are made under alice's home, one at inner and one over evil, all
    // owned by the plain uid.
    const ForgedNameMounts mounts(m_mac.path("/Users/alice"), inner, evil, plainUser);
    if (!mounts.mounted())
        GTEST_SKIP() << mounts.why().toStdString();
    // Beyond mounted(), every one of her mounts must exist before the scan starts.
    ASSERT_TRUE(mounts.allMounted());

    std::optional<ScanAnswer> answer;
    // Standard error is captured for the whole scan, with up to 60 seconds to answer.
    const ConsoleCapture console = ConsoleCapture::of([&] {
        startScan(helper, answer, m_notifier);
        waitFor([&] { return answer.has_value(); }, 60000);
    });
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->success);
    // Two groups come back: the Evil folder under her mount over evil, and the content match in
    // the shared ads folder.
    EXPECT_EQ(answer->groups.size(), 2);
    EXPECT_FALSE(console.err.contains("mount namespace")) << console.err.constData();
    // The admin's move of what was found is made in a view of the same kind.
    const QString removals = m_mac.makeFolder("/var/root/.Trash/Tessaly Removals");
    std::optional<QStringList> notMoved;
    startMove(helper, agent, removals, notMoved);
    ASSERT_TRUE(waitFor([&] { return notMoved.has_value(); }, 60000));
    EXPECT_TRUE(notMoved->isEmpty()) << notMoved->join(' ').toStdString();
    EXPECT_TRUE(QFile::exists(removals + "/agent.js"));
    QFile callersLog(m_logPath);
    ASSERT_TRUE(callersLog.open(QIODevice::ReadOnly));
    const QString written = QString::fromUtf8(callersLog.readAll());
    // Each of her mount points, as shown escaped, must appear in the caller's log with the uid
    // that made it.
    for (const QString &point : mounts.shownPoints())
        EXPECT_TRUE(written.contains("Not searched: " + point + ": a file system that uid 65534"))
            << written.toStdString();
    // Her text shows only after her escaped newline, never as a line of its own.
    for (const QString &text : {written, log.text(), QString::fromUtf8(console.err)})
        ForgedNameMounts::expectForgedLineOnlyAfterEscapedNewline(text);
}

// Her dead mounts on a folder a scan reported and below another: the move's view hides them, and a
// rename there would carry her file system along, outside it, into the admin's removal folder.
// Neither folder is moved, the answer names both, the caller's log says why, nothing waits on
// her server, and in the helper's own table her mounts are where she made them.
TEST_F(ZelkGardwellTest, AFolderWithAUsersMountAtOrBelowItIsNeverMovedIntoTheRemovalFolder)
{
    const QString evil = m_mac.path("/Users/alice/Library/Evil");
    // Deep holds inner, where her second mount goes; the Deep folder itself has no mount on it.
    const QString deep = m_mac.makeFolder("/Users/alice/Library/Deep");
    const QString inner = m_mac.makeFolder("/Users/alice/Library/Deep/m");
    const QString agent = m_mac.writeFile("/Users/alice/Library/Ads/agent", "evil");
    RuleFileWriter::write(m_rulePath,
                          rules(family("Evil", "/Users/alice/Library/Evil")
                                + family("Deep", "/Users/alice/Library/Deep")
                                + family("Ads", "/Users/alice/Library/Ads/agent")));
    m_mac.setProductSetting("Helper/ScanTimeLimit", 60);
    m_mac.setProductSetting("Helper/MoveTimeLimit", 60);
    // A trailing slash keeps the prefix match to paths inside the fake root, and away from
    // siblings that only share the name's start.
    const QByteArray ours = QFile::encodeName(m_mac.root()) + '/';
    // Reads her mounts from the kernel's mount table instead of looking in folders, and sorts them
    // so the comparison does not depend on table order.
    const auto hersNow = [&ours] {
        QStringList points;
        const UserMounts table = UserMounts::current();
        for (const UserMounts::Mount &mount : table.mounts()) {
            if (mount.mountedBy == plainUser && mount.mountPoint.startsWith(ours))
                points.append(QFile::decodeName(mount.mountPoint));
        }
        points.sort();
        return points;
    };
    // Should one be carried along anyway, it is detached where it went once its server is gone.
    const auto detached = qScopeGuard([&hersNow] {
        for (const QString &point : hersNow())
            ::umount2(QFile::encodeName(point).constData(), MNT_DETACH);
    });
    ZelkGardwell helper(bus(), m_authorizer, UninstallLists(QStringList {}));
    // cover sits on the Evil folder itself; below sits on inner, one level beneath Deep.
    const StalledFuseMount cover(evil, plainUser);
    if (!cover.mounted())
        GTEST_SKIP() << cover.why().toStdString();
    const StalledFuseMount below(inner, plainUser);
    ASSERT_TRUE(below.mounted()) << below.why().toStdString();

    std::optional<ScanAnswer> answer;
    startScan(helper, answer, m_notifier);
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }, 60000));
    ASSERT_TRUE(answer->success);
    // Three groups: Evil and Deep, found beneath her mounts, and the Ads agent.
    ASSERT_EQ(answer->groups.size(), 3);
    const QString removals = m_mac.makeFolder("/var/root/.Trash/Tessaly Removals");
    std::optional<QStringList> notMoved;
    helper.moveFilesToQuarantine(
        bus().baseService(), {evil, deep, agent}, removals, {},
        [&notMoved](const QStringList &failed) { notMoved = failed; },
        [&notMoved](const QString &why) { notMoved = QStringList {why}; });
    ASSERT_TRUE(waitFor([&] { return notMoved.has_value(); }, 60000));
    // Evil has her mount at its own path and Deep has one beneath it, so both are named as not
    // moved, in request order.
    EXPECT_EQ(*notMoved, QStringList({evil, deep}));
    EXPECT_TRUE(QFile::exists(removals + "/agent")) << "the request's other item is moved";
    // Read from the table: looking for her mounts in the removal folder would wait on her server.
    EXPECT_EQ(hersNow(), QStringList({inner, evil}));
    QFile callersLog(m_logPath);
    ASSERT_TRUE(callersLog.open(QIODevice::ReadOnly));
    const QString written = QString::fromUtf8(callersLog.readAll());
    // For Evil the mount lies at the folder itself; for Deep it lies at inner below it.
    for (const auto &[entry, point] : {std::pair {evil, evil}, std::pair {deep, inner}})
        EXPECT_TRUE(written.contains("Not moved: " + entry
                                     + ": a file system that uid 65534 "
                                       "mounted lies at "
                                     + point + " "))
            << written.toStdString();
}

// She watches for the helper's scan worker and mounts a dead file system in the disk once it has
// taken its view: the scan never sees it and finds what lies beneath.
TEST_F(ZelkGardwellTest, AMountMadeOnceTheScanHasStartedIsNeverEntered)
{
    RuleFileWriter::write(m_rulePath, rules(family("Evil", "/Users/alice/Library/Evil")));
    m_mac.setProductSetting("Helper/ScanTimeLimit", 60);
    ZelkGardwell helper(bus(), m_authorizer, UninstallLists(QStringList {}));
    std::optional<ScanAnswer> answer;
    startScan(helper, answer, m_notifier);
    // The scan worker is found among the running children by its worker argument.
    pid_t worker = -1;
    ASSERT_TRUE(waitFor([&] {
        return (worker = ViewWatch::runningChild(ScanWorker::argument.toUtf8())) > 0;
    })) << "no scan worker came";
    // The worker is stopped only after it has taken a view of its own and before the scan is
    // answered; if the answer came first, the wait runs out and stopped stays false.
    const bool stopped = waitFor([&] {
        return !answer && ViewWatch::inAViewOfItsOwn(worker) && ::kill(worker, SIGSTOP) == 0;
    });
    std::optional<StalledFuseMount> hers;
    // Her mount is made while the worker is stopped, so it surely comes after the worker's view
    // was taken.
    if (stopped)
        hers.emplace(m_mac.path("/Users/alice/Library/Evil"), plainUser);
    ::kill(worker, SIGCONT);
    ASSERT_TRUE(stopped) << "the scan took no view of its own";
    // hers has a value here, because the assertion above returns when stopped is false.
    if (!hers->mounted())
        GTEST_SKIP() << hers->why().toStdString();
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }, 60000));
    EXPECT_TRUE(answer->success);
    EXPECT_EQ(answer->groups.size(), 1);
}

// She keeps swapping every folder on the way to her dead mount, eight levels of them, each with a
// link to the folder that holds the disk: an admin's scan rarely fails for it, and one that
// succeeds has found the item.
TEST_F(ZelkGardwellTest, SwapsAtEveryLevelAboveHerMountRarelyFailAScan)
{
    RuleFileWriter::write(m_rulePath, rules(family("Evil", "/Users/alice/Library/Evil")));
    QString path = "/Users/alice/lv";
    QStringList levels;
    // Builds eight nested folders, d1 to d8, under /Users/alice/lv; her mount goes in a machine
    // folder below d8.
    for (int level = 1; level <= 8; ++level)
        levels.append(m_mac.makeFolder(path += QStringLiteral("/d%1").arg(level)));
    const QString hers = m_mac.makeFolder(path + "/machine");
    m_mac.setProductSetting("Helper/ScanTimeLimit", 60);
    ZelkGardwell helper(bus(), m_authorizer, UninstallLists(QStringList {}));
    const StalledFuseMount stalled(hers, plainUser);
    if (!stalled.mounted())
        GTEST_SKIP() << stalled.why().toStdString();
    // The deepest first: each holds the folder above it before any swapping starts.
    std::vector<std::unique_ptr<FolderSwapper>> swappers;
    // The swappers start deepest first, as the comment above says; each swaps its folder with a
    // link to the folder that holds the fake root.
    for (auto level = levels.crbegin(); level != levels.crend(); ++level) {
        swappers.push_back(std::make_unique<FolderSwapper>(*level, QFileInfo(m_mac.root()).path()));
        ASSERT_TRUE(swappers.back()->started()) << swappers.back()->why().toStdString();
    }

    constexpr int scans = 20;
    int failed = 0;
    for (int round = 0; round < scans; ++round) {
        std::optional<ScanAnswer> answer;
        startScan(helper, answer, m_notifier);
        ASSERT_TRUE(waitFor([&] { return answer.has_value(); }, 90000)) << "round " << round;
        // A success must have found the one Evil item; only failures are counted.
        if (answer->success)
            EXPECT_EQ(answer->groups.size(), 1) << "round " << round;
        else
            ++failed;
        // Waiting until the helper is idle keeps the next round's request from arriving while the
        // scan slot is still taken.
        ASSERT_TRUE(waitFor([&] { return !helper.isScanning(); }));
    }
    RecordProperty("failedScans", failed);
    // At most one failed scan out of twenty is accepted.
    EXPECT_LE(failed, 1) << "of " << scans;
}

TEST_F(ZelkGardwellTest, AUserWhoSwapsTheFolderAboveHerMountNeverMakesAScanCleanOrHoldsIt)
{
    // The disk is a file system of its own; her never-answering mount lies in it at a path whose
    // folder she keeps swapping with a link to the folder that holds the disk's mount point, or
    // renaming away and back. The folder beneath the disk holds the caller's rules but not the
    // item: a scan that lost the disk would answer clean. A rule names a path in her mount: a scan
    // that did not hide it waits there until its time limit.
    const QString ruleText = rules(family("Evil", "/Users/alice/Library/Evil")
                                   + family("Hers", "/Users/alice/rK/machine/agent"));
    // The Evil folder is removed before the tmpfs goes on, so the folder beneath the disk holds
    // the rules but not the item.
    ASSERT_TRUE(QDir(m_mac.path("/Users/alice/Library/Evil")).removeRecursively());
    RuleFileWriter::write(m_rulePath, ruleText);
    // A 16 MB tmpfs is mounted over the fake root; from now on its folders and files live on this
    // disk.
    const SmallTmpfs disk(m_mac.root(), QStringLiteral("16m"));
    if (!disk.mounted())
        GTEST_SKIP() << "no tmpfs can be mounted here";
    // The disk's root is opened to 0755 so the scan and other users can walk into it.
    ASSERT_EQ(::chmod(QFile::encodeName(m_mac.root()).constData(), 0755), 0);
    m_mac.makeFolder("/Users/alice/Library/Evil");
    // The Evil folder and the rules are written again, this time on the disk, so only a scan that
    // sees the disk finds the item.
    RuleFileWriter::write(m_rulePath, ruleText);
    // The root is named machine, so when rK is a link to the root's parent folder,
    // /Users/alice/rK/machine leads back to the disk's own mount point.
    ASSERT_EQ(QFileInfo(m_mac.root()).fileName(), "machine");
    const QString swapped = m_mac.makeFolder("/Users/alice/rK");
    const QString hers = m_mac.makeFolder("/Users/alice/rK/machine");
    // A five-second scan limit bounds any scan that waits on her mount.
    m_mac.setProductSetting("Helper/ScanTimeLimit", 5);
    ZelkGardwell helper(bus(), m_authorizer, UninstallLists(QStringList {}));
    const StalledFuseMount stalled(hers, plainUser);
    if (!stalled.mounted())
        GTEST_SKIP() << stalled.why().toStdString();

    // Each scan finds the planted item or fails saying why; none answers success without it.
    for (const QString &linkTarget : {QFileInfo(m_mac.root()).path(), QString()}) {
        const FolderSwapper swapper(swapped, linkTarget);
        ASSERT_TRUE(swapper.started()) << swapper.why().toStdString();
        int failed = 0;
        for (int round = 0; round < 6; ++round) {
            // The log is removed before each round, so readAll sees only this round's scan.
            QFile::remove(m_logPath);
            std::optional<ScanAnswer> answer;
            startScan(helper, answer, m_notifier);
            ASSERT_TRUE(waitFor([&] { return answer.has_value(); })) << "round " << round;
            QFile log(m_logPath);
            log.open(QIODevice::ReadOnly);
            if (answer->success) {
                EXPECT_EQ(answer->groups.size(), 1) << "round " << round;
            } else {
                ++failed;
                // A failed scan must say in the caller's log that root's view of the disk could
                // not be made.
                EXPECT_TRUE(log.readAll().contains("root's view of the disk cannot be made"))
                    << round;
            }
            ASSERT_TRUE(waitFor([&] { return !helper.isScanning(); }));
        }
        // Failures are recorded as a property only; no limit is checked on them.
        RecordProperty(linkTarget.isEmpty() ? "failedWhileRenamed" : "failedWhileLinked", failed);
    }
}

TEST_F(ZelkGardwellTest, RequestsPastTheirTimeLimitAreAnsweredAndHoldNoOtherMove)
{
    // A file system root mounted is entered, so only the time limits end what waits on it.
    const QString stalledFolder = m_mac.makeFolder("/Users/bob/Library/Stalled");
    const QString onStalled = stalledFolder + "/agent";
    const QString agent = m_mac.writeFile("/Users/alice/Library/Evil/agent", "evil");
    const QString folder = m_mac.makeFolder("/var/root/.Trash/Tessaly Removals");
    m_mac.setProductSetting("Helper/ScanTimeLimit", 1);
    m_mac.setProductSetting("Helper/MoveTimeLimit", 1);
    RuleFileWriter::write(m_rulePath, rules(family("Stalled", "/Users/bob/Library/Stalled/agent")));
    ZelkGardwell helper(bus(), m_authorizer, listing({onStalled, agent}));
    // The stalled mount belongs to uid 0, so the helper enters it, and only the one-second limits
    // answer what waits there.
    const StalledFuseMount stalled(stalledFolder, 0);
    if (!stalled.mounted())
        GTEST_SKIP() << stalled.why().toStdString();

    std::optional<ScanAnswer> answer;
    startScan(helper, answer, m_notifier);
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    // The scan is answered false once its time limit passes, and a false completion notification
    // follows.
    EXPECT_FALSE(answer->success);
    ASSERT_TRUE(waitFor([&] { return postedCount(ZelkNotification::ScanCompletedNotification); }));
    EXPECT_EQ(lastPosted(ZelkNotification::ScanCompletedNotification).value("success"),
              QVariant(false));
    // The next scan runs in a worker of its own, and waits there until its own limit.
    std::optional<ScanAnswer> next;
    startScan(helper, next, m_notifier);
    ASSERT_TRUE(waitFor([&] { return next.has_value(); }));
    EXPECT_FALSE(next->success);

    std::optional<QStringList> waiting;
    std::optional<QStringList> behind;
    // The stalled item's move is started first; the agent's move must still succeed while the
    // first waits out its limit.
    startMove(helper, onStalled, folder, waiting);
    startMove(helper, agent, folder, behind);
    ASSERT_TRUE(waitFor([&] { return waiting && behind; }));
    EXPECT_EQ(*waiting, QStringList {onStalled});
    EXPECT_TRUE(behind->isEmpty());
    EXPECT_TRUE(QFile::exists(folder + "/agent"));
}

TEST_F(ZelkGardwellTest, AMoveAnsweredAtItsTimeLimitNamesOnlyWhatItHadNotMovedByThen)
{
    const QString stalledFolder = m_mac.makeFolder("/Users/bob/Library/Stalled");
    const QString onStalled = stalledFolder + "/agent";
    const QString agent = m_mac.writeFile("/Users/alice/Library/Evil/agent", "evil");
    const QString folder = m_mac.makeFolder("/var/root/.Trash/Tessaly Removals");
    m_mac.setProductSetting("Helper/MoveTimeLimit", 1);
    ZelkGardwell helper(bus(), m_authorizer, listing({onStalled, agent}));
    // Root's own mount is entered, so only the time limit answers the move that waits on it.
    const StalledFuseMount stalled(stalledFolder, 0);
    if (!stalled.mounted())
        GTEST_SKIP() << stalled.why().toStdString();

    std::optional<QStringList> answer;
    bool agentMovedByThen = false;
    // The agent comes first in the request and the stalled item second.
    helper.moveFilesToQuarantine(
        bus().baseService(), {agent, onStalled}, folder, {},
        [&](const QStringList &failed) {
            // Records whether the agent was already in the removal folder when the answer came.
            agentMovedByThen = QFile::exists(folder + "/agent");
            answer = failed;
        },
        [&answer](const QString &why) { answer = QStringList {why}; });
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    EXPECT_TRUE(answer->contains(onStalled));
    // The agent is listed as not moved exactly when it had not been moved by the time of the
    // answer.
    EXPECT_EQ(answer->contains(agent), !agentMovedByThen) << answer->join(", ").toStdString();
    // The agent's move finishes in the end, even after the answer has been given.
    ASSERT_TRUE(waitFor([&] { return QFile::exists(folder + "/agent"); }));
}

// Threads of this process that wait for a FUSE file system's answer.
int threadsWaitingOnFuse()
{
    // Each thread of this process has a folder under /proc/self/task; its wchan file names the
    // kernel function the thread is waiting in.
    const QDir tasks(QStringLiteral("/proc/self/task"));
    const QStringList names = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return int(std::count_if(names.cbegin(), names.cend(), [&tasks](const QString &task) {
        QFile wchan(tasks.filePath(task + "/wchan"));
        // A thread counts when its wait channel name starts with fuse; a wchan file that cannot be
        // read does not count.
        return wchan.open(QIODevice::ReadOnly) && wchan.readAll().startsWith("fuse");
    }));
}

TEST_F(ZelkGardwellTest, OneUsersMovesThatWaitOnHerFileSystemHoldNoOtherUsersMove)
{
    // A plain user's connection: the helper learns her uid from the bus, as for any caller.
    BusPeerProcess her({"say-name"}, plainUser);
    const QString herName = her.waitForLine();
    // Unique bus names begin with a colon, so anything else means the peer did not connect.
    ASSERT_TRUE(herName.startsWith(':')) << herName.toStdString();
    // She reaches her own folder through the machine's.
    ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(m_mac.root()).path()).constData(), 0755), 0);
    const QString herMount = m_mac.makeFolder("/Users/carol/Stalled");
    const QString agent = m_mac.writeFile("/Users/bob/Library/LaunchAgents/agent.plist", "evil");
    const QString folder = m_mac.makeFolder("/var/root/.Trash/Tessaly Removals");
    // Six of her moves, each answered into its own slot.
    std::array<std::optional<QStringList>, 6> hers;
    std::optional<QStringList> roots;
    ZelkGardwell helper(bus(), m_authorizer, listing({agent}));
    // Goes before the helper, so her moves' calls fail and the helper can end.
    const StalledFuseMount stalled(herMount, plainUser);
    if (!stalled.mounted())
        GTEST_SKIP() << stalled.why().toStdString();

    // Her removal folder lies on her own file system, which never answers: each of her moves
    // waits on it until its time limit, an hour away.
    for (std::optional<QStringList> &answer : hers) {
        // Her requests carry her bus name as caller, and their removal folder lies on her stalled
        // mount.
        helper.moveFilesToQuarantine(
            herName, {agent}, herMount + "/Removals", {},
            [&answer](const QStringList &failed) { answer = failed; },
            [&answer](const QString &why) { answer = QStringList {why}; });
        QCoreApplication::processEvents();
    }
    // At least one thread must be blocked in FUSE, so her moves are really waiting when root's
    // move starts.
    ASSERT_TRUE(waitFor([] { return threadsWaitingOnFuse() > 0; }));

    startMove(helper, agent, folder, roots);
    ASSERT_TRUE(waitFor([&] { return roots.has_value(); }));
    // Root's move completes with nothing left unmoved while hers still wait.
    EXPECT_TRUE(roots->isEmpty());
    EXPECT_TRUE(QFile::exists(folder + "/agent.plist"));
    for (const std::optional<QStringList> &answer : hers)
        EXPECT_FALSE(answer.has_value()) << "hers still wait: " << answer->join(", ").toStdString();
}

TEST_F(ZelkGardwellTest, AMoveWhoseTimeLimitComesBeforeItsTurnIsAnsweredAndNeverMade)
{
    const QString stalledFolder = m_mac.makeFolder("/Users/bob/Library/Stalled");
    const QString agent = m_mac.writeFile("/Users/alice/Library/Evil/agent", "evil");
    const QString folder = m_mac.makeFolder("/var/root/.Trash/Tessaly Removals");
    m_mac.setProductSetting("Helper/MoveTimeLimit", 1);
    QStringList onStalled;
    // Exactly runningPerUid stalled items, so root's moves fill every thread root may use.
    for (int i = 0; i < MoveThreads::runningPerUid; ++i)
        onStalled << stalledFolder + QStringLiteral("/agent%1").arg(i);
    std::vector<std::optional<QStringList>> waiting(onStalled.size());
    std::optional<QStringList> behind;
    {
        ZelkGardwell helper(bus(), m_authorizer, listing(onStalled + QStringList {agent}));
        // Root's own mount is entered: root's moves of what lies there hold every thread that
        // root's moves may take.
        auto stalled = std::make_unique<StalledFuseMount>(stalledFolder, 0);
        if (!stalled->mounted())
            GTEST_SKIP() << stalled->why().toStdString();
        for (qsizetype i = 0; i < onStalled.size(); ++i)
            startMove(helper, onStalled[i], folder, waiting[i]);
        // Waiting until that many threads are blocked in FUSE makes sure every thread is taken
        // before the agent's move comes.
        ASSERT_TRUE(waitFor([&] { return threadsWaitingOnFuse() >= onStalled.size(); }));

        // The agent's move has to queue, and its one-second limit passes before any thread frees,
        // so it is answered with the agent as not moved.
        startMove(helper, agent, folder, behind);
        ASSERT_TRUE(waitFor([&] { return behind.has_value(); }));
        EXPECT_EQ(*behind, QStringList {agent});
        // Its turn comes once those end; the helper ends once it has had it.
        stalled.reset();
    }
    // Checked after the helper is gone: a move answered as not moved never took place later.
    EXPECT_TRUE(QFile::exists(agent)) << "answered as not moved, so it stays";
    EXPECT_FALSE(QFile::exists(folder + "/agent"));
}
} // namespace

// A thousand of her dead mounts deep inside the disk, and one whose table line passes 2 MB:
// the admin's scan is neither held nor failed and finds the item beside them.
TEST_F(ZelkGardwellTest, AThousandDeadMountsOfHersHoldNoScan)
{
    // Bob's agent lies outside the many-mount folders and is the only item the rules name.
    const QString agent = m_mac.writeFile("/Users/bob/Library/LaunchAgents/agent.plist", "evil");
    RuleFileWriter::write(m_rulePath,
                          rules(family("Agent", "/Users/bob/Library/LaunchAgents/agent.plist")));
    ZelkGardwell helper(bus(), m_authorizer, listing({agent}));
    // Go before the helper, so a call that waits on them fails and the helper can end.
    const DeepMounts many(m_mac.path("/Users/alice/many"), 25, 1, 1000, plainUser);
    if (!many.made())
        GTEST_SKIP() << many.why().toStdString();
    // The second set is built with very different arguments from the first and must be made too.
    const DeepMounts longLine(m_mac.path("/Users/alice/long"), 8300, 255, 1, plainUser);
    ASSERT_TRUE(longLine.made()) << longLine.why().toStdString();
    std::optional<ScanAnswer> answer;
    startScan(helper, answer, m_notifier);
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    EXPECT_TRUE(answer->success);
    // The scan must succeed and find only bob's agent beside her mounts.
    EXPECT_EQ(answer->groups.size(), 1);
}
