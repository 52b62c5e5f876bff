/*
 * End-to-end tests of the scan command, which run the program as a separate process through the
 * ScanCmdTest fixture against a fake macOS disk, plus a few direct checks of ScanCmd and ScanInfo
 * helpers. A test usually installs rules or plants files, runs the program with some arguments,
 * and then checks the exit status, stdout, stderr, the scan log, the leveled log, ScanResults.xml
 * and the quarantine. Tests that point TESSALY_ROOT elsewhere set it back to the fake disk's root
 * before they end, so later runs in the same test still scan the planted machine. Helpers in
 * anonymous namespaces parse the results file with libxml2 and build sparse, hollow or unnamably
 * deep files.
 */
#include "cmdline/ScanCmd.h"

#include "KavoTestSupport.h"
#include "ScanCmdFixture.h"
#include "TestBuses.h"
#include "base/ScanLineBudget.h"
#include "base/ScanSkips.h"
#include "base/Utility.h"
#include "base/XMLDocumentExtensions.h"
#include "cmdline/ScanInfo.h"
#include "platform/FileDescriptor.h"
#include "platform/RegularFile.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The usage block the scan command prints. Option errors, help and refusals are checked with
// endsWith, so any header printed before the block does not affect those checks.
const QString scanUsage = QStringLiteral(
    "Usage:\n  scan [-ignorepu]\n\t[-ignorebe]\n\t[-tag <tagname>]\n\t[-remove [-noreboot]]\n"
    "\t[-stdout {off | detail | summary}]\n\t(requires root privileges)\n\n");
} // namespace

TEST_F(ScanCmdTest, ListsEachItemKindInEveryModeButOff)
{
    // Three spellings of the detailed listing: no option, "-stdout detail" as two arguments, and
    // "-stdout=detail" as one. Each must give the same listing.
    for (const QStringList &options :
         {QStringList {}, QStringList {"-stdout", "detail"}, QStringList {"-stdout=detail"}}) {
        const KavoOutput run = kavo(QStringList {"scan"} + options);
        // Status 1 means threats were found and left in place, because no -remove is given.
        EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
        EXPECT_EQ(run.err, "");
        const qsizetype list = run.out.indexOf("\nDetected threats:\n");
        ASSERT_GT(list, 0) << run.out.toStdString();
        const QString expected = expectedDetections(mac).join('\n') + "\nFiles detected: 8\n";
        // 19 is the length of "\nDetected threats:\n": one newline, 17 characters and one newline.
        // The slice therefore starts at the first finding and is exactly as long as the eight
        // expected lines plus the count line.
        EXPECT_EQ(run.out.mid(list + 19, expected.size()), expected) << run.out.toStdString();
        // The pattern is anchored with $, so the run must end with the scan time, the completion
        // line and the notice that nothing was removed.
        EXPECT_TRUE(run.out.contains(QRegularExpression(
            "\n\\*\\*\\* Scan time: .+ \\*\\*\\*\nScan complete.\nThreats were not removed.\n$")))
            << run.out.toStdString();
        // The clean-machine wording belongs only to a scan with no findings.
        EXPECT_FALSE(run.out.contains("clean")) << run.out.toStdString();
    }
    // The scan log receives the same closing lines as the console.
    EXPECT_TRUE(scanLog().contains("Scan complete."));
    EXPECT_TRUE(scanLog().contains("Threats were not removed."));

    // Even with output off, the exit status still reports the threats.
    const KavoOutput off = kavo({"scan", "-stdout", "off"});
    EXPECT_EQ(off.exitCode, 1);
    EXPECT_EQ(off.out.count('\n'), 2) << off.out.toStdString(); // the header only
    EXPECT_EQ(off.err, "");

    // Without a terminal the full-screen display gives way to the plain output.
    const KavoOutput piped = kavo({"scan", "-stdout", "summary"});
    // Summary mode wants a full-screen display, but the test gives the program no terminal. The
    // run must fall back to plain output and still list every finding.
    EXPECT_EQ(piped.exitCode, 1);
    EXPECT_EQ(piped.err, "");
    EXPECT_TRUE(piped.out.contains("\nThe full-screen display needs a terminal; the scan goes on "
                                   "without it.\n"))
        << piped.out.toStdString();
    EXPECT_TRUE(piped.out.contains(expectedDetections(mac).join('\n') + "\nFiles detected: 8\n"));
}

TEST_F(ScanCmdTest, CleanMachineSaysSo)
{
    // The rules have a single item, and it names a path that does not exist on the fake disk, so
    // nothing can match.
    installRules(R"(<zelkmsigs version="2.0.2" modified="2026-12-02"><adware name="Absent">
        <item type="path" relativeTo="home">Library/Absent</item></adware></zelkmsigs>)");
    // The tag is passed as a separate argument with its quote marks. Unlike the -tag="quoted" form
    // among the option errors, this form is accepted. -noscanresults skips the results file.
    const KavoOutput run = kavo({"scan", "-tag", "\"nightly run 7\"", "-noscanresults"});
    // Status 0 is the result for a scan that found nothing.
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("Tessaly Quillon did not find any threats on your system.\n\n"
                                 "*** Scan time: "))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.endsWith("Scan complete.\n"));
    EXPECT_FALSE(run.out.contains("Threats were not removed."));
}

TEST_F(ScanCmdTest, TheScanNamesItsMachineAndRulesAndAFileNameAddsNoLine)
{
    // A name with a line break that would read as a finding of its own.
    const QString forged = "/Users/bob/Library/Application Support/tn\nTabNudge : forged.dat";
    // The file name holds a real newline. Written out unescaped, it would put "TabNudge :
    // forged.dat" on a line of its own and look like a separate finding.
    mac.writeFile(forged, "TABNUDGE-PAYLOAD-V1");
    const KavoOutput run = kavo({"scan"});
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    const QStringList lines = run.out.split('\n');
    ASSERT_GT(lines.size(), 3);
    // The first two lines of output are the header, so the third line names the root being
    // scanned.
    EXPECT_EQ(lines[2], "Scanning the machine at " + mac.root());
    // The expected line spells the newline as a backslash followed by n, which keeps the finding
    // on one line.
    const QString escaped = "TabNudge : "
        + mac.path("/Users/bob/Library/Application Support/tn\\nTabNudge : forged.dat");
    EXPECT_TRUE(lines.contains(escaped)) << run.out.toStdString();
    EXPECT_FALSE(lines.contains("TabNudge : forged.dat")) << run.out.toStdString();
    // Each scan log line has a prefix ending in " : ". The escaped finding must follow that prefix
    // and end the line.
    EXPECT_TRUE(scanLog().contains(" : " + escaped + "\n")) << scanLog().toStdString();
    EXPECT_FALSE(scanLog().contains("\nTabNudge : forged.dat"));
    // The leveled log names both the scanned root and the rule file actually used.
    EXPECT_TRUE(leveledLog().contains("Scanning the machine at " + mac.root()
                                      + " with the rule file " + installedRules()))
        << leveledLog().toStdString();
}

TEST_F(ScanCmdTest, ARootThatNamesNoFolderIsAnError)
{
    const QString file = mac.writeFile("/plain.txt", "x");
    // Three roots that name no folder: a missing path, a regular file and the empty string. Each
    // must stop with status 2 and an error naming the variable, before any scan result is printed.
    for (const QString &root : {mac.path("/missing"), file, QString()}) {
        qputenv("TESSALY_ROOT", root.toLocal8Bit());
        const KavoOutput run = kavo({"scan"});
        EXPECT_EQ(run.exitCode, 2) << root.toStdString();
        EXPECT_TRUE(run.err.contains("TESSALY_ROOT")) << run.err.toStdString();
        EXPECT_FALSE(run.out.contains("did not find any threats")) << run.out.toStdString();
    }
    // Points the variable back at the fake disk so the fixture's later runs scan it.
    qputenv("TESSALY_ROOT", mac.root().toLocal8Bit());
}

