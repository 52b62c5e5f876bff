/*
 * Tests FileManagerExtensions listings and modification dates inside a fake machine. The Listings
 * fixture builds a folder with a file, nested folders, links, an alias, a dangling link and a
 * pipe. Listings are compared as sorted relative names, and the tests cover walk order, trailing
 * slashes and tildes, missing folders, link cycles and many-route link chains, counting opendir
 * calls through LibcCalls. Two further tests check that names which are not valid UTF-8 are
 * skipped and logged. A scan with many such names logs only ScanSkips::namedPerScan of them plus
 * one summary line, and the earlier log lines stay.
 */
#include "base/FileManagerExtensions.h"

#include "FakeMac.h"
#include "LibcCalls.h"
#include "LogCapture.h"
#include "base/ScanSkips.h"
#include "base/SystemLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {
// /Library/L: a file, a folder with a file and a deeper folder, links to a file and a folder,
// an alias, a dangling link and a pipe.
class Listings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mac.writeFile("/Library/L/file");
        mac.writeFile("/Library/L/sub/inner");
        mac.writeFile("/Library/L/sub/deeper/deepest");
        mac.makeLink(mac.path("/Library/L/file"), "/Library/L/link-to-file");
        mac.makeLink(mac.path("/Library/L/sub"), "/Library/L/link-to-folder");
        // The target path is never created, so this link dangles.
        mac.makeLink(mac.path("/Library/none"), "/Library/L/dangling");
        mac.makeAlias("/Library/L/alias");
        mac.makeFifo("/Library/L/pipe");
    }

    // Listing as sorted names relative to /Library/L.
    QStringList names(const QStringList &paths) const
    {
        // The base ends with a slash, so the stripped names have no leading slash. A listed path
        // with a doubled slash would not match.
        const QString base = mac.path("/Library/L/");
        QStringList relative;
        for (const QString &path : paths) {
            EXPECT_TRUE(path.startsWith(base)) << path.toStdString();
            relative.append(path.mid(base.size()));
        }
        // Sorting makes the comparison independent of walk order.
        relative.sort();
        return relative;
    }

    QString folder() const { return mac.path("/Library/L"); }

    FakeMac mac;
};
} // namespace

TEST_F(Listings, FlatAndDeepListingsLeaveOutLinksAndAliases)
{
    using F = FileManagerExtensions;
    // Across the rows, the link to a file, the alias and the dangling link never appear. The link
    // to a folder appears only with a true third argument and in folder listings, and the pipe is
    // listed like a file. With integer arguments, depth 0 lists top-level files only, 1 reaches
    // one level down and -1 has no limit, and folders themselves are left out.
    const struct
    {
        const char *name;
        QStringList listing;
        QStringList expected;
    } rows[] = {
        {"files flat", F::enumerateFilesAtPath(folder(), false), {"file", "pipe", "sub"}},
        {"files deep",
         F::enumerateFilesAtPath(folder(), true),
         {"file", "pipe", "sub", "sub/deeper", "sub/deeper/deepest", "sub/inner"}},
        {"flat without folders", F::enumerateFilesAtPath(folder(), false, false), {"file", "pipe"}},
        {"flat with folders",
         F::enumerateFilesAtPath(folder(), false, true),
         {"file", "link-to-folder", "pipe", "sub"}},
        {"deep without folders",
         F::enumerateFilesAtPath(folder(), true, false),
         {"file", "pipe", "sub", "sub/deeper", "sub/deeper/deepest", "sub/inner"}},
        {"deep with folders",
         F::enumerateFilesAtPath(folder(), true, true),
         {"file", "link-to-folder", "pipe", "sub", "sub/deeper", "sub/deeper/deepest",
          "sub/inner"}},
        {"folders flat", F::enumerateFoldersAtPath(folder(), false), {"link-to-folder", "sub"}},
        {"folders deep",
         F::enumerateFoldersAtPath(folder(), true),
         {"link-to-folder", "sub", "sub/deeper"}},
        {"depth 0", F::enumerateFilesAtPath(folder(), 0, 0), {"file", "pipe"}},
        {"depth 1", F::enumerateFilesAtPath(folder(), 1, 0), {"file", "pipe", "sub/inner"}},
        {"no depth limit",
         F::enumerateFilesAtPath(folder(), -1, 0),
         {"file", "pipe", "sub/deeper/deepest", "sub/inner"}},
    };
    for (const auto &row : rows)
        EXPECT_EQ(names(row.listing), row.expected) << row.name;
}

