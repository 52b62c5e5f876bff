/*
 * Tests of AdwareScanner, each built over a rule document that RuleFileWriter writes into a
 * FakeMac scratch tree. scannerFor hooks a RecordingPoster and the fixture's AppNotifier to the
 * scanner, and the test then runs either the helper loop (scanGUIRoot) or the in-process loop
 * (scan). Tests check the findings, the posted notifications, the progress reports and the log
 * file. The builders rules, family and pathItem compose the XML, and groupSummary flattens
 * detection groups into "family=path|path" strings so results compare as string lists. Some state
 * is shared across tests: the Logger path and MainBundle settings are process-wide, and FakeMac
 * product settings choose worker threads and time limits.
 */
#include "FakeMac.h"
#include "LogCapture.h"
#include "RuleFileWriter.h"
#include "TestBuses.h"
#include "base/AppNotifier.h"
#include "base/FileLookupCache.h"
#include "base/Logger.h"
#include "base/MainBundle.h"
#include "base/ZelkNotification.h"
#include "engine/AdwareFileRemovalAction.h"
#include "engine/AdwareScanner.h"
#include "engine/DetectedThreatsCoding.h"
#include "engine/ExclusionList.h"
#include "platform/PropertyList.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>

#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {
// One recorded post: the notification name, its parameter map, and the notifier pointer that came
// with it, so a test can check that every post carried the fixture's notifier.
struct Posted
{
    QString name;
    QVariantMap parameters;
    const AppNotifier *notifier = nullptr;
};

// Keeps each post in call order instead of delivering it, and reports success for every one.
class RecordingPoster : public ScanNotificationPoster
{
public:
    // The post is appended before onPost runs, so the hook can read it as posted.last(). A hook
    // may change the scanner's state in the middle of a scan, as the cancel test does from B's
    // progress post.
    bool post(const QString &name, const QVariantMap &parameters,
              const AppNotifier *notifier) override
    {
        posted.append({name, parameters, notifier});
        if (onPost)
            onPost(posted.last());
        return true;
    }

    // Picks out the progress posts in order and reads their "progress" value as a double. For
    // example, four families give 0, 0.25, 0.5 and 0.75.
    QList<double> progressValues() const
    {
        QList<double> values;
        for (const Posted &post : posted) {
            if (post.name == "ZelkScanProgressNotification")
                values.append(post.parameters.value("progress").toDouble());
        }
        return values;
    }
    // Counts posts whose name matches exactly. Tests use it to require one findings notification,
    // or none.
    qsizetype count(const QString &name) const
    {
        return std::count_if(posted.cbegin(), posted.cend(),
                             [&name](const Posted &post) { return post.name == name; });
    }

    // Public so a test can clear it between cases and read its first and last entries.
    QList<Posted> posted;
    // Empty by default; post() checks it before calling it.
    std::function<void(const Posted &)> onPost;
};

// The progress sink that FakeServiceDelegate hands out. The title is dropped, messages and
// progress values are appended in call order, and each showDetectedAdware call becomes one entry,
// so a test can count those calls.
class RecordingCallback : public ScanProgressCallback
{
public:
    void showScanProgress(const QString &title, const QString &message, double progress) override
    {
        messages.append(message);
        progressValues.append(progress);
    }
    void showDetectedAdware(const QList<AdwareDetectionGroupPtr> &groups) override
    {
        detected.append(groups);
    }

    QStringList messages;
    QList<double> progressValues;
    QList<QList<AdwareDetectionGroupPtr>> detected;
};

// Gives the scanner the recording callback as its connection proxy, and answers cancelScanning
// from a field the test flips between scans.
class FakeServiceDelegate : public AdwareScannerServiceDelegate
{
public:
    std::shared_ptr<ScanProgressCallback> xpcConnectionProxy() override { return proxy; }
    bool cancelScanning() override { return cancel; }

    // Shared, so the test keeps reading what the scanner reported through it after the scan ends.
    std::shared_ptr<RecordingCallback> proxy = std::make_shared<RecordingCallback>();
    bool cancel = false;
};

// Wraps family markup into a whole rule document. An empty string gives a document with no
// families, which the scanner reports as "No rules to scan with".
QString rules(const QString &families)
{
    return RuleFileWriter::document(families);
}

// The attributes string is placed right after type="path", so it must begin with a space. For
// example, pathItem("/A.app", " optional=\"true\"") gives <item type="path"
// optional="true">/A.app</item>.
QString pathItem(const QString &path, const QString &attributes = {})
{
    return QStringLiteral("<item type=\"path\"%1>%2</item>").arg(attributes, path);
}

// The element name is the threat type. For example, family("P", items, "pup") gives <pup
// name="P">…</pup>, and the default type is adware.
QString family(const QString &name, const QString &items, const QString &type = "adware")
{
    return QStringLiteral("<%1 name=\"%2\">%3</%1>").arg(type, name, items);
}

// Gives one line per group, in group order, with each item's description joined by "|" in removal
// order, for example "Mixed=/…/Normal.app|/…/Extra.app". Comparing two summaries therefore also
// checks the order.
QStringList groupSummary(const QList<AdwareDetectionGroupPtr> &groups)
{
    QStringList lines;
    for (const AdwareDetectionGroupPtr &group : groups) {
        QStringList items;
        for (const AdwareRemovalActionPtr &item : group->adwareRemovals())
            items.append(item->description());
        lines.append(group->adwareName() + "=" + items.join("|"));
    }
    return lines;
}

// What each family's first item finds when built and tested on its own, outside a scan.
QStringList findingsOfFirstItemsAlone(AdwareScanner &scanner)
{
    QStringList found;
    // Walks the signature nodes in document order and parses only each family's first child under
    // the family's name. An item is kept only when it parses and exists(). The output uses the
    // same "family=description" form as groupSummary, so the two compare equal only when each
    // family's finding comes from that first item.
    for (const SignatureNode &node : scanner.signatureData()->signatureNodes()) {
        const AdwareRemovalActionPtr item
            = scanner.parseAdwareItemNode(node.children.first(), node.attribute("name"));
        if (item && item->exists())
            found.append(node.attribute("name") + "=" + item->description());
    }
    return found;
}