TEST_F(ScanCmdTest, AnInvalidRuleFileReplacedByTheBundledOneIsShown)
{
    // Truncates the installed rule file and fills it with text that is not a rule file.
    QFile rules(installedRules());
    ASSERT_TRUE(rules.open(QIODevice::WriteOnly | QIODevice::Truncate));
    rules.write("not a rule file at all");
    rules.close();
    const KavoOutput run = kavo({"scan"});
    const QString notice = "The rule file " + installedRules()
        + " is not valid; the bundled rules are used instead.";
    // The fallback notice must be a whole line of stdout and must also appear in the leveled log.
    EXPECT_TRUE(run.out.split('\n').contains(notice)) << run.out.toStdString();
    EXPECT_TRUE(leveledLog().contains(notice)) << leveledLog().toStdString();
}

// The bundled rules are the program's own, written with the shipped key: a site's own key reads
// the installed rule file, never them, and the copy that replaces a missing or invalid file is
// enciphered with it.
TEST_F(ScanCmdTest, UnderASiteKeyTheBundledRulesStillStandIn)
{
    // A non-default cipher key in the product settings. writeSettings saves it before the next
    // run.
    mac.setProductSetting("Cipher/Key", "site-key-5517");
    writeSettings();
    const QString bundledFinding
        = "Glimmerbar : " + mac.path("/Users/alice/Library/Application Support/Glimmerbar");
    const QString bundledStamp = QStringLiteral("(2026-12-01 bundled)");

    // A pipe where the rule file belongs cannot be read: it stays, and the scan uses the bundle.
    ASSERT_TRUE(QFile::remove(installedRules()));
    // A named pipe stands where the rule file belongs. The scan must still finish and use the
    // bundled rules.
    ASSERT_EQ(::mkfifo(QFile::encodeName(installedRules()).constData(), 0600), 0);
    KavoOutput run = kavo({"scan", "-noscanresults"});
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    EXPECT_TRUE(run.out.split('\n').contains(bundledFinding)) << run.out.toStdString();
    EXPECT_TRUE(scanLog().contains(bundledStamp)) << scanLog().toStdString();
    // Zero-initialized for lstat, which inspects the pipe itself rather than following it.
    struct stat info
    {
    };
    EXPECT_TRUE(::lstat(QFile::encodeName(installedRules()).constData(), &info) == 0
                && S_ISFIFO(info.st_mode))
        << "the pipe stays as it is";
    // Removes the pipe so the loop below starts with no rule file at all.
    ASSERT_TRUE(QFile::remove(installedRules()));

    // "missing" is a marker. On that pass nothing is written, so the rule file is absent. On the
    // other pass, the invalid text overwrites the copy the previous pass left behind.
    for (const char *installed : {"missing", "not a rule file at all"}) {
        if (QByteArray(installed) != "missing") {
            QFile rules(installedRules());
            ASSERT_TRUE(rules.open(QIODevice::WriteOnly | QIODevice::Truncate));
            rules.write(installed);
        }
        run = kavo({"scan", "-noscanresults"});
        EXPECT_EQ(run.exitCode, 1) << installed << ": " << run.err.toStdString();
        EXPECT_TRUE(run.out.split('\n').contains(bundledFinding)) << installed;
        // The copy that replaced the file must read back through RuleFileWriter and carry the
        // bundle's stamp.
        EXPECT_TRUE(RuleFileWriter::read(installedRules()).contains("2026-12-01 bundled"))
            << installed;
        // The copy reads as it stands: the next scan uses it without a word.
        run = kavo({"scan", "-noscanresults"});
        EXPECT_EQ(run.exitCode, 1) << installed << ": " << run.err.toStdString();
        // The fallback notice must not appear again, because the replacement copy parses.
        EXPECT_FALSE(run.out.contains("the bundled rules are used instead")) << installed;
        EXPECT_TRUE(run.out.split('\n').contains(bundledFinding)) << installed;
    }
}

TEST_F(ScanCmdTest, OptionErrorsEndBeforeTheScanWithTheUsage)
{
    // One option-error case: the argument list and the message expected on stderr, wrapped by
    // errorLine.
    struct Case
    {
        QStringList arguments;
        QString error;
    };
    // 101 characters, one more than the 100 a tag may have.
    const QString tooLong(101, 'a');
    const QString invalidCharacters = QStringLiteral(
        "The specified tag value contains invalid characters.  Valid characters are alphanumeric "
        "and spaces.");
    const QList<Case> cases {
        {{"scan", "-x"}, "Invalid parameter: -x"},
        {{"scan", "-remove", "word"}, "Invalid parameter: word"},
        {{"scan", "-noreboot"}, "Invalid parameters: cannot use -noreboot without using -remove"},
        {{"scan", "-stdout"}, "invalid -stdout parameter: no option provided"},
        {{"scan", "-stdout", "loud"}, "unknown -stdout option: loud"},
        {{"scan", "-stdout:Off"}, "unknown -stdout option: Off"},
        {{"scan", "-tag"}, "Invalid -tag parameter: no tag string provided."},
        {{"scan", "-tag", tooLong},
         "The specified tag value cannot be greater than 100 characters."},
        {{"scan", "-tag=\"quoted\""}, invalidCharacters},
        {{"scan", "-tag", "a-b"}, invalidCharacters},
    };
    // Every row must exit with status 2, print exactly one error line, end stdout with the usage,
    // and never start a scan.
    for (const Case &row : cases) {
        const KavoOutput run = kavo(row.arguments);
        EXPECT_EQ(run.exitCode, 2) << row.arguments.join(' ').toStdString();
        EXPECT_EQ(run.err, errorLine(row.error)) << row.arguments.join(' ').toStdString();
        EXPECT_TRUE(run.out.endsWith(scanUsage)) << run.out.toStdString();
        EXPECT_FALSE(run.out.contains("Scan complete."));
    }

    // "-?" asks for the usage. With valid rules it prints the usage and exits 0 without scanning.
    const KavoOutput help = kavo({"scan", "-?"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.endsWith(scanUsage));
    EXPECT_FALSE(help.out.contains("Scan complete."));

    // A 100-character tag of letters, marks, digits and blanks is fine.
    const QString longest = QString::fromUtf8("e\u0301t\u00e9 ") + QString(95, '7');
    ASSERT_EQ(longest.size(), 100);
    // Status 1 here shows that the tag was accepted and the scan ran to its findings.
    EXPECT_EQ(kavo({"scan", "-stdout:off", "-tag", longest}).exitCode, 1);
}

TEST_F(ScanCmdTest, ExpiredRulesRefuseEvenTheHelp)
{
    // Both a null timestamp and one a second in the past count as expired rules.
    for (const QDateTime &stamp : {QDateTime(), QDateTime::currentDateTimeUtc().addSecs(-1)}) {
        writeSettings(stamp);
        // Even "-help" is refused with status 2 once the rules have expired, and the usage is
        // still printed after the error.
        const KavoOutput run = kavo({"scan", "-help"});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err,
                  errorLine("The current rules have expired.  Please update your rules "
                            "before scanning."));
        EXPECT_TRUE(run.out.endsWith(scanUsage));
    }
}

TEST_F(ScanCmdTest, OnlyRootScans)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to become another user";
    // Let "nobody" reach the machine, the rules and its own settings file.
    for (const QString &folder : {QFileInfo(mac.root()).path(), mac.scratch(), work.path()})
        ::chmod(qPrintable(folder), 0755);
    // Opens the fake disk and the scratch area to every user, recursively. "X" adds execute
    // permission only to folders and to files that are already executable.
    QProcess chmod;
    chmod.start("chmod", {"-R", "a+rwX", mac.scratch(), mac.root()});
    chmod.waitForFinished();
    // Gives the settings file to uid and gid 65534, the ids setpriv switches to below, so the
    // program can still open it after dropping privileges.
    ASSERT_EQ(::chown(qPrintable(work.filePath("settings.dat")), 65534, 65534), 0);
    QProcess process;
    process.setWorkingDirectory(work.path());
    // setpriv starts the program with real and effective ids of 65534 and no supplementary groups.
    process.start("setpriv",
                  {"--reuid=65534", "--regid=65534", "--clear-groups", TESSALY_KAVO, "scan"});
    // Waits up to 120000 ms, which is two minutes.
    ASSERT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_EQ(QString::fromUtf8(process.readAllStandardError()),
              errorLine("Root privileges are needed to scan. Please repeat the scan process "
                        "using the sudo command."));
    EXPECT_TRUE(QString::fromUtf8(process.readAllStandardOutput()).endsWith(scanUsage));
}

