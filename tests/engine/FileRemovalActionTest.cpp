/*
 * Tests how a file removal item turns a path, a base folder, a name pattern, a content pattern, a
 * sub-file, a depth or YARA rules into findings on a fake machine. Path items check existence and
 * optional content; content-at-path items search a folder down to a depth; YARA items pass only
 * when every public rule matches. Later tests rerun the same items inside a scan and expect the
 * same findings as when each runs alone. In those tests the listing cache and the shared content
 * and YARA passes are begun before the items run and ended in reverse order afterwards.
 * FileLookupCache is reset before each test, so lookups from one test never answer another's.
 */
#include "FakeMac.h"
#include "LogCapture.h"
#include "base/ContentScanPass.h"
#include "base/FileLookupCache.h"
#include "base/FolderPaths.h"
#include "base/PatternDatabaseCache.h"
#include "base/SharedFilePass.h"
#include "engine/AdwareFileRemovalAction.h"
#include "engine/ScanListingCache.h"
#include "engine/YaraScanPass.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A one-rule YARA source that matches any file holding EVILMARK; other tests put a second rule, an
// include or an import around it.
const QString allMatch = QStringLiteral("rule evil { strings: $a = \"EVILMARK\" condition: $a }");

// Maps fake-machine paths to real paths under its root, the form in which findings are reported.
QStringList machinePaths(const FakeMac &mac, const QStringList &macPaths)
{
    QStringList paths;
    for (const QString &path : macPaths)
        paths.append(mac.path(path));
    return paths;
}

// User folders in the scanned machine's listing order.
QStringList perUser(const FakeMac &mac, const QStringList &users, const QString &rest)
{
    QStringList paths;
    // Filters the platform's own list of user folders, so the expected order is whatever order the
    // scan lists "/Users" in.
    for (const QString &folder : FolderPaths::getUserFolderPaths()) {
        if (users.contains(QFileInfo(folder).fileName()))
            paths.append(folder + rest);
    }
    return paths;
}

class FileItems : public ::testing::Test
{
protected:
    // Clears remembered lookups so that files written by this test are seen fresh.
    void SetUp() override { FileLookupCache::instance().reset(); }
    FakeMac mac;
};
} // namespace

