#include "DeepMounts.h"
#include "FolderSwapper.h"
#include "ForgedNameMounts.h"
#include "ScanCmdFixture.h"
#include "SmallTmpfs.h"
#include "StalledFuseMount.h"
#include "TestBuses.h"
#include "ViewWatch.h"

#include <QProcess>
#include <QScopeGuard>

#include <csignal>
#include <optional>
#include <sys/stat.h>

// Root's scan and the file systems that users mount inside the disk: never entered, never a
// way to make the disk look clean or to hold the scan.

TEST_F(ScanCmdTest, RootEntersNoFileSystemAUserMountedInsideTheDisk)
{
    // Mounted over alice's folder: a scan that entered it would wait as long as its server.
    const QString hers = mac.path("/Users/alice/Library/Application Support");
    const StalledFuseMount stalled(hers, 65534);
    if (!stalled.mounted())
        GTEST_SKIP() << stalled.why().toStdString();
    const KavoOutput run = runKavo(work.path(), {"scan"}, 60000, kavoProgram);
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    const QString said = "Not searched: " + hers + ": a file system that uid 65534 mounted\n";
    EXPECT_EQ(run.out.count(said), 1) << run.out.toStdString();
    EXPECT_TRUE(scanLog().contains(said)) << scanLog().toStdString();
    // The scan sees the folder beneath the mount, as a removal would.
    EXPECT_EQ(listedFindings(run.out), expectedDetections(mac)) << run.out.toStdString();
}

TEST_F(ScanCmdTest, AUserWhoSwapsALinkAboveHerMountNeverMakesTheDiskLookClean)
{
    // The disk is a file system of its own; her never-answering mount lies in it at a path whose
    // folder she keeps swapping with a link to the folder that holds the disk's mount point.
    // The folder beneath the disk lacks the item: a scan that lost the disk would not find it.
    const QString planted = mac.path("/Library/LaunchDaemons/com.glimmerbar.helper.plist");
    ASSERT_TRUE(QFile::remove(planted));
    const SmallTmpfs disk(mac.root(), QStringLiteral("64m"));
    if (!disk.mounted())
        GTEST_SKIP() << "no tmpfs can be mounted here";
    ASSERT_EQ(::chmod(QFile::encodeName(mac.root()).constData(), 0755), 0);
    plantAdware(mac);
    const QString swapped = mac.makeFolder("/Users/alice/rK");
    const QString hers = mac.makeFolder("/Users/alice/rK/" + QFileInfo(mac.root()).fileName());
    const StalledFuseMount stalled(hers, 65534);
    if (!stalled.mounted())
        GTEST_SKIP() << stalled.why().toStdString();
    const FolderSwapper swapper(swapped, QFileInfo(mac.root()).path());
    ASSERT_TRUE(swapper.started()) << swapper.why().toStdString();

    // Each scan finds the planted item or fails saying why; none is clean.
    int failed = 0;
    for (int round = 0; round < 4; ++round) {
        const KavoOutput run = kavo({"scan"});
        if (run.exitCode == 2) {
            EXPECT_TRUE(run.err.contains("root's view of the disk cannot be made"))
                << run.err.toStdString();
            ++failed;
            continue;
        }
        EXPECT_EQ(run.exitCode, 1) << run.out.toStdString() << run.err.toStdString();
        EXPECT_TRUE(run.out.contains("Glimmerbar : " + planted)) << run.out.toStdString();
    }
    RecordProperty("failedScans", failed);
}

// Her dead mounts inside the disk hold no root scan, whatever she names them or wherever she
// puts them: at a name that is no UTF-8 and would forge a log line, or over the folder that holds
// another of hers. The scan finds what lies beneath and names each of her mounts escaped.
TEST_F(ScanCmdTest, AUsersDeadMountsHoldNoScanWhateverTheirNameOrPlace)
{
    const QString support = mac.path("/Users/alice/Library/Application Support");
    const QString inner = mac.makeFolder("/Users/alice/Library/Application Support/m");
    const ForgedNameMounts mounts(mac.path("/Users/alice"), inner, support, 65534);
    if (!mounts.mounted())
        GTEST_SKIP() << mounts.why().toStdString();
    ASSERT_TRUE(mounts.allMounted());

    const KavoOutput run = runKavo(work.path(), {"scan"}, 60000, kavoProgram);
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    EXPECT_EQ(listedFindings(run.out), expectedDetections(mac)) << run.out.toStdString();
    const QString log = scanLog();
    for (const QString &point : mounts.shownPoints()) {
        const QString said = "Not searched: " + point + ": a file system that uid 65534 mounted\n";
        EXPECT_EQ(run.out.count(said), 1) << run.out.toStdString();
        EXPECT_TRUE(log.contains(said)) << log.toStdString();
    }
    // Her text shows only after her escaped newline, never as a line of its own.
    for (const QString &text : {run.out, run.err, log})
        ForgedNameMounts::expectForgedLineOnlyAfterEscapedNewline(text);
}

// She watches for root's scan and mounts a dead file system in the disk once it has started: the
// scan, in a view taken before, never sees it and finds what lies beneath.
TEST_F(ScanCmdTest, AMountMadeOnceTheScanHasStartedIsNeverEntered)
{
    const QString support = mac.path("/Users/alice/Library/Application Support");
    QProcess scan;
    scan.setWorkingDirectory(work.path());
    scan.start(kavoProgram, {"scan"});
    ASSERT_TRUE(scan.waitForStarted());
    const pid_t pid = pid_t(scan.processId());
    const bool stopped = waitFor([&] {
        return scan.state() == QProcess::Running && ViewWatch::inAViewOfItsOwn(pid)
            && ::kill(pid, SIGSTOP) == 0;
    });
    std::optional<StalledFuseMount> hers;
    if (stopped)
        hers.emplace(support, 65534);
    ::kill(pid, SIGCONT);
    ASSERT_TRUE(stopped) << "the scan took no view of its own";
    if (!hers->mounted())
        GTEST_SKIP() << hers->why().toStdString();
    if (!scan.waitForFinished(60000)) {
        ADD_FAILURE() << "the scan waits on her file system";
        scan.kill();
        scan.waitForFinished();
    }
    const QString out = QString::fromUtf8(scan.readAllStandardOutput());
    EXPECT_EQ(scan.exitCode(), 1) << scan.readAllStandardError().toStdString();
    EXPECT_EQ(listedFindings(out), expectedDetections(mac)) << out.toStdString();
    EXPECT_FALSE(out.contains("Not searched: " + support)) << "it never saw her mount";
}

// A thousand of her dead mounts deep inside the disk, under a mount table that no longer fits a
// bound on a line: the scan is neither held nor failed, finds what it finds beside them and
// names her mounts once.
TEST_F(ScanCmdTest, AThousandDeadMountsOfHersHoldNoScan)
{
    const DeepMounts many(mac.path("/Users/alice/many"), 25, 1, 1000, 65534);
    if (!many.made())
        GTEST_SKIP() << many.why().toStdString();
    const DeepMounts longLine(mac.path("/Users/alice/long"), 8300, 255, 1, 65534);
    ASSERT_TRUE(longLine.made()) << longLine.why().toStdString();
    const KavoOutput run = runKavo(work.path(), {"scan"}, 120000, kavoProgram);
    EXPECT_EQ(run.exitCode, 1) << run.err.left(2000).toStdString();
    EXPECT_EQ(listedFindings(run.out), expectedDetections(mac)) << run.out.left(4000).toStdString();
    EXPECT_EQ(run.out.count("Not searched: 993 more file systems that users mounted"), 1)
        << run.out.left(4000).toStdString();
}