TEST(ScanDisplayTest, BarAndElapsedTime)
{
    // The bar has 50 cells between the brackets. At 0 percent, one "=" still shows.
    EXPECT_EQ(ScanCmd::buildBarGraph(0), "[=" + QString(49, ' ') + "]");
    // 37.5 percent of 50 cells is 18.75, which is drawn as 19 "=" followed by 31 blanks.
    EXPECT_EQ(ScanCmd::buildBarGraph(37.5f), "[" + QString(19, '=') + QString(31, ' ') + "]");
    EXPECT_EQ(ScanCmd::buildBarGraph(100), "[" + QString(50, '=') + "]");

    ScanInfo info;
    const QDateTime start = QDateTime::currentDateTimeUtc();
    info.startTime = start;
    // 3725 seconds is 62 minutes and 5 seconds. Minutes are not folded into hours.
    EXPECT_EQ(info.elapsedTime(start.addSecs(3725)), "62:05");
    // A start time 65 seconds in the future still gives "01:05", the size of the gap.
    EXPECT_EQ(info.elapsedTime(start.addSecs(-65)), "01:05");
    // With no start time, the elapsed text is empty.
    info.startTime.reset();
    EXPECT_EQ(info.elapsedTime(), "");
}

TEST_F(ScanCmdTest, RemovalQuarantinesWhatWasFoundThenTheQuarantineCommandManagesIt)
{
    const QString daemon = mac.path("/Library/LaunchDaemons/com.glimmerbar.helper.plist");
    const QString cache = mac.path("/Users/bob/Library/Caches/glimmer-cache.js");
    // -noreboot removes the findings without restarting. Status 0 means nothing that was found is
    // left.
    KavoOutput run = kavo({"scan", "-remove", "-noreboot"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Seven items and one empty folder are removed, and the reboot advice closes the output.
    EXPECT_TRUE(run.out.endsWith(
        "Scan complete.\n---- Threat quarantine complete ----\nItems removed: 7\n"
        "Items that failed to Remove: 0\nEmpty folders removed: 1\n"
        "Some of the threats require a reboot in order to complete the quarantine process. "
        "Please be sure to reboot as soon as possible.\n"))
        << run.out.toStdString();
    // The scan log records that the restart was declined.
    EXPECT_TRUE(scanLog().contains("===== User declined restart ====="));
    const QString support = QStringLiteral("/Users/alice/Library/Application Support/");
    for (const QString &gone : {support + "Glimmerbar", support + "TabNudge Empty",
                                support + "Google/Chrome/Default/Extensions/" + extensionId})
        EXPECT_FALSE(QFile::exists(mac.path(gone))) << gone.toStdString();
    EXPECT_FALSE(QFile::exists(daemon));
    EXPECT_FALSE(QFile::exists(cache));
    EXPECT_FALSE(QFile::exists(mac.path("/Users/bob/Library/Application Support/tnsync.dat")));
    // Files next to the findings must survive: an unmatched cache file and an unrelated daemon.
    EXPECT_TRUE(QFile::exists(mac.path("/Users/bob/Library/Caches/glimmer-clean.js")));
    EXPECT_TRUE(QFile::exists(mac.path("/Library/LaunchDaemons/com.example.backup.plist")));
    // The login item is removed from inside the plist, while the other login entry stays.
    QFile plist(mac.path("/Users/bob/Library/Preferences/com.apple.loginitems.plist"));
    ASSERT_TRUE(plist.open(QIODevice::ReadOnly));
    const QByteArray items = plist.readAll();
    EXPECT_FALSE(items.contains("CouponPilot Agent"));
    EXPECT_TRUE(items.contains("Calendar Sync"));

    run = kavo({"quarantine", "-list"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("\nQuarantine folder path:\n  " + quarantineFolder
                                 + "\n\n"
                                   "Quarantine List:\n"))
        << run.out.toStdString();
    // The quarantine lists six entries, although seven items were reported removed.
    EXPECT_TRUE(run.out.contains("Items in quarantine: 6\n")) << run.out.toStdString();
    // listedEntries yields (UUID, original path) pairs. The loop picks out the IDs for the daemon
    // and the cache file.
    const QList<QPair<QString, QString>> entries = listedEntries(run.out);
    ASSERT_EQ(entries.size(), 6);
    QString daemonId;
    QString cacheId;
    for (const auto &[id, path] : entries) {
        if (path == daemon)
            daemonId = id;
        if (path == cache)
            cacheId = id;
    }
    // A UUID in text form is 36 characters: 32 hex digits and 4 hyphens.
    ASSERT_EQ(daemonId.size(), 36);
    ASSERT_EQ(cacheId.size(), 36);

    // Each UUID belongs to the option in front of it.
    run = kavo({"quarantine", "-restore", daemonId, "-delete", cacheId});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("\n  Items restored: 1\n\n  Items failed to restore: 0\n"))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("\n  Items deleted: 1\n\n  Items failed to delete: 0\n"));
    EXPECT_FALSE(run.out.contains("UUID is invalid"));
    QFile restored(daemon);
    ASSERT_TRUE(restored.open(QIODevice::ReadOnly));
    EXPECT_EQ(restored.readAll(), "<plist/>");
    EXPECT_FALSE(QFile::exists(cache));
    // Deleting removes the quarantined copy too, which is stored as the UUID plus ".dat" in the
    // quarantine folder.
    EXPECT_FALSE(QFile::exists(quarantineFolder + cacheId + ".dat"));
    // Six entries, less one restored and one deleted, leaves four.
    EXPECT_EQ(listedEntries(kavo({"quarantine", "-list"}).out).size(), 4);

    // -deleteall deletes the four that remain.
    run = kavo({"quarantine", "-deleteall"});
    EXPECT_TRUE(run.out.contains("\n  Items deleted: 4\n")) << run.out.toStdString();
    run = kavo({"quarantine", "-list"});
    EXPECT_TRUE(run.out.contains("Quarantine List:\n  <no files in quarantine>\n"))
        << run.out.toStdString();
    // The empty quarantine listing is also written to the scan log.
    EXPECT_TRUE(scanLog().contains("  <no files in quarantine>"));
}

TEST_F(ScanCmdTest, RemovalAsksForTheRestartThroughTheRestartService)
{
    // The fake machine is not this host, so the restart is asked for but never happens.
    const KavoOutput run = kavo({"scan", "-remove"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Without -noreboot, the output ends with the restart attempt instead of the reboot advice.
    EXPECT_TRUE(run.out.endsWith("Empty folders removed: 1\n===== Attempting restart =====\n"))
        << run.out.toStdString();
    EXPECT_TRUE(scanLog().contains("===== Attempting restart ====="));
}

TEST_F(ScanCmdTest, IgnoredPotentiallyUnwantedProgramsAreListedButKept)
{
    // Both ignore options, combined with removal.
    const KavoOutput run = kavo({"scan", "-remove", "-noreboot", "-ignorepu", "-ignorebe"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The ignored login item is still listed.
    EXPECT_TRUE(
        run.out.contains("CouponPilot : Login item named: CouponPilot Agent for user: bob"));
    // Under -ignorebe, the extension folder is not listed at all.
    EXPECT_FALSE(run.out.contains("Extensions/" + extensionId)) << run.out.toStdString();
    // Seven removals, less the kept login item and the unlisted extension, leaves five.
    EXPECT_TRUE(run.out.contains("Items removed: 5\n")) << run.out.toStdString();
    QFile plist(mac.path("/Users/bob/Library/Preferences/com.apple.loginitems.plist"));
    ASSERT_TRUE(plist.open(QIODevice::ReadOnly));
    EXPECT_TRUE(plist.readAll().contains("CouponPilot Agent"));
}

TEST_F(ScanCmdTest, APathWithACommaIsOneLine)
{
    // Two findings whose names hold ", ": a folder, and a file next to it whose name extends the
    // folder's name.
    mac.writeFile("/Users/alice/Library/Application Support/Glimmer, Inc/agent.txt", "ad");
    mac.writeFile("/Users/alice/Library/Application Support/Glimmer, Inc.txt", "ad");
    installRules(R"(<zelkmsigs version="2.0.3" modified="2026-12-03"><adware name="Glimmer">
        <item type="path" relativeTo="home">Library/Application Support/Glimmer, Inc</item>
        <item type="path" relativeTo="home">Library/Application Support/Glimmer, Inc.txt</item>
        </adware></zelkmsigs>)");
    const KavoOutput run = kavo({"scan"});
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    // Each path gets its own line under the heading; the comma never splits a finding.
    const QString expected = "Detected threats:\nGlimmer : "
        + mac.path("/Users/alice/Library/Application Support/Glimmer, Inc")
        + "\nGlimmer : " + mac.path("/Users/alice/Library/Application Support/Glimmer, Inc.txt")
        + "\nFiles detected: 2\n";
    EXPECT_TRUE(run.out.contains(expected)) << run.out.toStdString();
}

// As the bundled rules have it, the cache file is an optional finding of its family: the console
// lists it, and so must the scan log, which closes with a text rather than a key.
TEST_F(ScanCmdTest, TheScanLogHoldsEveryListedFindingAndClosesWithText)
{
    // Locates the bundled rules' content item for the cache folder by its depth attribute and
    // folder text.
    const QString contentItem = "recursionDepth=\"1\">Library/Caches";
    const QString rules = plantAdware(mac);
    ASSERT_TRUE(rules.contains(contentItem));
    // Marks that item optional, so its cache-file finding becomes an optional one.
    installRules(QString(rules).replace(contentItem,
                                        "recursionDepth=\"1\" optional=\"true\">Library/Caches"));
    const KavoOutput run = kavo({"scan"});
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    const QStringList listed = listedFindings(run.out);
    ASSERT_FALSE(listed.isEmpty()) << run.out.toStdString();
    EXPECT_TRUE(
        listed.contains("Glimmerbar : " + mac.path("/Users/bob/Library/Caches/glimmer-cache.js")))
        << run.out.toStdString();
    const QString log = scanLog();
    // Every finding on the console must also appear as a full scan log line after its prefix.
    for (const QString &line : listed)
        EXPECT_TRUE(log.contains(" : " + line + "\n")) << line.toStdString();
    EXPECT_TRUE(log.contains(" : ------ Scan Ended ------\n")) << log.toStdString();
    EXPECT_FALSE(log.contains("LogScan")) << log.toStdString();
}

// What a script learns from the exit status alone: 0 done and nothing left, 1 threats left in
// place, 2 an error. (Ctrl+C during a scan keeps 0: ScanCmdFullScreenTest; no root privileges:
// OnlyRootScans.)
TEST_F(ScanCmdTest, ExitStatusTellsScriptsWhatHappened)
{
    // plantAdware returns the rules it installed. They are kept so each row can reinstall them
    // afterwards.
    const QString planted = plantAdware(mac);
    const QString clean = QStringLiteral(
        R"(<zelkmsigs version="2.0.2" modified="2026-12-02"><adware name="Nothing">
        <item type="path">/Applications/Nothing.app</item></adware></zelkmsigs>)");
    // The quarantine folder's parent is a regular file, so the quarantine folder cannot be created
    // and every removal fails.
    const QString blockedQuarantine = mac.writeFile("/quarantine-blocker", "x") + "/quarantine/";
    const QString usableQuarantine = quarantineFolder;
    // One exit-status case: a label for failure messages, the arguments, the expected status and
    // an optional setup step.
    struct Row
    {
        const char *what;
        QStringList arguments;
        int exitCode;
        // The default setup does nothing.
        std::function<void()> setUp = [] {};
    };
    // The rows run in order on one fake disk. The successful removal comes last, because the
    // cleanup after each row restores the root, quarantine, settings and rules but not the files a
    // removal took. "Scan" with a capital letter is an unknown command, and an expiry stamp of the
    // present moment already counts as expired.
    const QList<Row> rows {
        {"nothing found", {"scan"}, 0, [&] { installRules(clean); }},
        {"threats found and left", {"scan"}, 1},
        {"threats left, no output", {"scan", "-stdout", "off"}, 1},
        {"removals failed",
         {"scan", "-remove", "-noreboot"},
         1,
         [&] {
             quarantineFolder = blockedQuarantine;
             writeSettings();
         }},
        {"invalid option", {"scan", "-x"}, 2},
        {"invalid version option", {"version", "-x"}, 2},
        {"unknown command", {"Scan"}, 2},
        {"expired rules", {"scan"}, 2, [&] { writeSettings(QDateTime::currentDateTimeUtc()); }},
        {"unusable settings file",
         {"version"},
         2,
         [&] {
             // Replaces settings.dat with text that is not a settings file, so even "version"
             // fails.
             QFile file(work.filePath("settings.dat"));
             ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
             file.write("not a settings file");
         }},
        {"root is no macOS disk",
         {"scan"},
         2,
         [&] { qputenv("TESSALY_ROOT", mac.path("/Library").toLocal8Bit()); }},
        {"update failed", {"update"}, 2},
        {"quarantine command failed",
         {"quarantine", "-restore", "0b0c0d0e-0000-4000-8000-000000000000"},
         2},
        {"everything found removed", {"scan", "-remove", "-noreboot"}, 0},
    };
    for (const Row &row : rows) {
        // The setup runs before the program, and the cleanup below runs after it, whatever the
        // result.
        row.setUp();
        const KavoOutput run = kavo(row.arguments);
        EXPECT_EQ(run.exitCode, row.exitCode) << row.what << "\n"
                                              << run.out.toStdString() << run.err.toStdString();
        // Undoes every kind of setup a row may have done, so the next row starts from the planted
        // machine.
        qputenv("TESSALY_ROOT", mac.root().toLocal8Bit());
        quarantineFolder = usableQuarantine;
        writeSettings();
        installRules(planted);
    }
}

TEST_F(ScanCmdTest, ARootWithoutUsersIsNoMacDiskForScanOrSnapshot)
{
    // sudo drops TESSALY_ROOT: the host's own "/" has no "Users" folder either.
    for (const QString &root : {mac.path("/Library"), QStringLiteral("/")}) {
        qputenv("TESSALY_ROOT", root.toLocal8Bit());
        // Both scan and snapshot must refuse such a root.
        for (const QStringList &arguments : {QStringList {"scan"}, QStringList {"snapshot"}}) {
            const KavoOutput run = kavo(arguments);
            EXPECT_EQ(run.exitCode, 2) << root.toStdString();
            EXPECT_EQ(run.err,
                      errorLine(root
                                + " is no macOS system disk: it has no \"Users\" folder. Name "
                                  "the folder where the disk is mounted in TESSALY_ROOT, also "
                                  "through sudo (for example: sudo TESSALY_ROOT=/mnt/macos kavo "
                                  "scan)."))
                << run.err.toStdString();
            EXPECT_FALSE(run.out.contains("did not find any threats")) << run.out.toStdString();
            // A bad root is not an option error, so no usage follows the message.
            EXPECT_FALSE(run.out.contains("Usage:")) << run.out.toStdString();
        }
    }
    // Neither command may leave its output file in the working folder.
    EXPECT_FALSE(QFile::exists(work.filePath("snapshot.txt")));
    EXPECT_FALSE(QFile::exists(work.filePath("ScanResults.xml")));
    qputenv("TESSALY_ROOT", mac.root().toLocal8Bit());
}

namespace {
// One detection from the results file, flattened into strings. The defaulted == lets whole lists
// be compared with EXPECT_EQ.
struct ResultsEntry
{
    QString name, path, classCode, hash, action;
    bool operator==(const ResultsEntry &) const = default;
};

// GoogleTest uses this overload to print a ResultsEntry in failure messages, with the fields
// joined by " | ".
void PrintTo(const ResultsEntry &entry, std::ostream *out)
{
    const QStringList fields {entry.name, entry.path, entry.classCode, entry.hash, entry.action};
    *out << fields.join(" | ").toStdString();
}

// The detections of a results file; the Info children in the order they appear.
std::optional<QList<ResultsEntry>> readResults(const QString &path, QStringList *infoOrder)
{
    // Returns nullopt if the file cannot be opened or parsed, if the root is not ScanResults with
    // exactly one element child, or if a detection lacks exactly two element children. A file with
    // no detections gives an empty list.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const XmlDocumentPtr document = XMLDocumentExtensions::readMemory(file.readAll());
    if (!document)
        return std::nullopt;
    // Copies an element's text content into a QString and then frees libxml2's buffer.
    const auto text = [](const xmlNode *node) {
        xmlChar *content = xmlNodeGetContent(node);
        const QString value = QString::fromUtf8(reinterpret_cast<const char *>(content));
        xmlFree(content);
        return value;
    };
    // Collects element children only, skipping text nodes such as indentation.
    const auto children = [](const xmlNode *node) {
        QList<const xmlNode *> elements;
        for (const xmlNode *child = node->children; child; child = child->next) {
            if (child->type == XML_ELEMENT_NODE)
                elements.append(child);
        }
        return elements;
    };
    const xmlNode *root = xmlDocGetRootElement(document.get());
    if (QString::fromUtf8(reinterpret_cast<const char *>(root->name)) != "ScanResults"
        || children(root).size() != 1)
        return std::nullopt;
    QList<ResultsEntry> entries;
    // The detections are the element children of the root's single child.
    for (const xmlNode *detection : children(children(root).first())) {
        const QList<const xmlNode *> parts = children(detection);
        if (parts.size() != 2)
            return std::nullopt;
        QMap<QString, QString> info;
        // The list is cleared for each detection, so after the loop it holds the last detection's
        // field order.
        infoOrder->clear();
        for (const xmlNode *field : children(parts[0])) {
            const QString name = QString::fromUtf8(reinterpret_cast<const char *>(field->name));
            infoOrder->append(name);
            info.insert(name, text(field));
        }
        // Fields missing from Info read as empty strings. The action is the text of the
        // detection's second child.
        entries.append({info["Name"], info["Path"], info["Class"], info["Hash"], text(parts[1])});
    }
    return entries;
}

QString md5(const QByteArray &bytes)
{
    // Lowercase hex MD5, the form the results file uses for its hashes.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}
} // namespace

TEST_F(ScanCmdTest, TheScanWritesItsResultsFileUnlessToldNotTo)
{
    const QString results = work.filePath("ScanResults.xml");
    KavoOutput run = kavo({"scan", "-ignorepu", "-noscanresults"});
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    EXPECT_FALSE(QFile::exists(results));

    // A link planted where the file goes is replaced, never written through.
    const QString elsewhere = mac.writeFile("/elsewhere.txt", "keep");
    // Places a symbolic link at the results path that leads to a file outside the working folder.
    ASSERT_TRUE(QFile::link(elsewhere, results));
    run = kavo({"scan", "-ignorepu", "-stdout", "off"});
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    QStringList infoOrder;
    const std::optional<QList<ResultsEntry>> entries = readResults(results, &infoOrder);
    ASSERT_TRUE(entries.has_value());
    EXPECT_FALSE(QFileInfo(results).isSymLink());
    // The link's target keeps its content: its hash is still that of "keep".
    EXPECT_EQ(Utility::computeFilePathMD5(elsewhere), md5("keep"));
    // The Info fields appear in alphabetical order of their names.
    EXPECT_EQ(infoOrder, QStringList({"Class", "Hash", "Name", "Path"}));

    const QString support = mac.path("/Users/alice/Library/Application Support/");
    const QString extension = support + "Google/Chrome/Default/Extensions/" + extensionId;
    const QString empty = support + "TabNudge Empty";
    const QString reclame = QString::fromUtf8("R\u00e9clame");
    // The hashes follow one pattern: a file's hash is the MD5 of its bytes, and a folder's is the
    // MD5 of its files' hex hashes. One file holding "toolbar" gives md5 of md5("toolbar"), and
    // the empty folder gives md5(""). In this list, folders carry class "2" and files "1". The
    // login item has no hash and, under -ignorepu, the action "ignore".
    const QList<ResultsEntry> expected {
        {"Glimmerbar", support + "Glimmerbar", "2", md5(md5("toolbar").toLatin1()), "remove"},
        {"Glimmerbar", mac.path("/Library/LaunchDaemons/com.glimmerbar.helper.plist"), "1",
         md5("<plist/>"), "remove"},
        {"Glimmerbar", mac.path("/Users/bob/Library/Caches/glimmer-cache.js"), "1",
         md5("var endpoint = 'https://glimmerbar.example/track';"), "remove"},
        {"Glimmerbar", extension, "8",
         md5(md5(R"({"name":"Glimmerbar Search","version":"2.1.0","manifest_version":2})")
                 .toLatin1()),
         "remove"},
        {"TabNudge", mac.path("/Users/bob/Library/Application Support/tnsync.dat"), "1",
         md5("blob\nTABNUDGE-PAYLOAD-V1\n"), "remove"},
        {"TabNudge", empty, "2", md5(""), "remove"},
        {"CouponPilot", "Login item named: CouponPilot Agent for user: bob", "4", "", "ignore"},
        {reclame, support + reclame + QString::fromUtf8(" Caf\u00e9"), "2",
         md5(md5("ad").toLatin1()), "remove"},
    };
    EXPECT_EQ(*entries, expected);
}

// Names from the disk may hold what XML 1.0 cannot carry, or look like an escape themselves:
// every place that shows them writes one well-formed text per name.
TEST_F(ScanCmdTest, HostileNamesStayReadableAndDistinct)
{
    const QString folder = QStringLiteral("/Users/alice/Library/Odd/");
    const QString newline = QStringLiteral("Ev\nil");
    const QString backslashN = QStringLiteral("Ev\\nil");
    const QString noncharacters = QString::fromUtf8("Ev\uFFFE\uFFFFil");
    // Three names on one item: a real newline, a literal backslash-n, and two Unicode
    // noncharacters.
    for (const QString &name : {newline, backslashN, noncharacters})
        mac.writeFile(folder + name, "evil");
    // Matches files below the folder whose names start with "Ev" and contain "evil".
    installRules(R"(<zelkmsigs version="2.0.3" modified="2026-12-03"><adware name="Odd">
        <item type="contentAtPath" relativeTo="home" filename="^Ev" havingContent="evil"
              recursionDepth="1">Library/Odd</item></adware></zelkmsigs>)");
    const KavoOutput run = kavo({"scan"});
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();

    const QString shown = mac.path(folder);
    const QStringList escaped {shown + "Ev\\nil", shown + "Ev\\\\nil",
                               shown + "Ev\\ufffe\\uffffil"};
    QStringList infoOrder;
    const std::optional<QList<ResultsEntry>> entries
        = readResults(work.filePath("ScanResults.xml"), &infoOrder);
    ASSERT_TRUE(entries.has_value()) << "the results file does not parse";
    // One entry for the item, its paths joined by commas.
    ASSERT_EQ(entries->size(), 1);
    // The order of the joined paths is not fixed, so both sides are sorted before comparing.
    QStringList written = entries->first().path.split(',');
    written.sort();
    QStringList expected = escaped;
    expected.sort();
    EXPECT_EQ(written, expected);
    // The console and the scan log show the same escaped spelling.
    for (const QString &path : escaped) {
        EXPECT_TRUE(run.out.contains("Odd : " + path + "\n")) << run.out.toStdString();
        EXPECT_TRUE(scanLog().contains("Odd : " + path + "\n")) << scanLog().toStdString();
    }
}

namespace {
// A sparse file a page longer than the read cap, with one byte set past the cap.
void writeSparseFile(const QString &path, char pastTheCap)
{
    // Creates the parent folders first.
    QDir().mkpath(QFileInfo(path).path());
    // One 4096-byte page past the cap.
    const qint64 size = Utility::searchReadCap + 4096;
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Closes the descriptor on every exit, including the early returns an ASSERT makes in a void
    // function.
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    // Extending with ftruncate leaves a hole, so no data blocks are written.
    ASSERT_EQ(::ftruncate(fd, size), 0);
    // A single byte, 100 bytes past the cap.
    ASSERT_EQ(::pwrite(fd, &pastTheCap, 1, Utility::searchReadCap + 100), 1);
}

QString md5OfFile(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Md5);
    // Streams the whole file into the hash. A failed open or read is recorded as a test failure,
    // but a hash is still returned.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly) && hash.addData(&file));
    return QString::fromLatin1(hash.result().toHex());
}
} // namespace

// A finding larger than the cap of whole-file reads is still hashed whole, alone and in a folder:
// a change past the cap changes the folder's hash.
TEST_F(ScanCmdTest, AFindingPastTheReadCapIsHashedWhole)
{
    const QString big = mac.path("/Users/alice/Library/Big/payload.bin");
    const QString inFolder = mac.path("/Users/alice/Library/BigFolder/payload.bin");
    writeSparseFile(big, 'a');
    writeSparseFile(inFolder, 'a');
    installRules(R"(<zelkmsigs version="2.0.4" modified="2026-12-04"><adware name="Big">
        <item type="path" relativeTo="home">Library/Big/payload.bin</item>
        <item type="path" relativeTo="home">Library/BigFolder</item>
        </adware></zelkmsigs>)");
    const QString results = work.filePath("ScanResults.xml");
    QStringList order;
    // Runs a quiet scan and returns the results file's hashes in entry order. If the file does not
    // parse, the list is empty.
    const auto hashes = [&] {
        const KavoOutput run = kavo({"scan", "-stdout", "off"});
        EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
        const std::optional<QList<ResultsEntry>> entries = readResults(results, &order);
        QStringList found;
        for (const ResultsEntry &entry : entries.value_or(QList<ResultsEntry> {}))
            found.append(entry.hash);
        return found;
    };
    const QString bigHash = md5OfFile(big);
    // First the lone file's own hash, then the folder's hash: the MD5 of its one file's hex hash.
    EXPECT_EQ(hashes(), QStringList({bigHash, md5(md5OfFile(inFolder).toLatin1())}));

    // Same size and contents, except for the byte past the cap.
    writeSparseFile(inFolder, 'b');
    const QStringList changed = hashes();
    ASSERT_EQ(changed.size(), 2);
    EXPECT_EQ(changed[0], bigHash);
    EXPECT_EQ(changed[1], md5(md5OfFile(inFolder).toLatin1()));
    // Before the change the two files were identical, so the folder's hash equalled md5 of
    // bigHash. A different value now shows the byte past the cap was read.
    EXPECT_NE(changed[1], md5(bigHash.toLatin1())) << "the byte past the cap counts";
}

// Two families report one folder and a third a file in it (read once for all three): each entry
// carries the hash it would have alone.
TEST_F(ScanCmdTest, AFolderThatTwoItemsReportHasOneHash)
{
    const QString folder = mac.path("/Users/alice/Library/Application Support/Shared Ads");
    mac.writeFile("/Users/alice/Library/Application Support/Shared Ads/agent.js", "adagent");
    installRules(R"(<zelkmsigs version="2.0.5" modified="2026-12-05">
        <adware name="First"><item type="path" relativeTo="home">Library/Application Support/Shared Ads</item></adware>
        <adware name="Second"><item type="path" relativeTo="home">Library/Application Support/Shared Ads</item></adware>
        <adware name="Third"><item type="contentAtPath" relativeTo="home" filename="^agent" havingContent="adagent" recursionDepth="1">Library/Application Support/Shared Ads</item></adware>
        </zelkmsigs>)");
    const KavoOutput run = kavo({"scan", "-stdout", "off"});
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    QStringList order;
    const std::optional<QList<ResultsEntry>> entries
        = readResults(work.filePath("ScanResults.xml"), &order);
    ASSERT_TRUE(entries.has_value());
    // A folder with one file: the MD5 of that file's hex hash.
    const QString folderHash = md5(md5("adagent").toLatin1());
    // Both folder entries carry the same folder hash, and the third entry carries only its file's
    // hash.
    const QList<ResultsEntry> expected {
        {"First", folder, "2", folderHash, "remove"},
        {"Second", folder, "2", folderHash, "remove"},
        {"Third", folder + "/agent.js", "1", md5("adagent"), "remove"},
    };
    EXPECT_EQ(*entries, expected);
}

TEST(ScanLogTest, HoldsHeaderEngineAndSystemWithEmptySections)
{
    // A FakeMac on its own, without the fixture, supplies the scratch folder.
    FakeMac mac;
    const QString path = mac.scratch() + "/scan-log.xml";
    ASSERT_TRUE(ScanCmd::generateScanLog(path, QStringLiteral("ignored")));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // Expected layout: the exact XML declaration; a header with a year/month/day date, the time
    // and a numeric UTC offset; the log's file name without its folder; isadmin "no"; engine and
    // system sections whose values may be empty except arch; and three empty sections.
    const QRegularExpression shape(
        R"(^<\?xml version="1.0" encoding="UTF-8"\?>\n<zelk-log>\n  <header>\n)"
        R"(    <date>\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} [+-]\d{4}</date>\n)"
        R"(    <logfile>scan-log.xml</logfile>\n    <isadmin>no</isadmin>\n  </header>\n)"
        R"(  <engine>\n    <signatureversion>[^<]*</signatureversion>\n  </engine>\n)"
        R"(  <system>\n    <osversion>[^<]*</osversion>\n    <username>[^<]*</username>\n)"
        R"(    <arch>[^<]+</arch>\n  </system>\n  <summary/>\n  <options/>\n  <items/>\n)"
        R"(</zelk-log>\n$)");
    EXPECT_TRUE(shape.match(text).hasMatch()) << text.toStdString();
}

TEST_F(ScanCmdTest, RemovalFromADiskMountedReadOnlySaysSoOnceAndChangesNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount";
    const QString root = mac.root();
    // Binds the root onto itself so the bind can then be remounted read-only without touching
    // anything else.
    if (QProcess::execute("mount", {"--bind", root, root}) != 0)
        GTEST_SKIP() << "bind mounts are not allowed here";
    // Unmounts on every exit path, including failed assertions.
    const auto unmount = qScopeGuard([&] { QProcess::execute("umount", {root}); });
    ASSERT_EQ(QProcess::execute("mount", {"-o", "remount,bind,ro", root}), 0);

    const KavoOutput run = kavo({"scan", "-remove", "-noreboot"});
    // Status 1: the threats were found and all left in place.
    EXPECT_EQ(run.exitCode, 1) << run.out.toStdString();
    EXPECT_EQ(run.err,
              errorLine("The disk at " + root
                        + " is mounted read-only: nothing was removed and nothing was changed. "
                          "Mount it writable and scan again with -remove."));
    EXPECT_TRUE(run.out.endsWith("Scan complete.\nThreats were not removed.\n"))
        << run.out.toStdString();
    EXPECT_TRUE(QFile::exists(mac.path("/Library/LaunchDaemons/com.glimmerbar.helper.plist")));
    // The quarantine folder is not even created.
    EXPECT_FALSE(QFile::exists(quarantineFolder));
}

namespace {
// A folder chain below `base` longer than any path the system can name (PATH_MAX is 4096), made
// and opened one name at a time; its top folder's name goes to `top`.
FileDescriptor makeUnnamableFolder(const QString &base, QByteArray *top)
{
    // 25 levels of 200-byte names need 25 × 201 = 5025 bytes with separators, more than 4096 even
    // before the base path.
    const QByteArray name(200, 'd');
    *top = name;
    FileDescriptor folder(::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY));
    for (int depth = 0; depth < 25 && folder.valid(); ++depth) {
        // Returns an invalid descriptor if a level cannot be created. A failed openat leaves the
        // folder invalid, which ends the loop and is returned as is.
        if (::mkdirat(folder.get(), name.constData(), 0755) != 0)
            return FileDescriptor();
        // Each level is opened relative to the one above it, so no call ever receives the full
        // path.
        folder.reset(::openat(folder.get(), name.constData(), O_RDONLY | O_DIRECTORY));
    }
    return folder;
}

// Runs kavo with the open folder as its working folder: no path can name it.
KavoOutput runKavoInFolder(int folder, const QStringList &arguments)
{
    QProcess process;
    // Runs in the child after fork and before exec. The child has the descriptor and changes into
    // it, exiting with status 127 if that fails.
    process.setChildProcessModifier([folder] {
        if (::fchdir(folder) != 0)
            ::_exit(127);
    });
    process.start(QStringLiteral(TESSALY_KAVO), arguments);
    // Waits up to 300000 ms, which is five minutes. On timeout it records a failure and kills the
    // process.
    if (!process.waitForFinished(300000)) {
        ADD_FAILURE() << "kavo " << qPrintable(arguments.join(' ')) << " did not end";
        process.kill();
        process.waitForFinished();
    }
    // -1 stands for a run that crashed or was killed.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

bool regularFileAt(int folder, const char *name)
{
    struct stat info
    {
    };
    // Does not follow links. True only for a regular, non-empty file.
    return ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)
        && info.st_size > 0;
}
} // namespace

TEST_F(ScanCmdTest, AWorkingFolderTooDeepToNameGetsItsFilesNeverTheHostRoot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "scan and snapshot need root";
    QByteArray top;
    const FileDescriptor deep = makeUnnamableFolder(work.path(), &top);
    ASSERT_TRUE(deep.valid()) << std::strerror(errno);
    // QTemporaryDir removes by path, which stops at this depth.
    const auto remove = qScopeGuard([&] {
        // Removes the chain by the top folder's path with rm -rf.
        QProcess::execute("/bin/rm", {"-rf", work.filePath(QFile::decodeName(top))});
    });
    const FileDescriptor workFolder(
        ::open(QFile::encodeName(work.path()).constData(), O_RDONLY | O_DIRECTORY));
    // The runs below start in the deep folder, so the settings file is moved there by descriptor.
    ASSERT_EQ(::renameat(workFolder.get(), "settings.dat", deep.get(), "settings.dat"), 0);
    // Records whether these files already exist at the host root, so the final checks compare
    // against that state rather than requiring their absence.
    const bool resultsAtRoot = QFile::exists("/ScanResults.xml");
    const bool snapshotAtRoot = QFile::exists("/snapshot.txt");

    const KavoOutput scan = runKavoInFolder(deep.get(), {"scan"});
    EXPECT_EQ(scan.exitCode, 1) << scan.err.toStdString();
    EXPECT_TRUE(regularFileAt(deep.get(), "ScanResults.xml")) << scan.err.toStdString();
    const KavoOutput snapshot = runKavoInFolder(deep.get(), {"snapshot"});
    EXPECT_EQ(snapshot.exitCode, 0) << snapshot.err.toStdString();
    EXPECT_TRUE(snapshot.out.contains("Snapshot written to file.: snapshot.txt\n"))
        << snapshot.out.toStdString();
    EXPECT_TRUE(regularFileAt(deep.get(), "snapshot.txt")) << snapshot.err.toStdString();
    // The settings saved there, and a relative error log written there.
    const KavoOutput settings
        = runKavoInFolder(deep.get(), {"errorout", "-console:on", "-errlog:e.txt"});
    EXPECT_EQ(settings.err, "") << settings.err.toStdString();
    // An invalid option, so there is an error to write to e.txt.
    runKavoInFolder(deep.get(), {"version", "-x"});
    EXPECT_TRUE(regularFileAt(deep.get(), "e.txt"));

    EXPECT_EQ(QFile::exists("/ScanResults.xml"), resultsAtRoot);
    EXPECT_EQ(QFile::exists("/snapshot.txt"), snapshotAtRoot);
}

// A folder of many findings (empty files, cheap to make): each is listed once,
// and the results file holds the same paths in the same order. The harness's time limit bounds
// it.
TEST_F(ScanCmdTest, ManyFindingsAreListedOnceEach)
{
    const qsizetype count = 100000;
    const QString folder = mac.makeFolder("/Users/alice/Library/Many");
    QStringList expected;
    for (qsizetype i = 0; i < count; ++i) {
        // Names run from ad000000 to ad099999. Zero-padding to six digits makes their sorted order
        // the order they were made.
        const QString path = folder + QStringLiteral("/ad%1").arg(i, 6, 10, QLatin1Char('0'));
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
        expected.append("Many : " + path);
    }
    // There is no havingContent, so the empty files match on their names alone.
    installRules(R"(<zelkmsigs version="2.0.6" modified="2026-12-06"><adware name="Many">
        <item type="contentAtPath" relativeTo="home" filename="^ad" recursionDepth="1">Library/Many</item>
        </adware></zelkmsigs>)");
    const KavoOutput run = kavo({"scan"});
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    const QStringList listed = listedFindings(run.out);
    ASSERT_FALSE(listed.isEmpty()) << run.err.toStdString();
    // The console order is not fixed. Sorted, it must equal the expected list, which is already
    // sorted.
    QStringList sorted = listed;
    sorted.sort();
    EXPECT_TRUE(sorted == expected) << "listed " << listed.size() << " lines of " << count;

    QStringList order;
    const std::optional<QList<ResultsEntry>> entries
        = readResults(work.filePath("ScanResults.xml"), &order);
    ASSERT_TRUE(entries.has_value() && entries->size() == 1);
    QStringList written;
    // The results file's comma-joined list, prefixed the same way, must match the console listing
    // in the console's own order.
    for (const QString &path : entries->first().path.split(','))
        written.append("Many : " + path);
    EXPECT_TRUE(written == listed);
}

namespace {
// A file of one TiB without a single disk block: reading it takes an hour.
QString makeHollowFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    // 1 << 40 bytes is 1 TiB, set as a length only.
    EXPECT_EQ(::ftruncate(fd, qint64(1) << 40), 0);
    ::close(fd);
    return path;
}
} // namespace

// The results file's hashing stops at its time limit: the finding it could not finish has an
// empty hash, the console and the leveled log say why, and the removal goes on. The quarantine
// does not read that TiB either: the folder is left in place, and the other finding is
// quarantined and restores.
TEST_F(ScanCmdTest, AFindingNotHashedInTimeHasAnEmptyHashAndTheRemovalGoesOn)
{
    // Gives the results file's hashing a budget of half a second.
    mac.setProductSetting("Scan/ResultsHashTimeLimit", 0.5);
    const QString hollow = mac.makeFolder("/Users/alice/Library/Application Support/Hollow");
    mac.writeFile("/Users/alice/Library/Application Support/Hollow/agent.txt", "agent");
    makeHollowFile(hollow + "/hollow.bin");
    const QString adware
        = mac.writeFile("/Library/LaunchAgents/com.glimmer.agent.plist", "<plist/>");
    // An adware item for the plist and a pup item for the hollow folder.
    installRules(R"(<zelkmsigs version="2.0.7" modified="2026-12-07">
        <adware name="Glimmer"><item type="path">/Library/LaunchAgents/com.glimmer.agent.plist</item></adware>
        <pup name="Hollow"><item type="path" relativeTo="home">Library/Application Support/Hollow</item></pup>
        </zelkmsigs>)");
    KavoOutput run = kavo({"scan", "-remove", "-noreboot"});
    // Status 1, because the hollow folder could not be removed.
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    // The pattern accepts both singular and plural wording and any log path ending in .log.
    EXPECT_TRUE(run.out.contains(
        QRegularExpression("\\n\\d+ findings? (was|were) not hashed within 0\\.5 seconds "
                           "\\(Scan/ResultsHashTimeLimit\\): (its|their) hash in ScanResults\\.xml "
                           "is empty; see [^\\n]+\\.log\\n")))
        << run.out.toStdString();
    EXPECT_TRUE(leveledLog().contains(
        "Not hashed within 0.5 seconds (Scan/ResultsHashTimeLimit); its hash in the scan "
        "results is empty: "
        + hollow + "\n"))
        << leveledLog().toStdString();

    QStringList order;
    const std::optional<QList<ResultsEntry>> entries
        = readResults(work.filePath("ScanResults.xml"), &order);
    // Two entries in rule order. The second is the hollow folder, whose hash is empty.
    ASSERT_TRUE(entries.has_value() && entries->size() == 2);
    EXPECT_EQ(entries->at(1).path, hollow);
    EXPECT_EQ(entries->at(1).hash, "");
    // The quarantine refuses the folder because its files hold more than 4 GiB.
    EXPECT_TRUE(run.err.contains("Error: Not removed: " + hollow
                                 + ": could not archive it: its files hold more than the "
                                   "quarantine keeps (4 GiB)\n"))
        << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("---- Threat quarantine complete ----\nItems removed: 1\n"
                                 "Items that failed to Remove: 1\n"))
        << run.out.toStdString();
    EXPECT_FALSE(QFile::exists(adware));
    // The 1 TiB file is left untouched.
    EXPECT_EQ(QFileInfo(hollow + "/hollow.bin").size(), qint64(1) << 40);

    const QList<QPair<QString, QString>> quarantined
        = listedEntries(kavo({"quarantine", "-list"}).out);
    ASSERT_EQ(quarantined.size(), 1);
    EXPECT_EQ(quarantined.first().second, adware);
    run = kavo({"quarantine", "-restore", quarantined.first().first});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    QFile restored(adware);
    ASSERT_TRUE(restored.open(QIODevice::ReadOnly));
    EXPECT_EQ(restored.readAll(), "<plist/>");
}

// A folder named "Google," beside the real "Google": in the results file a name's own "," is
// escaped, so the joined list splits back into the exact paths, and the folder hides no finding
// that names the real one.
TEST_F(ScanCmdTest, ACommaInANameNeverForgesAnotherPath)
{
    const QString support = mac.path("/Users/alice/Library/Application Support/");
    // Two decoy folders: "Google," and "Google,,Glimmer\,x", one with a trailing comma and one
    // with commas and a backslash.
    mac.writeFile("/Users/alice/Library/Application Support/Google,/agent.txt", "ad");
    mac.writeFile("/Users/alice/Library/Application Support/Google,,Glimmer\\,x/agent.txt", "ad");
    // The real folder comes from the planted adware.
    ASSERT_TRUE(QFileInfo(support + "Google").isDir());
    // Forger is one item matching every entry whose name starts with "Google", so it becomes one
    // entry. Hider has two items, and each becomes an entry of its own.
    installRules(R"(<zelkmsigs version="2.0.8" modified="2026-12-08"><adware name="Forger">
        <item type="contentAtPath" relativeTo="home" filename="^Google" recursionDepth="1">Library/Application Support</item>
        </adware><adware name="Hider">
        <item type="path" relativeTo="home">Library/Application Support/Google,</item>
        <item type="path" relativeTo="home">Library/Application Support/Google</item>
        </adware></zelkmsigs>)");
    const KavoOutput run = kavo({"scan", "-stdout", "off"});
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    QStringList order;
    const std::optional<QList<ResultsEntry>> entries
        = readResults(work.filePath("ScanResults.xml"), &order);
    ASSERT_TRUE(entries.has_value() && entries->size() == 3);

    // Worked escape: "Google,,Glimmer\,x" becomes Google\x2c\x2cGlimmer\\\x2cx, with each comma
    // written as \x2c and the backslash doubled. Splitting the joined list on "," therefore gives
    // back three whole paths.
    QStringList forger = entries->at(0).path.split(',');
    forger.sort();
    EXPECT_EQ(forger,
              QStringList({support + "Google", support + "Google\\x2c",
                           support + "Google\\x2c\\x2cGlimmer\\\\\\x2cx"}));
    // Hider's two items follow in rule order, each naming exactly one folder.
    EXPECT_EQ(entries->at(1).path, support + "Google\\x2c");
    EXPECT_EQ(entries->at(2).path, support + "Google");
}

// On a case-sensitive disk, names that differ only in case (or by U+212A KELVIN SIGN, which folds
// to "k") are five files: each is listed and counted, named in the results file, logged and
// removed; the listing hides none that the removal takes.
TEST_F(ScanCmdTest, CaseVariantsOfANameAreListedCountedAndRemovedAlike)
{
    const QStringList names {"com.evil.keeper.plist", "Com.Evil.Keeper.plist",
                             "COM.EVIL.KEEPER.plist", "com.evil.KEEPER.plist",
                             QString::fromUtf8("com.evil.\u212aeeper.plist")};
    QStringList paths;
    for (const QString &name : names)
        paths.append(mac.writeFile("/Library/LaunchAgents/" + name, "<plist/>"));
    // Skips the test on a disk that folds case, because fewer than five files exist there.
    if (QDir(mac.path("/Library/LaunchAgents")).entryList(QDir::Files).size() != names.size())
        GTEST_SKIP() << "the temporary folder's disk ignores case";
    const QString other = mac.writeFile("/Library/LaunchDaemons/com.other.plist", "<plist/>");
    // The name pattern spells each letter of "com.evil." in both cases, so all five variants
    // match.
    installRules(R"(<zelkmsigs version="2.0.9" modified="2026-12-09"><adware name="Keeper">
        <item type="contentAtPath" filename="^[Cc][Oo][Mm]\.[Ee][Vv][Ii][Ll]\." recursionDepth="1">/Library/LaunchAgents</item>
        </adware><adware name="Other">
        <item type="path">/Library/LaunchDaemons/com.other.plist</item>
        </adware></zelkmsigs>)");

    KavoOutput run = kavo({"scan"});
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    QStringList expected;
    for (const QString &path : paths)
        expected.append("Keeper : " + path);
    expected.append("Other : " + other);
    QStringList listed = listedFindings(run.out);
    listed.sort();
    expected.sort();
    EXPECT_EQ(listed, expected) << run.out.toStdString();
    // Five variants plus the other file make six.
    EXPECT_TRUE(run.out.contains("\nFiles detected: 6\n")) << run.out.toStdString();
    const QString log = scanLog();
    for (const QString &line : std::as_const(expected))
        EXPECT_TRUE(log.contains(" : " + line + "\n")) << line.toStdString();
    QStringList order;
    const std::optional<QList<ResultsEntry>> entries
        = readResults(work.filePath("ScanResults.xml"), &order);
    // Two entries: Keeper's five paths joined, then Other.
    ASSERT_TRUE(entries.has_value() && entries->size() == 2);
    QStringList written = entries->first().path.split(',');
    written.sort();
    paths.sort();
    EXPECT_EQ(written, paths);

    run = kavo({"scan", "-remove", "-noreboot"});
    // Status 0, because all six findings are removed.
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("\nFiles detected: 6\n")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("Items removed: 6\nItems that failed to Remove: 0\n"))
        << run.out.toStdString();
    EXPECT_TRUE(QDir(mac.path("/Library/LaunchAgents")).isEmpty());
}

TEST_F(ScanCmdTest, ItemsThatEachRaiseAWarningWriteABoundedLogAndKeepItsEarlierLines)
{
    // The first scan's own line, which nothing the second meets may roll away.
    kavo({"scan"});
    const QString started = "Scanning the machine at " + mac.root();
    // Exactly one occurrence before the flood of warnings.
    ASSERT_EQ(leveledLog().count(started), 1) << leveledLog().toStdString();

    // A plain user's folder of descriptions: each one a warning of its own, of two kinds (a
    // relative package path, a file too large to read). Long names, so every line is long
    // enough for the old log to roll its earlier files away.
    const QString folder = mac.makeFolder(
        "/Users/alice/Library/Application Support/Google/Chrome/External Extensions");
    // 30000 files, 15000 of each kind.
    constexpr int items = 30000;
    // The 200-character stem makes every logged line long.
    const QString stem = QString(200, QLatin1Char('x'));
    for (int i = 0; i < items; ++i) {
        const QByteArray path
            = QFile::encodeName(QStringLiteral("%1/%2-%3.json").arg(folder, stem).arg(i));
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << path.constData();
        const QByteArray relative = R"({"external_crx": "package.crx"})";
        // Even indexes write a relative package path. Odd indexes set the size one byte past
        // RegularFile::defaultCap with ftruncate, writing no data.
        const bool written = i % 2 == 0
            ? ::write(fd, relative.constData(), size_t(relative.size())) == relative.size()
            : ::ftruncate(fd, RegularFile::defaultCap + 1) == 0;
        ::close(fd);
        ASSERT_TRUE(written) << path.constData();
    }
    kavo({"scan"});

    const QString log = leveledLog();
    // The first scan's line survives, alongside the second scan's own line.
    EXPECT_EQ(log.count(started), 2) << "the earlier scan's line is still in the log";
    const qsizetype named = log.count(folder);
    EXPECT_GT(named, 0) << "the first items are named";
    // Lines naming the folder are capped at the scan's line budget plus the named skips.
    EXPECT_LE(named, ScanLineBudget::linesPerScan + ScanSkips::namedPerScan);
    EXPECT_EQ(log.count("Not written: "), 1) << "the rest are counted in one line";
    // Worked count: half the items, 15000, less the namedPerScan named ones, is the number the
    // single summary line must report.
    EXPECT_EQ(log.count(QStringLiteral("Not searched: %1 more items, not named")
                            .arg(items / 2 - ScanSkips::namedPerScan)),
              1);
}