// "home" expands to each user folder and "ffprofile" to the Firefox profile folder, while the
// ".hidden" folder gets no path. An empty base means the machine root, and an unknown base gives
// nothing.
TEST_F(FileItems, BaseFoldersFollowRelativeTo)
{
    mac.makeFolder("/Users/alice/Library/Application Support/Firefox/Profiles/p1.default");
    mac.makeFolder("/Users/alice/Library/Application Support/Firefox/Profiles/.hidden");
    struct Case
    {
        QString relativeTo;
        QStringList expected;
    } cases[] = {
        {"home", perUser(mac, {"alice", "bob"}, "/Library/x")},
        {"ffprofile",
         {mac.path(
             "/Users/alice/Library/Application Support/Firefox/Profiles/p1.default/Library/x")}},
        {"", {mac.path("/Library/x")}},
        {"elsewhere", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AdwareFileRemovalAction::convertPathToFolderItems("Library/x", c.relativeTo),
                  c.expected)
            << c.relativeTo.toStdString();
    // With no base, a leading slash gives the same single path as the relative form.
    EXPECT_EQ(AdwareFileRemovalAction::convertPathToFolderItems("/Library/x", QString()),
              QStringList({mac.path("/Library/x")}));
}

// Content is matched without regard to case: "evilagent" finds "EvilAgent" and "EVILAGENT". A
// folder path with content is found when a file several levels below it holds the text; the clean
// file is not found.
TEST_F(FileItems, PathItemsMatchExistenceAndContent)
{
    mac.writeFile("/Users/alice/Library/LaunchAgents/com.evil.plist", "<string>EvilAgent</string>");
    mac.writeFile("/Users/bob/Library/LaunchAgents/com.evil.plist", "clean");
    mac.writeFile("/Library/Evil/deep/a/b/c.txt", "has EVILAGENT inside");
    // The length is given as 12 because the literal holds non-UTF-8 bytes: 10 ASCII bytes
    // ("evilagent" plus a space) and then two high bytes.
    mac.writeFile("/Library/Bad/latin1.txt", QByteArray("evilagent \xff\xfe", 12));
    struct Case
    {
        QString path, relativeTo, content;
        QStringList expected;
    } cases[] = {
        {"Library/LaunchAgents/com.evil.plist", "home", "",
         perUser(mac, {"alice", "bob"}, "/Library/LaunchAgents/com.evil.plist")},
        {"Library/LaunchAgents/com.evil.plist",
         "home",
         "evilagent",
         {mac.path("/Users/alice/Library/LaunchAgents/com.evil.plist")}},
        {"/Library/Evil", "", "EvilAgent", {mac.path("/Library/Evil")}},
        {"/Library/Evil", "", "absent", {}},
        // Not UTF-8: each byte is one character, so the ASCII text is still seen.
        {"/Library/Bad/latin1.txt", "", "evilagent", {mac.path("/Library/Bad/latin1.txt")}},
        {"/Library/Missing", "", "", {}},
        {"/Library/Evil", "", "([", {}}, // a pattern that does not compile matches nothing
    };
    for (const Case &c : cases) {
        AdwareFileRemovalAction item("Family", c.path, c.relativeTo, c.content);
        EXPECT_EQ(item.adwareFiles(), c.expected)
            << c.path.toStdString() << " / " << c.content.toStdString();
        // In every row, exists() must agree with whether any file was found.
        EXPECT_EQ(item.exists(), !c.expected.isEmpty());
    }
}

// Within a scan, a path item in a folder the scan has listed is answered from that listing, and
// so is whether a search's candidate is a folder.
TEST_F(FileItems, PathItemsInAListedFolderFindWhatTheyFindAlone)
{
    mac.writeFile("/Library/Box/present", "x");
    mac.writeFile("/Library/Box/folder/inner", "x");
    mac.makeLink(mac.path("/Library/Box/present"), "/Library/Box/toFile");
    mac.makeLink(mac.path("/Library/Box/gone"), "/Library/Box/dangling");
    mac.makeLink(mac.path("/Library/Box/folder"), "/Library/Box/toFolder");
    // The dangling link and the absent name find nothing. The link to a file is found as itself,
    // and "folder/" is found as the folder with the slash dropped, so the folder appears twice in
    // the expected list.
    const QStringList names {"present", "folder", "toFile", "dangling", "absent", "folder/"};
    const auto findAll = [&] {
        QStringList found;
        for (const QString &name : names)
            found += AdwareFileRemovalAction("F", "/Library/Box/" + name, "", "").adwareFiles();
        return found;
    };
    const QStringList alone = findAll();
    EXPECT_EQ(alone,
              machinePaths(mac,
                           {"/Library/Box/present", "/Library/Box/folder", "/Library/Box/toFile",
                            "/Library/Box/folder"}));
    const auto search = [] {
        // A content search for "x" at depth 1 inside the box; within a scan it lists the box into
        // the cache, and later lookups must answer the same.
        return AdwareFileRemovalAction("F", "/Library/Box", "", "", "x", "", 1).adwareFiles();
    };
    const QStringList searchedAlone = search();
    // Between begin() and end() the cache keeps listings. The first search fills it, so the path
    // lookups and the repeated search are answered from the listing, and links and the trailing
    // slash must resolve as they did alone.
    ScanListingCache::instance().begin();
    EXPECT_EQ(search(), searchedAlone); // lists the folder
    EXPECT_EQ(findAll(), alone);
    EXPECT_EQ(search(), searchedAlone);
    ScanListingCache::instance().end();
}

// A folder the scan could not list (here: readable by its owner only, the scan running as
// another user) says nothing of what is in it: a path item there is found as alone.
TEST_F(FileItems, PathItemsInAFolderTheScanCannotListAreFoundAsAlone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    const QString file = mac.writeFile("/Library/Box/present", "x");
    // Anyone may pass through every folder down to the box, and nobody else may read the box.
    const QString machine = mac.path("/Library").chopped(QStringLiteral("/Library").size());
    for (const QString &folder :
         {QFileInfo(machine).path(), machine, mac.path("/Library"), mac.path("/Library/Box")})
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0711), 0) << folder.toStdString();
    constexpr uid_t nobody = 65534;
    // The scope guard restores root even when a later assertion ends the test early, so tests that
    // follow keep running as root.
    ASSERT_EQ(::seteuid(nobody), 0);
    const auto restore = qScopeGuard([] { EXPECT_EQ(::seteuid(0), 0); });
    const QStringList alone
        = AdwareFileRemovalAction("F", "/Library/Box/present", "", "").adwareFiles();
    ScanListingCache::instance().begin();
    // Runs only for its effect on the cache. Its listing fails, and the path lookup that follows
    // must not take that failed listing as proof the file is absent.
    AdwareFileRemovalAction("F", "/Library/Box", "", "", "x", "", 1); // cannot list the box
    const QStringList inScan
        = AdwareFileRemovalAction("F", "/Library/Box/present", "", "").adwareFiles();
    ScanListingCache::instance().end();
    EXPECT_EQ(alone, QStringList {file});
    EXPECT_EQ(inScan, alone);
}