TEST_F(Listings, DeepListingPutsAFolderBeforeItsContents)
{
    const QStringList listing = FileManagerExtensions::enumerateFilesAtPath(folder(), true);
    // At every level a folder is listed before the entries inside it.
    EXPECT_LT(listing.indexOf(folder() + "/sub"), listing.indexOf(folder() + "/sub/inner"));
    EXPECT_LT(listing.indexOf(folder() + "/sub/deeper"),
              listing.indexOf(folder() + "/sub/deeper/deepest"));
}

TEST_F(Listings, TrailingSlashAndTildeNameTheSameFolder)
{
    // The trailing slash is dropped; otherwise names() would meet a doubled slash and fail.
    EXPECT_EQ(names(FileManagerExtensions::enumerateFilesAtPath(folder() + "/", false)),
              QStringList({"file", "pipe", "sub"}));
    // Cutting off the root turns the home path back into a machine path, which is what writeFile
    // takes.
    mac.writeFile(mac.runningUserHome().mid(mac.root().size()) + "/Library/prefs.plist");
    // The tilde expands to the running user's home inside the machine, and the listing carries the
    // expanded path.
    EXPECT_EQ(FileManagerExtensions::enumerateFilesAtPath("~/Library", false),
              QStringList {mac.runningUserHome() + "/Library/prefs.plist"});
}

TEST_F(Listings, MissingOrUnreadableFoldersGiveNothing)
{
    using F = FileManagerExtensions;
    // An absent path, a plain file and an empty path all give empty lists, whichever form of call
    // is used.
    for (const QString &path :
         {mac.path("/Library/absent"), mac.path("/Library/L/file"), QString()}) {
        EXPECT_TRUE(F::enumerateFilesAtPath(path, false).isEmpty());
        EXPECT_TRUE(F::enumerateFilesAtPath(path, true).isEmpty());
        EXPECT_TRUE(F::enumerateFilesAtPath(path, false, true).isEmpty());
        EXPECT_TRUE(F::enumerateFilesAtPath(path, -1, 0).isEmpty());
        EXPECT_TRUE(F::enumerateFoldersAtPath(path, true).isEmpty());
    }
}

TEST_F(Listings, LinkCyclesAndDiamondsEndTheWalk)
{
    const QStringList plain {"file", "pipe", "sub/deeper/deepest", "sub/inner"};
    // Both links point back up the tree, so following them would loop without end.
    const auto cycles = [&] {
        mac.makeLink(folder(), "/Library/L/sub/back-to-top");
        mac.makeLink(mac.path("/Library/L/sub"), "/Library/L/sub/deeper/back-to-sub");
    };
    // Two links in each level lead to the next: 2^14 routes to the last level.
    const int levels = 14;
    // Builds real folders chain/1 to chain/14, where each level's links a and b point to the next
    // one, and puts the only file in the last level: 2^14 = 16384 routes lead to it.
    const auto diamonds = [&] {
        for (int level = 0; level < levels; ++level) {
            const QString next = mac.path(QStringLiteral("/Library/L/chain/%1").arg(level + 1));
            QDir().mkpath(next);
            for (const char *name : {"a", "b"})
                mac.makeLink(next, QStringLiteral("/Library/L/chain/%1/%2").arg(level).arg(name));
        }
        mac.writeFile(QStringLiteral("/Library/L/chain/%1/end").arg(levels));
    };
    const struct
    {
        const char *name;
        std::function<void()> build;
        QStringList expected;
    } rows[] = {
        {"cycles", cycles, plain},
        {"diamonds", diamonds, plain + QStringList {QStringLiteral("chain/%1/end").arg(levels)}},
    };
    // The rows build on each other because the fixture is set up once per test. The diamonds row
    // runs with the cycle links still present, which is why it expects the plain files plus the
    // end file.
    for (const auto &row : rows) {
        row.build();
        // Worked bound: with 14 levels the walk may make at most 4 × 22 = 88 opendir calls, far
        // fewer than the 16384 a walk following every route would need.
        const long opened = LibcCalls::opendirCalls;
        const QStringList files = FileManagerExtensions::enumerateFilesAtPath(folder(), -1, 0);
        QStringList expected = row.expected;
        expected.sort();
        EXPECT_EQ(names(files), expected) << row.name;
        // Each folder is opened about once, whichever way the links lead to it.
        EXPECT_LT(LibcCalls::opendirCalls - opened, 4 * (levels + 8)) << row.name;
    }
}