// Gives each test its own fake tree, log file and rule path, one AppNotifier, and one poster
// shared by every scanner the test builds.
class ScannerTest : public ::testing::Test
{
protected:
    // Sends the process logger to a file in this test's scratch folder, so log() reads only this
    // test's lines. It also points the bundle at a folder under scratch that the test never
    // creates.
    void SetUp() override
    {
        logPath = mac.scratch() + "/log.txt";
        Logger::instance().setLogFilePath(logPath);
        MainBundle::setResourceFolder(mac.scratch() + "/no-bundle");
        rulePath = mac.scratch() + "/rules/signatures.ref";
    }
    // Clears the resource folder so later tests do not inherit this scratch path. The logger path
    // is left as it is.
    void TearDown() override { MainBundle::setResourceFolder(QString()); }

    // A scanner over the rules, with its notifications recorded.
    std::unique_ptr<AdwareScanner> scannerFor(const QString &document)
    {
        // The document is written before the scanner is built from the path. Each call rewrites
        // the same rulePath, which is why looping tests build a fresh scanner after each write.
        RuleFileWriter::write(rulePath, document);
        auto scanner = std::make_unique<AdwareScanner>(rulePath);
        scanner->setNotificationPoster(poster);
        scanner->setAppNotifier(&notifier);
        return scanner;
    }

    // Returns the whole log, or an empty string when the file is missing, as it is after a test
    // removes it before a scan.
    QString log() const
    {
        QFile file(logPath);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Maps a home-relative path into the fake tree. For example, home("alice", "Library/Twice") is
    // mac.path("/Users/alice/Library/Twice").
    QString home(const QString &user, const QString &rest) const
    {
        return mac.path("/Users/" + user + "/" + rest);
    }

    FakeMac mac;
    QString logPath;
    QString rulePath;
    AppNotifier notifier;
    // One poster for all of a test's scanners, so posts pile up across scans unless a test clears
    // them.
    std::shared_ptr<RecordingPoster> poster = std::make_shared<RecordingPoster>();
};
} // namespace

// Four families are scanned and only Two.app exists. The helper loop posts a progress notification
// before each family and then one findings notification, and the log gets the scan's opening,
// version, finding, time and closing lines.
TEST_F(ScannerTest, HelperLoopPostsProgressBeforeEachFamilyAndTheFindings)
{
    mac.writeFile("/Applications/Two.app", "x");
    auto scanner = scannerFor(rules(family("One", pathItem("/Applications/One.app"))
                                    + family("Two", pathItem("/Applications/Two.app"))
                                    + family("Three", pathItem("/Applications/Three.app"))
                                    + family("Four", pathItem("/Applications/Four.app"))));
    ASSERT_TRUE(scanner->scanGUIRoot());
    // Progress is posted as i/4 before family i, so the values stop at 0.75 and no post reaches
    // 1.0.
    EXPECT_EQ(poster->progressValues(), QList<double>({0.0, 0.25, 0.5, 0.75}));
    EXPECT_EQ(poster->posted.first().parameters.value("message"), "One");
    for (const Posted &post : poster->posted)
        EXPECT_EQ(post.notifier, &notifier);
    ASSERT_EQ(poster->count("ZelkScanShowDetectedThreatNotification"), 1);

    // The findings notification is the last post, and it carries the groups as encoded bytes under
    // "detectedThreats".
    const QList<AdwareDetectionGroupPtr> sent = DetectedThreatsCoding::decode(
        poster->posted.last().parameters.value("detectedThreats").toByteArray());
    // After decoding, the payload must list exactly the one found family. It must also match what
    // the scanner keeps for adwareDetected and detectedAdwareItems.
    EXPECT_EQ(groupSummary(sent), QStringList({"Two=" + mac.path("/Applications/Two.app")}));
    EXPECT_TRUE(scanner->adwareDetected());
    EXPECT_EQ(groupSummary(scanner->detectedAdwareItems()), groupSummary(sent));

    const QString text = log();
    EXPECT_TRUE(text.contains("----- Scan Started -----"));
    // This expects the version line for the rule header that RuleFileWriter::document writes.
    EXPECT_TRUE(text.contains("Scanning with rules version 42 (Nov 30)"));
    EXPECT_TRUE(text.contains("Two : " + mac.path("/Applications/Two.app")));
    EXPECT_TRUE(text.contains("*** Scan time: "));
    EXPECT_TRUE(text.contains("------ Scan Ended ------"));
}

// OnlyOptional finds only its optional item, and Other finds its optional Extra.app but not its
// normal item, so neither is reported. Mixed finds both kinds, so both of its items are reported.
TEST_F(ScannerTest, OptionalFindingsCountOnlyWithANormalOneOfTheirFamily)
{
    mac.writeFile("/Applications/Normal.app", "x");
    mac.writeFile("/Applications/Extra.app", "x");
    mac.writeFile("/Applications/Alone.app", "x");
    const QString optional = " optional=\"true\"";
    auto scanner
        = scannerFor(rules(family("OnlyOptional", pathItem("/Applications/Alone.app", optional))
                           + family("Mixed",
                                    pathItem("/Applications/Extra.app", optional)
                                        + pathItem("/Applications/Normal.app"))
                           + family("Other",
                                    pathItem("/Applications/Missing.app")
                                        + pathItem("/Applications/Extra.app", optional))));
    ASSERT_TRUE(scanner->scanGUIRoot());
    // Extra.app comes first in the Mixed family, yet it is expected last, so optional findings are
    // listed after the normal ones.
    EXPECT_EQ(groupSummary(scanner->detectedAdwareItems()),
              QStringList({"Mixed=" + mac.path("/Applications/Normal.app") + "|"
                           + mac.path("/Applications/Extra.app")}));
}