// Name patterns are regexes matched without regard to case. Depth 0 takes no folder candidates and
// -1 has no limit. With content, depth 1 reads only a folder's own files and depth 2 adds its
// direct sub-folders, which is where "MARKER" sits. A sub-file makes the content test read that
// file inside the candidate. Without content, a .app candidate is found even when its sub-file is
// missing. A name pattern that does not compile finds nothing.
TEST_F(FileItems, ContentAtPathItemsByNameDepthAndSubFile)
{
    mac.writeFile("/Library/Box/EvilHelper", "x");
    mac.writeFile("/Library/Box/notEvil", "x");
    mac.writeFile("/Library/Box/EvilFolder/top.txt", "plain");
    mac.writeFile("/Library/Box/EvilFolder/sub/deep.txt", "MARKER");
    mac.writeFile("/Library/Box/Bundle.app/Contents/Info.plist", "MARKER");
    mac.makeFifo("/Library/Box/pipe");
    const QString box = "/Library/Box/";
    struct Case
    {
        QString name, content, subFile;
        qint32 depth;
        QStringList expected;
    } cases[] = {
        {"^evil", "", "", 0, {box + "EvilHelper"}}, // depth 0: no folder candidates
        {"^evil", "", "", -1, {box + "EvilFolder", box + "EvilHelper"}},
        {"evil", "", "", 0, {box + "EvilHelper", box + "notEvil"}},
        {"^evil", "marker", "", 1, {}}, // only the folder's own files
        {"^evil", "marker", "", 2, {box + "EvilFolder"}}, // and its direct sub-folders
        {"^evil", "marker", "", -1, {box + "EvilFolder"}},
        {"\\.app$", "marker", "Contents/Info.plist", -1, {box + "Bundle.app"}},
        {"\\.app$", "", "Contents/Missing", -1, {box + "Bundle.app"}},
        {"(", "", "", -1, {}},
    };
    for (const Case &c : cases) {
        AdwareFileRemovalAction item("Family", "/Library/Box", "", c.name, c.content, c.subFile,
                                     c.depth);
        QStringList found = item.adwareFiles();
        // Both lists are sorted because listing order is not fixed.
        found.sort();
        QStringList expected = machinePaths(mac, c.expected);
        expected.sort();
        EXPECT_EQ(found, expected) << c.name.toStdString() << " depth " << c.depth;
    }
}

