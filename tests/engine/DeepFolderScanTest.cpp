/*
 * Builds folder chains hundreds to thousands of levels deep under a fake home's Library folder,
 * puts a file holding the marker domain at the bottom, and runs the adware scanner with three rule
 * families that each search below a named folder. The fixture makes the fake Mac with TMPDIR
 * pointed at a memory file system where one is writable, then restores the variable. Each chain is
 * recorded as it is made, so TearDown can take it apart by handle before the fake Mac is dropped.
 * The tests expect a file 1000 levels down to be found by all three searches. Where a path would
 * pass PATH_MAX, they expect a log line naming the limit, and the scan still returns true.
 */
#include "FakeMac.h"
#include "LogCapture.h"
#include "RuleFileWriter.h"
#include "base/Logger.h"
#include "base/MainBundle.h"
#include "engine/AdwareScanner.h"
#include "platform/FileDescriptor.h"

#include <QFile>

#include <climits>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Chains of folders named "d" are made and removed by handle: their paths outgrow PATH_MAX, which
// path-based tools (and the temporary folder's own clean-up) cannot reach.
void makeChain(const QString &top, int levels, const QByteArray &bottomFile)
{
    // Each level is made and entered through the handle of the level above, with only the relative
    // name "d". No path string ever grows, so PATH_MAX never limits how deep the chain goes.
    FileDescriptor folder(::open(QFile::encodeName(top).constData(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(folder.valid());
    for (int level = 0; level < levels; ++level) {
        ASSERT_EQ(::mkdirat(folder.get(), "d", 0755), 0);
        // O_NOFOLLOW makes the open fail, and the assertion stop the build, if "d" is a symbolic
        // link rather than the folder just made.
        folder.reset(::openat(folder.get(), "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
        ASSERT_TRUE(folder.valid());
    }
    const FileDescriptor file(::openat(folder.get(), "bad.js", O_CREAT | O_WRONLY, 0644));
    ASSERT_TRUE(file.valid());
    // The byte count written is compared with the content size, so a short write fails the test as
    // well as an error.
    ASSERT_EQ(::write(file.get(), bottomFile.constData(), size_t(bottomFile.size())),
              bottomFile.size());
}

// Walks down until "d" can no longer be opened, counting the levels, then unlinks the bottom file.
// It then climbs back through "..", removing each "d" in turn. A child is always removed before
// its parent, so each folder is empty when it goes. If the top cannot be opened, the first openat
// fails, the level count stays at 0 and nothing is removed.
void removeChain(const QString &top)
{
    FileDescriptor folder(::open(QFile::encodeName(top).constData(), O_RDONLY | O_DIRECTORY));
    int levels = 0;
    for (;; ++levels) {
        const int next = ::openat(folder.get(), "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (next < 0)
            break;
        folder.reset(next);
    }
    ::unlinkat(folder.get(), "bad.js", 0);
    for (; levels > 0; --levels) {
        folder.reset(::openat(folder.get(), "..", O_RDONLY | O_DIRECTORY));
        ASSERT_EQ(::unlinkat(folder.get(), "d", AT_REMOVEDIR), 0);
    }
}

// The three walks that go below a folder: a path item's content test, a content search and a
// YARA search below a named folder.
const char *const families = R"(
<adware name="PathContent">
  <item type="path" relativeTo="home" havingContent="glimmerbar\.example">Library/%1</item>
</adware>
<adware name="ContentSearch">
  <item type="contentAtPath" relativeTo="home" filename="^%1$" havingContent="glimmerbar\.example">Library</item>
</adware>
<adware name="YaraSearch">
  <item type="yara" scanPath="Library" relativeTo="home" filename="^%1$"><![CDATA[
rule glimmer { strings: $m = "glimmerbar.example" condition: $m }
]]></item>
</adware>)";

class DeepFolderScanTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Removing thousands of nested folders from a journalled disk takes seconds; a memory
        // file system, where there is one, keeps the suite fast.
        const QByteArray savedTemp = qgetenv("TMPDIR");
        // The fake Mac reads TMPDIR only while it is being built (emplace), so its scratch folder
        // lands in /dev/shm. The variable is put back right after. If it was unset before, it is
        // unset again rather than left as an empty string.
        if (::access("/dev/shm", W_OK) == 0)
            qputenv("TMPDIR", "/dev/shm");
        fakeMac.emplace();
        qputenv("TMPDIR", savedTemp);
        if (savedTemp.isEmpty())
            qunsetenv("TMPDIR");
        Logger::instance().setLogFilePath(fakeMac->scratch() + "/log.txt");
        MainBundle::setResourceFolder(fakeMac->scratch() + "/no-bundle");
    }
    void TearDown() override
    {
        // Chains are removed while the fake Mac still exists, since its own clean-up runs in
        // reset.
        for (const QString &top : chains)
            removeChain(top);
        MainBundle::setResourceFolder(QString());
        fakeMac.reset();
    }

    // The top is recorded before the chain is built. If an assertion in makeChain returns early,
    // TearDown still removes the part that was made.
    QString chain(const QString &name, int levels)
    {
        const QString top = fakeMac->makeFolder("/Users/alice/Library/" + name);
        chains.append(top);
        makeChain(top, levels, "var endpoint = 'https://glimmerbar.example/';");
        return top;
    }

    // Family name -> what it found, for a scan of the families searching below `name`.
    QMap<QString, QStringList> scan(const QString &name)
    {
        const QString rulePath = fakeMac->scratch() + "/rules/signatures.ref";
        // Every %1 in the families becomes the folder name. For scan("Deep"), the path item looks
        // at Library/Deep, and the other two search Library for a folder named exactly ^Deep$.
        RuleFileWriter::write(rulePath, RuleFileWriter::document(QString(families).arg(name)));
        AdwareScanner scanner(rulePath);
        EXPECT_TRUE(scanner.scan());
        QMap<QString, QStringList> found;
        // Results are keyed by family name, with one description per removal action in detection
        // order.
        for (const AdwareDetectionGroupPtr &group : scanner.detectedAdwareItems()) {
            for (const AdwareRemovalActionPtr &item : group->adwareRemovals())
                found[group->adwareName()].append(item->description());
        }
        return found;
    }

    std::optional<FakeMac> fakeMac;
    QStringList chains;
};
} // namespace

TEST_F(DeepFolderScanTest, AFileAThousandFoldersDownIsFoundByEveryWalk)
{
    // Each family must report exactly one finding whose description is the top folder of the
    // chain.
    const QString top = chain("Deep", 1000);
    const QMap<QString, QStringList> found = scan("Deep");
    for (const char *family : {"PathContent", "ContentSearch", "YaraSearch"})
        EXPECT_EQ(found.value(family), QStringList {top}) << family;
}

TEST_F(DeepFolderScanTest, WhatLiesPastTheLongestPathIsLoggedNotMissedSilently)
{
    // "/d" per level: the file's path passes PATH_MAX well before the bottom.
    const QString top = chain("TooDeep", PATH_MAX / 2 + 10);
    // Logging is captured only for the scan, after the chain is built. Each level adds two bytes
    // ("/d"), so PATH_MAX/2+10 levels alone add PATH_MAX+20 bytes to the path.
    LogCapture log;
    EXPECT_TRUE(scan("TooDeep").isEmpty());
    const QString text = log.text();
    // The message must name a folder at least two levels below the top, so the scan went down
    // before stopping. The failure output shows the first 2000 characters of the log.
    const qsizetype at = text.indexOf("Not searched below " + top + "/d/d/");
    ASSERT_GE(at, 0) << text.left(2000).toStdString();
    // Only the log line that holds the match is checked, and it must end with the limit
    // PATH_MAX-1.
    EXPECT_TRUE(text.mid(at)
                    .section('\n', 0, 0)
                    .endsWith(QStringLiteral("would be longer than %1 bytes").arg(PATH_MAX - 1)));
}

TEST_F(DeepFolderScanTest, TwoTenThousandDeepChainsEndTheScan)
{
    // Both chains sit in one folder named Chains, so a single scan meets both, and each must get
    // its own log line.
    const QStringList tops {chain("Chains/A", 10000), chain("Chains/B", 10000)};
    LogCapture log;
    EXPECT_TRUE(scan("Chains").isEmpty());
    for (const QString &top : tops)
        EXPECT_TRUE(log.text().contains("Not searched below " + top + "/d/d/"))
            << top.toStdString();
}