// Whatever found it, a reported finding is in the scan log as the listings show it: an optional
// one with its family, a path holding a comma as one line; in either loop.
TEST_F(ScannerTest, EveryReportedFindingIsLoggedAsListed)
{
    const QString normal = mac.writeFile("/Applications/Normal.app", "x");
    const QString extra = mac.writeFile("/Applications/Extra.app", "x");
    const QString comma = mac.writeFile("/Applications/Glimmer, Inc.app", "x");
    const QString document = rules(family("Mixed",
                                          pathItem("/Applications/Extra.app", " optional=\"true\"")
                                              + pathItem("/Applications/Normal.app")
                                              + pathItem("/Applications/Glimmer, Inc.app")));
    // Runs the same check for the helper loop and then the in-process loop. The log is removed
    // first so that only this run's lines are read.
    for (const bool helper : {true, false}) {
        QFile::remove(logPath);
        auto scanner = scannerFor(document);
        ASSERT_TRUE(helper ? scanner->scanGUIRoot() : scanner->scan());
        QStringList logged;
        for (const QString &line : log().split('\n')) {
            // Keeps lines carrying the family name and drops everything before the first " : ". A
            // path that contains ", " must still come out as one whole line.
            if (line.contains(" : Mixed : "))
                logged.append(line.section(" : ", 1));
        }
        // The normal items appear in document order, comma path included, and the optional one
        // comes last, matching the order of the listings.
        EXPECT_EQ(logged,
                  QStringList({"Mixed : " + normal, "Mixed : " + comma, "Mixed : " + extra}))
            << (helper ? "helper loop" : "in-process loop");
    }
}

// The in-process loop's opening and closing lines come from the string table of the process
// that runs it: the command line's (no front end) or the scan service's (a front end).
TEST_F(ScannerTest, InProcessLoopTakesItsOpeningAndClosingLinesFromTheBundle)
{
    // On exit, the string table is pointed at a file under scratch that the test never writes, so
    // later tests do not read the bundle's tables.
    const auto noTable
        = qScopeGuard([this] { MainBundle::setStringTable(mac.scratch() + "/none.json"); });
    const QString tables = QStringLiteral(TESSALY_BUNDLE) + "/strings/";
    const QString document = rules(family("A", pathItem("/Applications/A.app")));
    // Takes the last line of the trimmed log without its first " : " field, which gives the
    // closing line the test compares.
    const auto lastLine = [this] { return log().trimmed().split('\n').last().section(" : ", 1); };

    // With the first table and no service delegate, the closing line must be the plain "Scan
    // Ended" one.
    MainBundle::setStringTable(tables + "kavo.json");
    ASSERT_TRUE(scannerFor(document)->scan());
    EXPECT_EQ(lastLine(), "------ Scan Ended ------");

    MainBundle::setStringTable(tables + "tessaly-xpc-service.json");
    FakeServiceDelegate service;
    // With the service table and a delegate, a scan that is not cancelled returns true and closes
    // with "Scan Ended". A cancelled scan returns false and closes with "Scan Cancelled". The
    // opening line must be a whole line in both cases.
    for (const bool cancel : {false, true}) {
        QFile::remove(logPath);
        auto scanner = scannerFor(document);
        scanner->setServiceDelegate(&service);
        service.cancel = cancel;
        EXPECT_EQ(scanner->scan(), !cancel);
        EXPECT_TRUE(log().contains(" : ----- Scan Started -----\n")) << log().toStdString();
        EXPECT_EQ(lastLine(), cancel ? "---- Scan Cancelled ----" : "------ Scan Ended ------");
    }
}

// alice is the only home in the tree, so the relative item and the absolute item name the same
// folder, and the group must hold that path once.
TEST_F(ScannerTest, ThePathTwoItemsOfAFamilyReportCountsOnce)
{
    mac.writeFile("/Users/alice/Library/Twice/file", "x");
    auto scanner = scannerFor(rules(family("Fam",
                                           pathItem("Library/Twice", " relativeTo=\"home\"")
                                               + pathItem("/Users/alice/Library/Twice"))));
    ASSERT_TRUE(scanner->scanGUIRoot());
    EXPECT_EQ(groupSummary(scanner->detectedAdwareItems()),
              QStringList({"Fam=" + home("alice", "Library/Twice")}));
}

// Pupish is listed first, so groups[0] is the pup family. setIgnorePUPs decides pupItem on that
// family's items only, while the adware family's item stays unmarked either way.
TEST_F(ScannerTest, PupMarkFollowsIgnorePupsForPupFamiliesOnly)
{
    mac.writeFile("/Applications/Pup.app", "x");
    mac.writeFile("/Applications/Ad.app", "x");
    const QString document = rules(family("Pupish", pathItem("/Applications/Pup.app"), "pup")
                                   + family("Addy", pathItem("/Applications/Ad.app")));
    for (const bool ignore : {false, true}) {
        auto scanner = scannerFor(document);
        scanner->setIgnorePUPs(ignore);
        ASSERT_TRUE(scanner->scan());
        const QList<AdwareDetectionGroupPtr> groups = scanner->detectedAdwareItems();
        ASSERT_EQ(groups.size(), 2);
        EXPECT_EQ(groups[0]->threatType(), "pup");
        EXPECT_EQ(groups[0]->adwareRemovals().first()->pupItem(), ignore);
        EXPECT_EQ(groups[0]->adwareRemovals().first()->threatType(), "pup");
        EXPECT_FALSE(groups[1]->adwareRemovals().first()->pupItem());
    }
}

TEST_F(ScannerTest, CancelStopsAtTheNextFamilyBoundary)
{
    mac.writeFile("/Applications/A.app", "x");
    mac.writeFile("/Applications/B.app", "x");
    auto scanner = scannerFor(rules(family("A", pathItem("/Applications/A.app"))
                                    + family("B", pathItem("/Applications/B.app"))
                                    + family("C", pathItem("/Applications/C.app"))));
    scanner->setCancelScanning(true); // an earlier cancel is dropped at scan start
    // Raises the cancel from inside B's progress post, after family A has already found A.app.
    poster->onPost = [&scanner](const Posted &post) {
        if (post.parameters.value("message") == "B")
            scanner->setCancelScanning(true);
    };
    EXPECT_FALSE(scanner->scanGUIRoot());
    // Only A and B were announced. C gets no progress post, and there is no findings notification.
    EXPECT_EQ(poster->progressValues().size(), 2);
    EXPECT_EQ(poster->count("ZelkScanShowDetectedThreatNotification"), 0);
    // A's finding is dropped, the scan time stays 0, and the log ends on the cancelled line with
    // no time line.
    EXPECT_TRUE(scanner->detectedAdwareItems().isEmpty());
    EXPECT_EQ(scanner->scanTime(), 0.0);
    EXPECT_FALSE(log().contains("Scan time"));
    EXPECT_TRUE(log().endsWith("---- Scan Cancelled ----\n")) << log().toStdString();
}