// A file passes when every public rule matches it, and a folder passes when some file below it
// does. evil.bin lacks TOKEN, so with two rules only the folder remains. A content pattern narrows
// the results further. A source with only a private rule, no rule, a compile error or an include
// finds nothing, while an import of "math" still compiles.
TEST_F(FileItems, YaraItemsPassOnlyWhenEveryPublicRuleMatches)
{
    mac.writeFile("/Library/Box/evil.bin", "xx EVILMARK yy");
    mac.writeFile("/Library/Box/clean.bin", "nothing here");
    mac.writeFile("/Library/Box/Folder/inner/payload", "EVILMARK and TOKEN");
    mac.makeFifo("/Library/Box/Folder/pipe"); // the search must not block on it
    const QString box = "/Library/Box/";
    const QString twoRules = allMatch + " rule other { strings: $b = \"TOKEN\" condition: $b }";
    struct Case
    {
        const char *what;
        QString rules, content;
        QStringList expected;
    } cases[] = {
        {"match", allMatch, "", {box + "Folder", box + "evil.bin"}},
        {"every rule", twoRules, "", {box + "Folder"}},
        {"content too", allMatch, "token", {box + "Folder"}},
        {"private only", "private rule p { condition: true }", "", {}},
        {"no rule", "", "", {}},
        {"compile error", "rule broken { condition: nonsense(", "", {}},
        {"include", "include \"/etc/passwd\"\n" + allMatch, "", {}},
        {"module import", "import \"math\"\n" + allMatch, "", {box + "Folder", box + "evil.bin"}},
    };
    for (const Case &c : cases) {
        // In the YARA form the rule source comes before the path, and the overload takes eight
        // arguments.
        AdwareFileRemovalAction item("Family", c.rules, "/Library/Box", "", "", c.content, "", -1);
        QStringList found = item.adwareFiles();
        found.sort();
        EXPECT_EQ(found, machinePaths(mac, c.expected)) << c.what;
    }
}

// The rules scan under each home's Library with "Contents/MacOS" as the sub-file. The finding is
// the listed .app entry, not the matched file inside it, and the second user's bundle does not
// match.
TEST_F(FileItems, YaraItemWithSubFileReportsTheListedEntry)
{
    mac.writeFile("/Users/alice/Library/Evil.app/Contents/MacOS/run", "EVILMARK");
    mac.writeFile("/Users/bob/Library/Fine.app/Contents/MacOS/run", "fine");
    AdwareFileRemovalAction item("Family", allMatch, "Library", "home", "", "", "Contents/MacOS",
                                 -1);
    EXPECT_EQ(item.adwareFiles(), QStringList({mac.path("/Users/alice/Library/Evil.app")}));
    // A broken item after a good one never borrows its rules.
    AdwareFileRemovalAction broken("Family", "rule {", "Library", "home", "", "", "Contents/MacOS",
                                   -1);
    EXPECT_FALSE(broken.exists());
}