TEST_F(Listings, ModifiedDate)
{
    const QString file = mac.path("/Library/L/file");
    // The first entry is the access time and the second is the modification time, half a second
    // past the whole second.
    const struct timespec times[2] = {{1488450030, 0}, {1488450030, 500000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
    // 1488450030 s × 1000 + 500 ms = 1488450030500 ms, so the sub-second part is kept.
    EXPECT_EQ(FileManagerExtensions::fileModifiedDate(file),
              QDateTime::fromMSecsSinceEpoch(1488450030500LL));
    // The date comes from the link's target, so a dangling link gives a null date, just as a
    // missing path does.
    EXPECT_TRUE(FileManagerExtensions::fileModifiedDate(mac.path("/Library/L/dangling")).isNull());
    EXPECT_TRUE(FileManagerExtensions::fileModifiedDate(mac.path("/Library/absent")).isNull());
}

// A name that is not valid UTF-8 would decode to U+FFFD and so name another file (here an
// innocent one literally named with U+FFFD): it is left out and logged, never listed.
TEST(ListingNames, NamesThatDoNotRoundTripAreSkippedAndLogged)
{
    FakeMac mac;
    const QString folder = mac.makeFolder("/Library/Names");
    const QByteArray native = QFile::encodeName(folder);
    for (const QByteArray &name :
         {QByteArray("glimmer-\xff.js"), QByteArray("glimmer-\xef\xbf\xbd.js")}) {
        // The files are created with raw bytes through open, since a QString cannot hold the
        // invalid byte.
        const int fd = ::open((native + '/' + name).constData(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    LogCapture log;
    // The name whose U+FFFD is properly encoded as EF BF BD is valid, and it is the only entry
    // expected.
    const QString innocent = folder + QString::fromUtf8("/glimmer-\xef\xbf\xbd.js");
    EXPECT_EQ(FileManagerExtensions::enumerateFilesAtPath(folder, false), QStringList {innocent});
    EXPECT_EQ(FileManagerExtensions::enumerateFilesAtPath(folder, true, false),
              QStringList {innocent});
    // The log writes the invalid byte as %FF.
    EXPECT_TRUE(log.text().contains("glimmer-%FF.js: the name is not valid UTF-8"))
        << log.text().toStdString();
}

TEST(ListingNames, AScanNamesAFewBadNamesCountsTheRestAndKeepsTheEarlierLog)
{
    // A fresh UUID makes the marker unique among lines that earlier runs left in the same log
    // folder.
    const QString marker = QStringLiteral("before the folder of bad names %1")
                               .arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    SystemLogger::instance().info("%s", qUtf8Printable(marker));
    FakeMac mac;
    const QString folder = mac.makeFolder("/Users/alice/Library/Application Support/Names");
    // Enough long names, each a line of the log, to fill every rolling file over.
    constexpr int names = 12000;
    // Each name is 240 bytes of 0xFF plus a counter, so every one fails UTF-8 decoding while
    // staying under the usual 255-byte name limit.
    const QByteArray native = QFile::encodeName(folder) + '/' + QByteArray(240, '\xff');
    for (int i = 0; i < names; ++i) {
        const int fd
            = ::open((native + QByteArray::number(i)).constData(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // begin and end bracket the scan. count reports every skipped name, not only the logged ones.
    ScanSkips::instance().begin();
    EXPECT_TRUE(FileManagerExtensions::enumerateFilesAtPath(folder, false).isEmpty());
    EXPECT_EQ(ScanSkips::instance().count(), names);
    ScanSkips::instance().end();

    // The process's log, whose folder this test's machine does not move.
    const QDir logs(QFileInfo(SystemLogger::instance().currentLogFilePath()).path());
    // Collects the lines of every rolling log file, taken in name order.
    QStringList lines;
    for (const QFileInfo &file :
         logs.entryInfoList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
        QFile reading(file.absoluteFilePath());
        ASSERT_TRUE(reading.open(QIODevice::ReadOnly));
        lines += QString::fromUtf8(reading.readAll()).split('\n');
    }
    // Finds the index of the first line holding the marker, or the line count if none does.
    const auto earlier = std::find_if(lines.cbegin(), lines.cend(),
                                      [&](const QString &line) { return line.contains(marker); })
        - lines.cbegin();
    ASSERT_LT(earlier, lines.size()) << "the earlier line is still in the log";
    // Only lines from the marker onward are checked, so output from earlier runs is not counted.
    lines = lines.mid(earlier);
    // The summary line does not contain the folder path, so this filter counts only the skipped
    // names that were logged by name.
    EXPECT_EQ(lines.filter("Not searched: " + folder).size(), ScanSkips::namedPerScan);
    // All the other skipped names are reported together, on a single line giving their count.
    EXPECT_EQ(lines
                  .filter(QStringLiteral("Not searched: %1 more items, not named")
                              .arg(names - ScanSkips::namedPerScan))
                  .size(),
              1);
}