TEST_F(ScannerTest, BrokenRuleDocumentsFailTheScan)
{
    mac.writeFile("/Applications/A.app", "x");
    // Each case pairs a label for failure output with a document and the text its failure must put
    // in the log.
    const struct
    {
        const char *what;
        QString document;
        const char *logged;
    } cases[] = {
        {"comment between families",
         rules(family("A", pathItem("/Applications/A.app")) + "<!-- note -->"
               + family("B", pathItem("/Applications/B.app"))),
         "AdwareScanner:scan exception"},
        {"item without content", rules(family("A", "<item type=\"path\"/>")),
         "AdwareScanner:scan exception"},
        {"no families", rules(QString()), "No rules to scan with"},
    };
    // The log and the posts are reset per case. Each scanner is built directly, without the
    // fixture's AppNotifier, and both loops must return false for it.
    for (const auto &testCase : cases) {
        QFile::remove(logPath);
        poster->posted.clear();
        RuleFileWriter::write(rulePath, testCase.document);
        AdwareScanner scanner(rulePath);
        scanner.setNotificationPoster(poster);
        EXPECT_FALSE(scanner.scanGUIRoot()) << testCase.what;
        EXPECT_FALSE(scanner.scan()) << testCase.what;
        EXPECT_TRUE(log().contains(testCase.logged)) << testCase.what;
        EXPECT_EQ(poster->count("ZelkScanShowDetectedThreatNotification"), 0) << testCase.what;
    }
}

TEST_F(ScannerTest, CleanMachineSucceedsWithoutFindingsAndRebootFollowsTheFindings)
{
    // The restart attribute matters only when its item is found: a scan that finds nothing
    // succeeds with no reboot and no findings notification.
    auto scanner
        = scannerFor(rules(family("Fam", pathItem("/Applications/Fam.app", " restart=\"true\""))));
    ASSERT_TRUE(scanner->scanGUIRoot());
    EXPECT_FALSE(scanner->adwareDetected());
    EXPECT_FALSE(scanner->needsReboot());
    EXPECT_EQ(poster->count("ZelkScanShowDetectedThreatNotification"), 0);

    // The file is created after the first scan, and the same scanner's second scan must find it
    // and now need a reboot.
    mac.writeFile("/Applications/Fam.app", "x");
    ASSERT_TRUE(scanner->scanGUIRoot());
    EXPECT_TRUE(scanner->adwareDetected());
    EXPECT_TRUE(scanner->needsReboot());
}

TEST_F(ScannerTest, InProcessLoopReportsToTheServiceAndTheProgressHook)
{
    mac.writeFile("/Applications/B.app", "x");
    // Adds a second home folder, bob's, to the fake tree.
    mac.writeFile("/Users/bob/Library/Preferences/placeholder", "");
    auto scanner = scannerFor(rules(family("A", pathItem("/Applications/A.app"))
                                    + family("B", pathItem("/Applications/B.app"))));
    FakeServiceDelegate service;
    scanner->setServiceDelegate(&service);
    QList<ScanProgress> reports;
    scanner->setProgressHook(
        [&reports](const ScanProgress &progress) { reports.append(progress); });

    ASSERT_TRUE(scanner->scan());
    // With a service delegate, progress and findings go to the proxy instead of the poster. The
    // two families give 0 and 0.5, and the findings arrive in one call.
    EXPECT_EQ(service.proxy->messages, QStringList({"A", "B"}));
    EXPECT_EQ(service.proxy->progressValues, QList<double>({0.0, 0.5}));
    ASSERT_EQ(service.proxy->detected.size(), 1);
    EXPECT_EQ(groupSummary(service.proxy->detected.first()),
              QStringList({"B=" + mac.path("/Applications/B.app")}));
    EXPECT_TRUE(poster->posted.isEmpty());

    // The hook gets one report before each family and one final report. The report for B counts
    // one family done of two and one item scanned. The final report is finished and successful at
    // 1.0 with one item detected and the same groups.
    ASSERT_EQ(reports.size(), 3);
    EXPECT_EQ(reports[1].familyName, "B");
    EXPECT_EQ(reports[1].familiesScanned, 1);
    EXPECT_EQ(reports[1].familiesTotal, 2);
    EXPECT_EQ(reports[1].itemsScanned, 1);
    EXPECT_TRUE(reports[2].finished && reports[2].success && !reports[2].cancelled);
    EXPECT_EQ(reports[2].fraction, 1.0);
    EXPECT_EQ(reports[2].itemsDetected, 1);
    EXPECT_EQ(groupSummary(reports[2].groups), groupSummary(service.proxy->detected.first()));
}

TEST_F(ScannerTest, InProcessLoopHonoursOnlyTheServiceCancel)
{
    auto scanner = scannerFor(rules(family("A", pathItem("/Applications/A.app"))));
    FakeServiceDelegate service;
    scanner->setServiceDelegate(&service);
    // The scanner's own cancel flag does not stop the in-process loop while a delegate is set: the
    // scan still returns true.
    scanner->setCancelScanning(true);
    EXPECT_TRUE(scanner->scan());
    // Only the service's cancel makes scan return false. The last hook report must then be both
    // finished and cancelled.
    service.cancel = true;
    QList<ScanProgress> reports;
    scanner->setProgressHook(
        [&reports](const ScanProgress &progress) { reports.append(progress); });
    EXPECT_FALSE(scanner->scan());
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_TRUE(reports.last().finished && reports.last().cancelled);
}