// Empty or blank paths, and any ".." that climbs above the root or the base, resolve to nothing.
// "." parts, doubled slashes and a trailing slash are folded away, and "a/.." stays below the
// root. A leading slash under "home" is still taken from each home.
TEST_F(FileItems, RulePathsFromDataStayBelowTheRootAndNameNothingWhenEmpty)
{
    mac.writeFile("/Library/X/file.txt", "EVILMARK");
    mac.writeFile("/Users/alice/Library/X/file.txt", "EVILMARK");
    const QStringList homeX = perUser(mac, {"alice", "bob"}, "/Library/X");
    struct Case
    {
        QString path, relativeTo;
        QStringList expected;
    } cases[] = {
        {"", "", {}},
        {"", "home", {}},
        {"   ", "", {}},
        {"/../../x", "", {}},
        {"/Library/../../x", "", {}},
        {"Library/../../../x", "home", {}},
        {"/Library/X", "home", homeX},
        {"Library/./X", "home", homeX},
        {"Library//X/", "home", homeX},
        {"/Library/a/../X", "", {mac.path("/Library/X")}},
        {"Library//X", "", {mac.path("/Library/X")}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AdwareFileRemovalAction::convertPathToFolderItems(c.path, c.relativeTo),
                  c.expected)
            << "'" << c.path.toStdString() << "' / " << c.relativeTo.toStdString();

    // Items whose path is empty, the root or a user's folder find nothing at all.
    struct ItemCase
    {
        QString path, relativeTo;
    } nothing[] = {{"", ""}, {"/", ""}, {"/Users/..", ""}, {"", "home"}, {".", "home"}};
    // Path items here never exist. Content-at-path items with no patterns exist for "/",
    // "/Users/.." and ".", because their folders hold files, but not for an empty path.
    for (const ItemCase &c : nothing) {
        EXPECT_FALSE(AdwareFileRemovalAction("F", c.path, c.relativeTo, "").exists())
            << "path item '" << c.path.toStdString() << "'";
        EXPECT_TRUE(AdwareFileRemovalAction("F", c.path, c.relativeTo, "", "", "", -1).exists()
                    == (c.path == "/" || c.path == "/Users/.." || c.path == "."))
            << "contentAtPath '" << c.path.toStdString() << "'";
    }
    EXPECT_FALSE(AdwareFileRemovalAction("F", "", "", "", "", "", -1).exists());
    // YARA items whose path is empty find nothing, under "home" or the root, even though matching
    // files exist.
    EXPECT_FALSE(AdwareFileRemovalAction("F", allMatch, "", "home", "", "", "", -1).exists());
    EXPECT_FALSE(AdwareFileRemovalAction("F", allMatch, "", "", "", "", "", -1).exists());

    // Two spellings of one file give one finding, found with the file's content.
    AdwareFileRemovalAction spelled("F", allMatch, "Library/./X", "home", "", "", "", -1);
    // "Library/./X" under "home" reaches only the home whose file holds EVILMARK, and the finding
    // is that file.
    EXPECT_EQ(spelled.adwareFiles(), QStringList({mac.path("/Users/alice/Library/X/file.txt")}));
}

// The third user's Library is a link to a folder outside the machine. Path, content-at-path and
// YARA items all find nothing through it, and the same holds for a file reached through a link
// under /Library.
TEST_F(FileItems, NothingReachedThroughALinkBelowAUserFolderIsAFinding)
{
    const QString host = mac.scratch() + "/host-library";
    QDir().mkpath(host + "/X");
    QFile file(host + "/X/file.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("EVILMARK");
    file.close();
    mac.makeFolder("/Users/carol");
    mac.makeLink(host, "/Users/carol/Library");
    mac.makeLink(host + "/X", "/Library/LinkedX");

    EXPECT_FALSE(AdwareFileRemovalAction("F", "Library/X/file.txt", "home", "").exists());
    EXPECT_FALSE(AdwareFileRemovalAction("F", "Library/X", "home", "", "", "", -1).exists());
    EXPECT_FALSE(
        AdwareFileRemovalAction("F", allMatch, "Library", "home", "", "", "", -1).exists());
    EXPECT_FALSE(AdwareFileRemovalAction("F", "/Library/LinkedX/file.txt", "", "").exists());
    // The link itself is an entry of the machine and may be a finding.
    EXPECT_EQ(AdwareFileRemovalAction("F", "/Library/LinkedX", "", "").adwareFiles(),
              QStringList({mac.path("/Library/LinkedX")}));
}

// A rule whose condition loops over every byte pair of a 100 KB file would run for hours: the
// scan of that file stops at the time-out, counts as no match and is logged with the file.
TEST_F(FileItems, YaraScansStopAtTheTimeOut)
{
    // Sets the per-file YARA time-out to 1 second; the log line that is checked carries both the
    // file's path and that limit.
    mac.setProductSetting("Scan/YaraTimeout", 1);
    // 100 * 1024 = 102400 bytes of 'x' is enough input for the nested loop to outlast the limit.
    const QString slow = mac.writeFile("/Library/Slow/big.bin", QByteArray(100 * 1024, 'x'));
    const QString quadratic = "rule slow { condition: for all i in (0..filesize) : "
                              "(for all j in (0..filesize) : (uint8(i) == uint8(j) + 1)) }";
    LogCapture log;
    AdwareFileRemovalAction item("Family", quadratic, "/Library/Slow", "", "", "", "", -1);
    EXPECT_FALSE(item.exists());
    EXPECT_TRUE(log.text().contains("YARA scan of " + slow + " stopped after 1 s"))
        << log.text().toStdString();
}

// Nine shapes of the "^evil" search, plain or with YARA rules at several depths, are run alone and
// then twice inside a scan, at 1 and at 4 threads. Each run must give the same findings as the
// alone run.
TEST_F(FileItems, ItemsRepeatingASearchInOneScanFindWhatEachFindsAlone)
{
    mac.writeFile("/Library/Box/EvilFolder/top.txt", "plain EVILMARK");
    mac.writeFile("/Library/Box/EvilFolder/sub/deep.txt", "MARKER EVILMARK");
    mac.writeFile("/Library/Box/EvilFolder/sub/other.txt", QByteArray("\xff\xfe noise marker", 16));
    mac.writeFile("/Library/Box/EvilHelper", "MARKER");
    struct Case
    {
        QString rules, content;
        qint32 depth;
    } cases[] = {
        {"", "marker", 1}, {"", "marker", 2},  {"", "marker", -1},
        {allMatch, "", 1}, {allMatch, "", -1}, {allMatch, "marker", 2},
        {"", "plain", -1}, {"", "(", -1},      {allMatch, "plain", -1},
    };
    const auto findAll = [&] {
        std::vector<QStringList> found;
        for (const Case &c : cases) {
            if (c.rules.isEmpty())
                found.push_back(AdwareFileRemovalAction("F", "/Library/Box", "", "^evil", c.content,
                                                        "", c.depth)
                                    .adwareFiles());
            else
                found.push_back(AdwareFileRemovalAction("F", c.rules, "/Library/Box", "", "^evil",
                                                        c.content, "", c.depth)
                                    .adwareFiles());
        }
        return found;
    };
    const std::vector<QStringList> alone = findAll();
    // The unbounded "marker" search must find something, so that the later equality is not between
    // empty lists.
    ASSERT_FALSE(alone[2].isEmpty());

    // Every content pattern and every rule source is handed to the passes before the scan begins,
    // so they can precompute work that the items later read.
    QStringList patterns, texts;
    for (const Case &c : cases) {
        patterns.append(c.content);
        texts.append(c.rules);
    }
    // The 1-thread round runs first and compiles and stores the rules, which is why only the
    // 4-thread round logs a load.
    for (const int threads : {1, 4}) {
        LogCapture log;
        // Begun in the order content, YARA, shared, listing, and ended in reverse, so each pass
        // that depends on another is begun after it and ended before it.
        ContentScanPass::instance().begin(patterns);
        YaraScanPass::instance().begin(texts);
        SharedFilePass::instance().begin({&ContentScanPass::instance(), &YaraScanPass::instance()},
                                         nullptr, threads);
        ScanListingCache::instance().begin();
        // Twice: the second round reads every search from the scan's memo.
        EXPECT_EQ(findAll(), alone) << threads << " threads";
        EXPECT_EQ(findAll(), alone) << threads << " threads, memoised";
        ScanListingCache::instance().end();
        SharedFilePass::instance().end();
        YaraScanPass::instance().end();
        ContentScanPass::instance().end();
        // The second round's rules are the first round's, stored and loaded back.
        EXPECT_EQ(log.text().contains("compiled rules loaded"), threads == 4) << threads;
    }
}

// Stored rules that the library cannot load are compiled again and replaced.
TEST_F(FileItems, StoredYaraRulesThatDoNotLoadAreCompiledAgain)
{
    mac.writeFile("/Library/Box/evil.bin", "xx EVILMARK yy");
    const QStringList texts {allMatch};
    const auto found = [] {
        return AdwareFileRemovalAction("F", allMatch, "/Library/Box", "", "", "", "", 1)
            .adwareFiles();
    };
    const QStringList expected = machinePaths(mac, {"/Library/Box/evil.bin"});
    // The first run compiles the rules and stores them in the cache file that is read next.
    YaraScanPass::instance().begin(texts);
    EXPECT_EQ(found(), expected);
    YaraScanPass::instance().end();
    QFile stored(mac.scratch() + "/xdg/cache/Tessaly/yara-rules.db");
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    // Reads keySize bytes starting at offset 8 of the stored file as the entry's key, then stores
    // unloadable bytes under that same key.
    const QByteArray key = stored.readAll().mid(8, PatternDatabaseCache::keySize);
    stored.close();
    ASSERT_TRUE(PatternDatabaseCache(QStringLiteral("yara-rules.db")).store(key, "not rules"));
    // After the bad entry is planted, the next run logs that it ignored the stored rules, compiles
    // them again and replaces the entry. The run after that loads the replacement. Findings stay
    // the same in both runs.
    for (const char *expectedLine : {"ignored the stored rules", "compiled rules loaded"}) {
        LogCapture log;
        YaraScanPass::instance().begin(texts);
        EXPECT_EQ(found(), expected);
        YaraScanPass::instance().end();
        EXPECT_TRUE(log.text().contains(expectedLine)) << log.text().toStdString();
    }
}