TEST_F(ScannerTest, ConsoleDelegateHearsWhyAScanHasNoRules)
{
    // Keeps the error text the scanner sends to its console delegate. A document with no families
    // must produce exactly one such message.
    struct Console : AdwareScannerDelegate
    {
        void consoleErrorMessage(AdwareScanner &, const QString &text) override
        {
            errors.append(text);
        }
        QStringList errors;
    } console;
    auto scanner = scannerFor(rules(QString()));
    EXPECT_FALSE(scanner->scan(&console));
    EXPECT_EQ(console.errors, QStringList({"No rules to scan with"}));
}

TEST_F(ScannerTest, LoginItemsAreEnumeratedAtScanStart)
{
    const QString list = mac.path("/Users/alice/Library/Preferences/com.apple.loginitems.plist");
    mac.makeFolder("/Users/alice/Library/Preferences");
    // Writes a login items list in alice's preferences, naming one item "Sneaky" under
    // SessionItems and CustomListItems.
    ASSERT_TRUE(PropertyList::write(
        list,
        QVariantMap {
            {"SessionItems",
             QVariantMap {{"CustomListItems", QVariantList {QVariantMap {{"Name", "Sneaky"}}}}}}},
        PropertyList::Format::Xml));
    // A login item rule naming that entry must be found, and exactly one login item must have been
    // enumerated.
    auto scanner = scannerFor(rules(family("Fam", "<item type=\"login\">Sneaky</item>")));
    ASSERT_TRUE(scanner->scanGUIRoot());
    EXPECT_EQ(scanner->loginItems().size(), 1);
    ASSERT_EQ(scanner->detectedAdwareItems().size(), 1);
}

TEST_F(ScannerTest, EachScanStartsWithAFreshFileLookupCache)
{
    // A yara item searches alice's Library/Drop for the marker text.
    const QString marker = "rule marker { strings: $a = \"PLANTED-MARKER\" condition: $a }";
    const QString document = rules(
        family("Yarr",
               QStringLiteral("<item type=\"yara\" scanPath=\"Library/Drop\" relativeTo=\"home\">"
                              "<![CDATA[%1]]></item>")
                   .arg(marker)));
    mac.writeFile("/Users/alice/Library/Elsewhere/payload", "PLANTED-MARKER");
    mac.makeFolder("/Users/alice/Library/Drop");
    // The marker file lives outside Drop and is reached only through a link inside Drop, so the
    // first scan must not find it.
    const QString entry = mac.makeLink(home("alice", "Library/Elsewhere/payload"),
                                       "/Users/alice/Library/Drop/payload");
    auto scanner = scannerFor(document);
    ASSERT_TRUE(scanner->scanGUIRoot());
    EXPECT_FALSE(scanner->adwareDetected()); // a link is never followed

    // The link is replaced by a real file holding the marker. The same scanner's second scan must
    // now find it, so what the first scan looked up is not reused.
    QFile::remove(entry);
    mac.writeFile("/Users/alice/Library/Drop/payload", "PLANTED-MARKER");
    ASSERT_TRUE(scanner->scanGUIRoot());
    EXPECT_TRUE(scanner->adwareDetected());
}

TEST_F(ScannerTest, DuplicateLogLinesAreWrittenOncePerHelperScan)
{
    auto scanner = scannerFor(rules(QString()));
    EXPECT_TRUE(scanner->checkDisplayDuplicateItem("Fam", "/x")); // no list yet: always
    EXPECT_TRUE(scanner->checkDisplayDuplicateItem("Fam", "/x"));
    // The helper scan's return value is ignored here, since this document has no families.
    scanner->scanGUIRoot();
    EXPECT_TRUE(scanner->checkDisplayDuplicateItem("Fam", "/x"));
    // After a helper scan, the first call for a family and path pair returns true and a repeat
    // returns false.
    EXPECT_FALSE(scanner->checkDisplayDuplicateItem("Fam", "/x"));
    EXPECT_TRUE(scanner->checkDisplayDuplicateItem("Fam", "/X")); // another file
}

TEST_F(ScannerTest, YaraItemsFindTheSameInAScanAsAlone)
{
    mac.writeFile("/Users/alice/Library/Drop/both", "ALPHA-MARK and BETA-MARK");
    mac.writeFile("/Users/alice/Library/Drop/alpha", "only ALPHA-MARK here");
    mac.writeFile("/Users/bob/Library/Drop/deep/beta", "BETA-MARK");
    // Builds a yara item over each home's Library/Drop with the rule text as CDATA.
    const auto yaraItem = [](const QString &source) {
        return QStringLiteral("<item type=\"yara\" scanPath=\"Library/Drop\" relativeTo=\"home\">"
                              "<![CDATA[%1]]></item>")
            .arg(source);
    };
    const QString alpha = "rule a { strings: $a = \"ALPHA-MARK\" condition: $a }";
    const QString twoRules = "rule a { strings: $a = \"ALPHA-MARK\" condition: $a }\n"
                             "rule b { strings: $b = \"BETA-MARK\" condition: $b }";
    const QString beta = "rule b { strings: $b = \"beta-mark\" nocase condition: $b }";
    const QString broken = "rule broken { condition: undefined_thing }";
    const QString privateOnly = "private rule p { condition: true }";
    // A global rule that fails keeps every rule of its text from matching.
    const QString global = "global rule g { strings: $g = \"ALPHA-MARK\" condition: $g }\n"
                           "rule b { strings: $b = \"BETA-MARK\" condition: $b }";
    const QString document
        = rules(family("Alpha", yaraItem(alpha)) + family("Both", yaraItem(twoRules))
                + family("Beta", yaraItem(beta)) + family("Broken", yaraItem(broken))
                + family("Private", yaraItem(privateOnly)) + family("Global", yaraItem(global)));
    auto scanner = scannerFor(document);

    // Takes each family's standalone findings before the scan, so both results come from the same
    // scanner and rules.
    const QStringList alone = findingsOfFirstItemsAlone(*scanner);
    ASSERT_TRUE(scanner->scanGUIRoot());
    QStringList inScan = groupSummary(scanner->detectedAdwareItems());
    EXPECT_EQ(inScan, alone);
    // Paths come in the file system's order; which families found what does not.
    const auto found = [&](const QString &familyName) {
        for (const AdwareDetectionGroupPtr &group : scanner->detectedAdwareItems()) {
            if (group->adwareName() == familyName) {
                // Only the first item's paths are read, and they are sorted so the comparison does
                // not depend on directory order.
                QStringList paths = group->adwareRemovals().first()->filePathsForItem();
                paths.sort();
                return paths;
            }
        }
        return QStringList();
    };
    // Four of the six families find something: Broken and Private find nothing.
    EXPECT_EQ(scanner->detectedAdwareItems().size(), 4);
    EXPECT_EQ(
        found("Alpha"),
        QStringList({home("alice", "Library/Drop/alpha"), home("alice", "Library/Drop/both")}));
    // Both's two rules each match some file, but only the file holding both markers is expected.
    // Global likewise expects only the file holding ALPHA-MARK.
    EXPECT_EQ(found("Both"), QStringList({home("alice", "Library/Drop/both")}));
    EXPECT_EQ(found("Global"), QStringList({home("alice", "Library/Drop/both")}));
    // The nocase rule finds alice's file and, for bob, the folder path Library/Drop/deep, not the
    // file inside it.
    EXPECT_EQ(found("Beta"),
              QStringList({home("alice", "Library/Drop/both"), home("bob", "Library/Drop/deep")}));
}

namespace {
// Adds nothing to BusTest, which supplies the bus setup and waitFor.
class ScannerBusTest : public BusTest
{
};
} // namespace

TEST_F(ScannerBusTest, HelperLoopNotificationsTravelOverTheBus)
{
    // Builds its own tree and log path, since this fixture does not set them up. No poster is set,
    // so posts go out over the bus.
    FakeMac mac;
    Logger::instance().setLogFilePath(mac.scratch() + "/log.txt");
    mac.writeFile("/Applications/Found.app", "x");
    const QString rulePath = mac.scratch() + "/signatures.ref";
    RuleFileWriter::write(rulePath,
                          rules(family("Quiet", pathItem("/Applications/None.app"))
                                + family("Found", pathItem("/Applications/Found.app"))));
    AdwareScanner scanner(rulePath);
    scanner.setAppNotifier(AppNotifier::instance().get());

    QObject observer;
    QList<QVariantMap> progress;
    QList<AdwareDetectionGroupPtr> detected;
    // Both observers accept any sender. The progress observer keeps every payload, and the
    // findings observer decodes the latest one.
    ASSERT_TRUE(ZelkNotification::registerNotification(
        &observer, [&progress](const QString &, const QVariantMap &info) { progress.append(info); },
        ZelkNotification::ScanProgressNotification, NotificationSenders::anyone()));
    ASSERT_TRUE(ZelkNotification::registerNotification(
        &observer,
        [&detected](const QString &, const QVariantMap &info) {
            detected = DetectedThreatsCoding::decode(info.value("detectedThreats").toByteArray());
        },
        ZelkNotification::ScanShowDetectedThreatNotification, NotificationSenders::anyone()));

    ASSERT_TRUE(scanner.scanGUIRoot());
    // Delivery over the bus is not immediate, so this waits for two progress posts and a non-empty
    // set of findings.
    ASSERT_TRUE(waitFor([&] { return progress.size() == 2 && !detected.isEmpty(); }));
    EXPECT_EQ(progress[1].value("message"), "Found");
    EXPECT_EQ(progress[1].value("progress").toDouble(), 0.5);
    // The first progress payload must name the shared notifier's guid, the one passed with
    // setAppNotifier.
    EXPECT_TRUE(ZelkNotification::matchesNotifier(progress[0], AppNotifier::instance()->guid()));
    EXPECT_EQ(groupSummary(detected),
              QStringList({"Found=" + mac.path("/Applications/Found.app")}));
}

TEST_F(ScannerTest, ExclusionEntriesMatchTheItemsPathsWithoutRegardToCase)
{
    auto scanner = scannerFor(rules(QString()));
    // Builds a file removal item in family Fam over a single path.
    const auto fileItem = [](const QString &path) {
        auto item = std::make_shared<AdwareFileRemovalAction>(QStringLiteral("Fam"));
        item->setAdwareFiles({path});
        return item;
    };
    const QString kept = home("alice", "Library/Keep Me");
    EXPECT_FALSE(scanner->isFilePathExcluded(fileItem(kept)));
    // The entry is added in upper case and stays in the shared ExclusionList instance after this
    // test. The lower-case path must then match it.
    ExclusionList::instance().addExcludedFilePath(kept.toUpper());
    EXPECT_TRUE(scanner->isFilePathExcluded(fileItem(kept)));
    EXPECT_FALSE(scanner->isFilePathExcluded(fileItem(home("alice", "Library/Other"))));
    // An item with no files must not count as excluded.
    EXPECT_FALSE(scanner->isFilePathExcluded(std::make_shared<AdwareFileRemovalAction>("Fam")));
}

TEST_F(ScannerTest, ContentItemsFindTheSameInAScanAsAlone)
{
    // The URL uses different letter case from the Url pattern. The binary file surrounds its
    // beacon text with bytes that are not UTF-8. Bob's file holds both "STRASSE" and "Straße".
    mac.writeFile("/Users/alice/Library/Drop/plain.js", "var u = 'https://Evil.example/x';");
    mac.writeFile("/Users/alice/Library/Drop/noise.bin",
                  QByteArray("\x00\xff\xfe\x80", 4) + "beacon-00ff11" + QByteArray("\x81\x00", 2));
    mac.writeFile("/Users/bob/Library/Drop/deep/straße.txt",
                  QString("STRASSE und Straße").toUtf8());
    // A content item searches Library/Drop under each home with no depth limit, matching file
    // contents against the havingContent pattern.
    const auto contentItem = [](const QString &pattern) {
        return QStringLiteral("<item type=\"contentAtPath\" relativeTo=\"home\" "
                              "havingContent=\"%1\" recursionDepth=\"-1\">Library/Drop</item>")
            .arg(pattern);
    };
    // Dot's "stra.e" matches "Straße", with ß as the one character. Icu's \p{Lu}{7}\s matches
    // "STRASSE " followed by its space. Broken's "([" does not compile.
    const QString document
        = rules(family("Url", contentItem("https?://evil\\.example/"))
                + family("Beacon", contentItem("beacon-[0-9a-f]{6}"))
                + family("Folded", contentItem("straße")) + family("Dot", contentItem("stra.e"))
                + family("Icu", contentItem("\\p{Lu}{7}\\s"))
                + family("None", contentItem("absent-text")) + family("Broken", contentItem("([")));
    auto scanner = scannerFor(document);
    const QStringList alone = findingsOfFirstItemsAlone(*scanner);
    ASSERT_TRUE(scanner->scanGUIRoot());
    EXPECT_EQ(groupSummary(scanner->detectedAdwareItems()), alone);
    // Five of the seven families must find something: all but None and Broken. In-scan and
    // standalone results must agree in the same order.
    EXPECT_EQ(alone.size(), 5);
}

TEST_F(ScannerTest, FindingsDoNotDependOnTheNumberOfWorkerThreads)
{
    const QByteArray markers[] = {"alpha-marker", "BETA-MARKER", "gamma 42", "delta"};
    // A fixed seed makes the tree the same on every run and for both thread counts.
    QRandomGenerator random(7);
    for (int i = 0; i < 300; ++i) {
        // Each file starts with 0 to 199 'z' bytes. Every third file also gets bytes that are not
        // valid UTF-8.
        QByteArray content = QByteArray(random.bounded(200), 'z');
        if (i % 3 == 0)
            content += QByteArray("\xff\x00\x81", 3); // not UTF-8
        // Only i%7 values 0 to 3 add a marker, so every marker is used. For example, i=8 gives
        // 8%7=1, so the file gets "BETA-MARKER" in alice's d8.
        if (i % 7 < 4)
            content += markers[i % 7];
        const QString user = i % 2 ? "alice" : "bob";
        mac.writeFile(QStringLiteral("/Users/%1/Library/Drop/d%2/f%3").arg(user).arg(i % 9).arg(i),
                      content);
    }
    const auto contentItem = [](const QString &pattern) {
        return QStringLiteral("<item type=\"contentAtPath\" relativeTo=\"home\" "
                              "havingContent=\"%1\" recursionDepth=\"-1\">Library/Drop</item>")
            .arg(pattern);
    };
    const auto yaraItem = [](const QString &text) {
        return QStringLiteral("<item type=\"yara\" scanPath=\"Library/Drop\" relativeTo=\"home\">"
                              "<![CDATA[rule r { strings: $a = \"%1\" nocase condition: $a }]]>"
                              "</item>")
            .arg(text);
    };
    // Both has a content item and a yara item, so a family with two kinds of items is compared
    // across thread counts too.
    const QString document = rules(
        family("Alpha", contentItem("alpha-mark")) + family("Beta", contentItem("beta-\\w+"))
        + family("Gamma", yaraItem("gamma 42")) + family("Delta", yaraItem("delta"))
        + family("Both", contentItem("alpha") + yaraItem("beta-marker")));
    QList<QStringList> summaries;
    for (const int threads : {1, 4}) {
        // The thread count is read from the product setting, so each pass builds a fresh scanner
        // after setting it.
        mac.setProductSetting("Scan/WorkerThreads", threads);
        auto scanner = scannerFor(document);
        ASSERT_TRUE(scanner->scanGUIRoot());
        summaries.append(groupSummary(scanner->detectedAdwareItems()));
    }
    // All five families must find something with one thread, and four threads must give the same
    // summary.
    EXPECT_EQ(summaries[0].size(), 5);
    EXPECT_EQ(summaries[0], summaries[1]);
}

TEST_F(ScannerTest, AliasesInSearchedFoldersAreNeverContentOrYaraFindings)
{
    // Only the plain file should count as a finding.
    mac.writeFile("/Users/alice/Library/Drop/plain.txt", "marker-42");
    // Bookmark data that also holds the marker, and a file the Finder flags as an alias.
    mac.writeFile("/Users/alice/Library/Drop/bookmark",
                  QByteArray("book\0\0\0\0mark\0\0\0\0", 16) + "marker-42");
    const QString flagged = mac.writeFile("/Users/bob/Library/Drop/deep/flagged", "marker-42");
    unsigned char info[32] = {};
    info[8] = 0x80; // finder flags, big-endian: the alias bit
    // Records whether the attribute could be set. The checks below run either way, and the test is
    // skipped only afterwards, so the bookmark part is still tested.
    const bool attributes = ::setxattr(QFile::encodeName(flagged).constData(),
                                       "user.com.apple.FinderInfo", info, sizeof info, 0)
        == 0;
    const QString document = rules(
        family("Content",
               "<item type=\"contentAtPath\" relativeTo=\"home\" havingContent=\"marker-\\d+\" "
               "recursionDepth=\"-1\">Library/Drop</item>")
        + family("Yara",
                 "<item type=\"yara\" scanPath=\"Library/Drop\" relativeTo=\"home\"><![CDATA["
                 "rule r { strings: $a = \"marker-42\" condition: $a }]]></item>"));
    // Every group's first item must list only the plain file, for both content and yara and at
    // either thread count.
    const QStringList onlyPlain = {home("alice", "Library/Drop/plain.txt")};
    for (const int threads : {1, 4}) {
        mac.setProductSetting("Scan/WorkerThreads", threads);
        auto scanner = scannerFor(document);
        const QStringList alone = findingsOfFirstItemsAlone(*scanner);
        ASSERT_TRUE(scanner->scanGUIRoot());
        EXPECT_EQ(groupSummary(scanner->detectedAdwareItems()), alone) << threads;
        ASSERT_EQ(scanner->detectedAdwareItems().size(), 2) << threads;
        for (const AdwareDetectionGroupPtr &group : scanner->detectedAdwareItems())
            EXPECT_EQ(group->adwareRemovals().first()->filePathsForItem(), onlyPlain)
                << group->adwareName().toStdString() << threads;
    }
    if (!attributes)
        GTEST_SKIP() << "no user extended attributes here: only bookmark data was tried";
}

TEST_F(ScannerTest, WhatAScanCouldNotSearchIsCountedLoggedAndSummedUp)
{
    // A rule item whose name pattern backtracks on every user-made name spends its one time
    // budget, finds nothing more, and the families after it are still searched; a login list
    // over its size cap and a name that does not round-trip are counted too.
    mac.setProductSetting("Scan/ItemTimeLimit", 0.2);
    // Forty names made of 28 'a's, a dash and a number. The nested quantifier in the rule's
    // filename pattern fails on each of them only after backtracking.
    for (int i = 0; i < 40; ++i)
        mac.writeFile(QStringLiteral("/Users/alice/Library/Names/%1-%2")
                          .arg(QString(28, QLatin1Char('a')))
                          .arg(i));
    // The name is built as raw bytes, and the file is made with open(), so its name does not
    // decode as UTF-8.
    const QByteArray badName
        = QFile::encodeName(mac.path("/Users/alice/Library/Names/")) + "bad-\xff-name";
    const int bad = ::open(badName.constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(bad, 0);
    ::close(bad);
    // The login list is grown one byte past the size PropertyList accepts.
    QFile list(mac.writeFile("/Users/bob/Library/Preferences/com.apple.loginitems.plist"));
    ASSERT_TRUE(list.resize(PropertyList::maxFileSize + 1));
    mac.writeFile("/Library/Later/found.txt");
    // The slow item searches only one level of alice's Library/Names.
    const QString slow = QStringLiteral("<item type=\"contentAtPath\" relativeTo=\"home\" "
                                        "filename=\"^(a+)+$\" recursionDepth=\"1\">Library/Names"
                                        "</item>");
    struct Console : AdwareScannerDelegate
    {
        void consoleStatusMessage(AdwareScanner &, const QString &text) override
        {
            lines.append(text);
        }
        QStringList lines;
    } console;
    // Later follows Slow, so finding Later's file shows the scan went on after Slow ran out of
    // time.
    auto scanner = scannerFor(
        rules(family("Slow", slow) + family("Later", pathItem("/Library/Later/found.txt"))));
    // Sends the process logger to a private folder, and LogCapture collects the leveled log text
    // checked below.
    LogCapture::bindProcessLoggerToPrivateFolder();
    LogCapture leveled;
    ASSERT_TRUE(scanner->scan(&console));
    EXPECT_EQ(groupSummary(scanner->detectedAdwareItems()),
              QStringList {"Later=" + mac.path("/Library/Later/found.txt")});

    // The last status line must sum up the unsearched count and name a .log file. The same line
    // must also be in the scan log.
    const QRegularExpression summary("^(\\d+) items could not be searched; see (.+)$");
    ASSERT_FALSE(console.lines.isEmpty());
    const QRegularExpressionMatch shown = summary.match(console.lines.last());
    ASSERT_TRUE(shown.hasMatch()) << console.lines.join('\n').toStdString();
    // At least three: the slow rule item, the oversized login list and the undecodable name.
    EXPECT_GE(shown.captured(1).toInt(), 3);
    EXPECT_TRUE(shown.captured(2).endsWith(".log")) << shown.captured(2).toStdString();
    EXPECT_TRUE(log().contains(console.lines.last())) << log().toStdString();
    const QString text = leveled.text();
    // Each skipped item must be named after "Not searched: ". The undecodable byte appears
    // percent-escaped as %FF.
    for (const QString &named :
         {QString("rule item \"Slow: contentAtPath Library/Names\""),
          QString("com.apple.loginitems.plist: larger than"), QString("bad-%FF-name")})
        EXPECT_TRUE(text.contains("Not searched: ") && text.contains(named))
            << named.toStdString() << "\n"
            << text.toStdString();
}

// The files read for the scan are most of its work: the progress counts them as they are read,
// before the families after them move it on.
TEST_F(ScannerTest, ProgressFollowsTheFilesReadThenTheFamilies)
{
    // Forty files spread over four folders, with every fifth file holding the marker, so eight of
    // them match.
    for (int i = 0; i < 40; ++i)
        mac.writeFile(QStringLiteral("/Users/alice/Library/Drop/d%1/f%2").arg(i % 4).arg(i),
                      i % 5 ? "plain" : "marker-7");
    const QString document = rules(
        family("Read",
               "<item type=\"contentAtPath\" relativeTo=\"home\" havingContent=\"marker-\\d\" "
               "recursionDepth=\"-1\">Library/Drop</item>")
        + family("Next", pathItem("/Applications/Next.app"))
        + family("Last", pathItem("/Applications/Last.app")));
    // Four threads run first and one thread second. One thread only checks the general rules and
    // skips the read-ahead check below.
    for (const int threads : {4, 1}) {
        mac.setProductSetting("Scan/WorkerThreads", threads);
        auto scanner = scannerFor(document);
        QList<ScanProgress> reports;
        scanner->setProgressHook(
            [&reports](const ScanProgress &progress) { reports.append(progress); });
        ASSERT_TRUE(scanner->scan());
        ASSERT_GE(reports.size(), 4) << threads;
        // The fraction must not go down between reports, and it ends at 1.0 with all forty files
        // read.
        for (qsizetype i = 1; i < reports.size(); ++i)
            EXPECT_GE(reports[i].fraction, reports[i - 1].fraction) << threads << " " << i;
        EXPECT_EQ(reports.last().fraction, 1.0);
        EXPECT_EQ(reports.last().filesRead, 40) << threads;
        if (threads == 1)
            continue;
        // Read ahead on the pool: once the files are in, the bar shows them before "Next".
        const auto files = std::find_if(reports.cbegin(), reports.cend(), [](const auto &r) {
            return r.familyName == "Read" && r.filesRead == 40;
        });
        // A report from the Read family must show all forty files read while no family is yet
        // done.
        ASSERT_NE(files, reports.cend());
        EXPECT_EQ(files->familiesScanned, 0);
        EXPECT_EQ(files->filesToRead, 40);
        // Reading the files fills most of the bar, above 0.9, but the families still ahead keep it
        // below 1.0.
        EXPECT_GT(files->fraction, 0.9);
        EXPECT_LT(files->fraction, 1.0);
    }
}
