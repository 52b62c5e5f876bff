#include "platform/ThreadMountView.h"

#include "DeepMounts.h"
#include "FolderSwapper.h"
#include "QtPrinters.h"
#include "SmallTmpfs.h"
#include "StalledFuseMount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
// The mount table as the calling thread sees it; reading it enters no mount.
QByteArray threadsTable()
{
    QFile table(QStringLiteral("/proc/thread-self/mountinfo"));
    return table.open(QIODevice::ReadOnly) ? table.readAll() : QByteArray();
}

bool lists(const QByteArray &table, const QString &mountPoint)
{
    return table.contains(' ' + QFile::encodeName(mountPoint) + ' ');
}

// What a view showed its thread.
struct Seen
{
    QString error;
    QList<QByteArray> hidden;
    QByteArray table;
    bool planted = false;
    int usersBelowDisk = 0;
};

// The block run on a thread of its own, or nothing when it has not ended within a minute: a view
// that waits on a server that never answers fails the test instead of holding it. The block
// takes what it needs by value: a thread left waiting goes on once the test's mounts go.
std::optional<Seen> onOwnThread(std::function<Seen()> block)
{
    auto result = std::make_shared<std::promise<Seen>>();
    std::future<Seen> seen = result->get_future();
    std::thread([result, block = std::move(block)] { result->set_value(block()); }).detach();
    if (seen.wait_for(std::chrono::minutes(1)) != std::future_status::ready)
        return std::nullopt;
    return seen.get();
}

// Whether the mount's path leads into it; a path too long for one call leads nowhere.
bool leadsInto(const UserMounts::Mount &mount)
{
    struct stat status
    {
    };
    return !mount.pointCut && mount.mountPoint.size() < PATH_MAX
        && ::lstat(mount.mountPoint.constData(), &status) == 0 && status.st_dev == mount.device;
}

// What a view of the disk shows: its error, the mounts it left out, whether the planted file is
// there and how many users' mounts its own table still has below the disk.
Seen viewOf(const ThreadMountView::Choice &choice)
{
    const ThreadMountView view(choice);
    Seen seen {view.error(), {}, threadsTable()};
    for (const UserMounts::Mount &mount : view.hidden())
        seen.hidden.append(mount.mountPoint);
    // A failed view may have left the disk below her mount: nothing more is looked up.
    if (!seen.error.isEmpty())
        return seen;
    seen.planted = QFile::exists(choice.disk + "/planted");
    // Her mounts stay in the namespace, covered by the copy: what counts is that no path of the
    // disk leads into one (a view that failed at that waits here on her server).
    const QByteArray below = QFile::encodeName(choice.disk + '/');
    for (const UserMounts::Mount &mount : view.hostMounts())
        seen.usersBelowDisk += mount.mountPoint.startsWith(below) && leadsInto(mount) ? 1 : 0;
    return seen;
}

// A folder for the disk with a file planted in it.
QString diskWithPlantedFile(const QString &base)
{
    const QString disk = base + "/disk";
    QDir().mkpath(disk);
    QFile planted(disk + "/planted");
    planted.open(QIODevice::WriteOnly);
    return disk;
}

} // namespace

TEST(ThreadMountView, UsersMountsInsideTheDiskLeaveTheViewOfTheThreadAloneAndOnlyWhileItLives)
{
    QTemporaryDir scratch;
    const QString base = QFileInfo(scratch.path()).canonicalFilePath();
    const QString disk = diskWithPlantedFile(base);
    const QString hers = disk + "/hers";
    const QString callers = disk + "/callers";
    const QString outside = base + "/outside";
    for (const QString &folder : {hers, callers, outside})
        ASSERT_TRUE(QDir().mkpath(folder));
    const StalledFuseMount herMount(hers, 65534);
    if (!herMount.mounted())
        GTEST_SKIP() << herMount.why().toStdString();
    const StalledFuseMount callersMount(callers, 1000);
    const StalledFuseMount outsideMount(outside, 65534);
    ASSERT_TRUE(callersMount.mounted() && outsideMount.mounted());

    QStringList hidden;
    QStringList host;
    QByteArray inView;
    bool planted = false;
    int reached = 0;
    QByteArray afterwards;
    std::thread([&] {
        {
            const ThreadMountView view(ThreadMountView::Choice::othersMounts(1000, disk));
            EXPECT_TRUE(view.error().isEmpty()) << view.error().toStdString();
            for (const UserMounts::Mount &mount : view.hidden())
                hidden.append(QFile::decodeName(mount.mountPoint));
            for (const UserMounts::Mount &mount : view.hostMounts()) {
                if (mount.mountPoint.startsWith(QFile::encodeName(base + '/')))
                    host.append(QFile::decodeName(mount.mountPoint));
            }
            inView = threadsTable();
            planted = QFile::exists(disk + "/planted");
            for (const UserMounts::Mount &mount : view.hidden())
                reached += leadsInto(mount) ? 1 : 0;
        }
        afterwards = threadsTable();
    }).join();

    hidden.sort();
    host.sort();
    EXPECT_EQ(hidden, QStringList({hers})) << "the caller's own is put back with root's";
    EXPECT_EQ(host, QStringList({callers, hers, outside}));
    EXPECT_EQ(reached, 0) << "no path of the disk leads into a user's mount";
    EXPECT_TRUE(planted);
    EXPECT_TRUE(lists(afterwards, hers)) << "the thread is back in the process's view";
    EXPECT_TRUE(lists(threadsTable(), hers)) << "no other thread lost it";
}

// Her mounts inside the disk, stacked, nested one over the folder that holds another, or named
// with bytes that are no UTF-8 and a newline: none is entered, all are left out.
TEST(ThreadMountView, HerMountsInsideTheDiskAreLeftOutWhateverTheirPlaceOrName)
{
    QTemporaryDir scratch;
    const QString base = QFileInfo(scratch.path()).canonicalFilePath();
    const QString disk = diskWithPlantedFile(base);
    const QByteArray odd = QFile::encodeName(disk) + "/\xff\nsecond line";
    ASSERT_EQ(::mkdir(odd.constData(), 0755), 0);
    // A name that is no UTF-8 is one the temporary folder cannot remove.
    const std::unique_ptr<const char, int (*)(const char *)> removed(odd.constData(), ::rmdir);
    const QString stacked = disk + "/stacked";
    const QString cover = disk + "/X";
    ASSERT_TRUE(QDir().mkpath(stacked) && QDir().mkpath(cover + "/m"));
    const StalledFuseMount oddMount(odd, 65534);
    if (!oddMount.mounted())
        GTEST_SKIP() << oddMount.why().toStdString();
    const StalledFuseMount lower(stacked, 65534);
    const StalledFuseMount upper(stacked, 65534);
    const StalledFuseMount inner(cover + "/m", 65534);
    const StalledFuseMount over(cover, 65534);
    ASSERT_TRUE(lower.mounted() && upper.mounted() && inner.mounted() && over.mounted());

    const auto choice = ThreadMountView::Choice::inside(disk, base);
    const std::optional<Seen> seen = onOwnThread([choice] { return viewOf(choice); });
    ASSERT_TRUE(seen.has_value()) << "the view waited on her server";
    EXPECT_TRUE(seen->error.isEmpty()) << seen->error.toStdString();
    EXPECT_TRUE(seen->planted);
    EXPECT_EQ(seen->hidden.size(), 5);
    EXPECT_TRUE(seen->hidden.contains(odd));
    EXPECT_EQ(seen->usersBelowDisk, 0);
}

// Root's own file system over a folder that holds her mount is put back in the view, without
// hers: the scan reads root's files there and never waits on her server.
TEST(ThreadMountView, RootsOwnMountOverAFolderOfHersIsPutBackWithoutHerMount)
{
    QTemporaryDir scratch;
    const QString base = QFileInfo(scratch.path()).canonicalFilePath();
    const QString disk = diskWithPlantedFile(base);
    const QString folder = disk + "/X";
    ASSERT_TRUE(QDir().mkpath(folder));
    const SmallTmpfs roots(folder);
    if (!roots.mounted())
        GTEST_SKIP() << "no tmpfs can be mounted here";
    const QString inner = folder + "/m\tn";
    ASSERT_TRUE(QDir().mkpath(inner));
    QFile rootsFile(folder + "/roots");
    ASSERT_TRUE(rootsFile.open(QIODevice::WriteOnly));
    rootsFile.close();
    const StalledFuseMount herMount(inner, 65534);
    if (!herMount.mounted())
        GTEST_SKIP() << herMount.why().toStdString();

    const auto choice = ThreadMountView::Choice::inside(disk, base);
    const std::optional<Seen> seen = onOwnThread([choice, folder] {
        Seen seen = viewOf(choice);
        seen.planted = seen.planted && QFile::exists(folder + "/roots");
        return seen;
    });
    ASSERT_TRUE(seen.has_value()) << "the view looked a name up inside her mount";
    EXPECT_TRUE(seen->error.isEmpty()) << seen->error.toStdString();
    EXPECT_TRUE(seen->planted) << "root's tmpfs is back at its place";
    EXPECT_EQ(seen->hidden, QList<QByteArray> {QFile::encodeName(inner)});
    EXPECT_TRUE(lists(seen->table, folder));
}

// Her mount on the way to the disk ends root's view, naming the mount escaped and cut to a few
// hundred bytes; nothing is looked up inside it.
TEST(ThreadMountView, AUsersMountOnTheWayToTheDiskEndsTheViewNamingIt)
{
    QTemporaryDir scratch;
    const QString base = QFileInfo(scratch.path()).canonicalFilePath();
    const QString way = base + "/\t" + QString(250, 'w') + "/" + QString(250, 'x');
    ASSERT_TRUE(QDir().mkpath(way));
    const StalledFuseMount herMount(way, 65534);
    if (!herMount.mounted())
        GTEST_SKIP() << herMount.why().toStdString();

    const auto choice = ThreadMountView::Choice::inside(way + "/disk", base);
    const std::optional<Seen> seen = onOwnThread([choice] { return viewOf(choice); });
    ASSERT_TRUE(seen.has_value()) << "the view looked a name up inside her mount";
    EXPECT_TRUE(seen->error.startsWith(base + "/\\t" + QString(250, 'w')))
        << seen->error.toStdString();
    EXPECT_TRUE(seen->error.contains("... (cut) is a file system that uid 65534 mounted, on the "
                                     "way to the disk"))
        << seen->error.toStdString();
    EXPECT_LT(seen->error.size(), 500);
}

// No user's mount is there when the view is taken; she mounts one at once after. The view does
// not see it: her folder there is the plain folder, and nothing waits on her server.
TEST(ThreadMountView, AMountMadeAfterTheViewIsTakenIsNotSeenInIt)
{
    QTemporaryDir scratch;
    const QString base = QFileInfo(scratch.path()).canonicalFilePath();
    const QString disk = diskWithPlantedFile(base);
    const QString later = disk + "/later";
    ASSERT_TRUE(QDir().mkpath(later));
    QFile beneath(later + "/beneath");
    ASSERT_TRUE(beneath.open(QIODevice::WriteOnly));
    beneath.close();

    auto taken = std::make_shared<std::promise<void>>();
    auto mounted = std::make_shared<std::promise<void>>();
    std::shared_future<void> mountMade = mounted->get_future().share();
    std::future<void> viewTaken = taken->get_future();
    const auto choice = ThreadMountView::Choice::othersMounts(1000, disk);
    auto inView = std::make_shared<std::promise<Seen>>();
    std::future<Seen> fromView = inView->get_future();
    std::thread([choice, taken, mountMade, inView, later] {
        const ThreadMountView view(choice);
        taken->set_value();
        mountMade.wait();
        // A view that saw her mount waits here on her server.
        Seen seen {view.error(), {}, threadsTable()};
        seen.hidden.append(QFile::encodeName(QDir(later).entryList(QDir::Files).join('/')));
        inView->set_value(seen);
    }).detach();
    viewTaken.wait();
    const StalledFuseMount herMount(later, 65534);
    mounted->set_value();
    if (!herMount.mounted())
        GTEST_SKIP() << herMount.why().toStdString();
    ASSERT_EQ(fromView.wait_for(std::chrono::minutes(1)), std::future_status::ready)
        << "the view entered the mount made after it";
    const Seen got = fromView.get();
    EXPECT_TRUE(got.error.isEmpty()) << got.error.toStdString();
    EXPECT_FALSE(lists(got.table, later));
    EXPECT_EQ(got.hidden, QList<QByteArray> {"beneath"}) << "the folder beneath is seen";
}

// She mounts and unmounts a file system over and over inside the disk, removing its folder each
// time: no view fails for it.
TEST(ThreadMountView, AMountThatComesAndGoesNeverFailsAView)
{
    QTemporaryDir scratch;
    const QString base = QFileInfo(scratch.path()).canonicalFilePath();
    const QString disk = diskWithPlantedFile(base);
    const QString churn = disk + "/churn/d1/d2/d3";
    ASSERT_TRUE(QDir().mkpath(churn + "/m"));
    {
        const StalledFuseMount probe(churn + "/m", 65534);
        if (!probe.mounted())
            GTEST_SKIP() << probe.why().toStdString();
    }
    std::atomic<bool> stop {false};
    std::thread churner([&] {
        const QByteArray point = QFile::encodeName(churn + "/m");
        while (!stop) {
            ::mkdir(point.constData(), 0755);
            {
                const StalledFuseMount hers(QString::fromUtf8(point), 65534);
            }
            ::rmdir(point.constData());
        }
    });
    for (int round = 0; round < 200; ++round) {
        std::thread([&] {
            const ThreadMountView view(ThreadMountView::Choice::othersMounts(0, disk));
            EXPECT_TRUE(view.error().isEmpty())
                << "round " << round << ": " << view.error().toStdString();
        }).join();
    }
    stop = true;
    churner.join();
}

// Her mounts as deep, long-named and many as she likes, inside the disk or outside it: the view
// is made all the same, shows the planted file and none of her mounts below the disk.
TEST(ThreadMountView, DeepLongOrManyMountsOfHersNeverHoldOrFailAView)
{
    struct Case
    {
        const char *name;
        bool insideDisk;
        int depth;
        int nameBytes;
        int mounts;
    };
    const Case cases[] = {
        {"below 25,000 folders inside the disk", true, 25000, 1, 1},
        {"below 25,000 folders outside the disk", false, 25000, 1, 1},
        {"a table line past 2 MB", true, 8300, 255, 1},
        {"1,000 mounts at depth 25", true, 25, 1, 1000},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        QTemporaryDir scratch;
        const QString base = QFileInfo(scratch.path()).canonicalFilePath();
        const QString disk = diskWithPlantedFile(base);
        const DeepMounts hers((test.insideDisk ? disk : base) + "/deep", test.depth, test.nameBytes,
                              test.mounts, 65534);
        if (!hers.made())
            GTEST_SKIP() << hers.why().toStdString();
        const auto choice = ThreadMountView::Choice::inside(disk, base);
        const std::optional<Seen> seen = onOwnThread([choice] { return viewOf(choice); });
        ASSERT_TRUE(seen.has_value()) << "the view waited on her server";
        EXPECT_TRUE(seen->error.isEmpty()) << seen->error.left(300).toStdString();
        EXPECT_TRUE(seen->planted);
        EXPECT_EQ(seen->usersBelowDisk, 0);
        EXPECT_EQ(seen->hidden.size(), test.insideDisk ? test.mounts : 0);
        for (const QByteArray &point : seen->hidden)
            EXPECT_LE(point.size(), UserMounts::keptPointBytes);
    }
}

// 100 of her mounts below a mount table of about 100 MB while she renames the folder above them
// again and again: every view is made and holds the disk.
TEST(ThreadMountView, RenamingAboveMountsUnderAHugeTableHoldsNoView)
{
    QTemporaryDir scratch;
    const QString base = QFileInfo(scratch.path()).canonicalFilePath();
    const QString disk = diskWithPlantedFile(base);
    const DeepMounts hers(disk + "/deep", 4000, 255, 100, 65534);
    if (!hers.made())
        GTEST_SKIP() << hers.why().toStdString();
    const FolderSwapper swapper(disk + "/deep", QString());
    ASSERT_TRUE(swapper.started()) << swapper.why().toStdString();
    const auto choice = ThreadMountView::Choice::inside(disk, base);
    for (int round = 0; round < 3; ++round) {
        const std::optional<Seen> seen = onOwnThread([choice] { return viewOf(choice); });
        ASSERT_TRUE(seen.has_value()) << "round " << round << ": the view was held";
        EXPECT_TRUE(seen->error.isEmpty()) << seen->error.left(300).toStdString();
        EXPECT_TRUE(seen->planted);
        EXPECT_EQ(seen->usersBelowDisk, 0);
        EXPECT_EQ(seen->hidden.size(), 100);
    }
}

// A thread that serves later requests returns from its view even when a thread it started in
// the view lives on, and so does not keep it for the next request.
TEST(ThreadMountView, AThreadReturnsFromItsViewWhileAThreadStartedInItLivesOn)
{
    QTemporaryDir scratch;
    const QString base = QFileInfo(scratch.path()).canonicalFilePath();
    const QString disk = diskWithPlantedFile(base);
    const QString hers = disk + "/hers";
    ASSERT_TRUE(QDir().mkpath(hers));
    const StalledFuseMount herMount(hers, 65534);
    if (!herMount.mounted())
        GTEST_SKIP() << herMount.why().toStdString();

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::thread started;
    QByteArray inView;
    QByteArray afterwards;
    QString secondError;
    std::thread([&] {
        {
            const ThreadMountView view(ThreadMountView::Choice::othersMounts(1000, disk));
            ASSERT_TRUE(view.error().isEmpty()) << view.error().toStdString();
            inView = QFile::encodeName(
                QDir(hers).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).join('/'));
            started = std::thread([released] { released.wait(); });
        }
        afterwards = threadsTable();
        const ThreadMountView next(ThreadMountView::Choice::othersMounts(1000, disk));
        secondError = next.error();
    }).join();
    release.set_value();
    started.join();
    EXPECT_TRUE(inView.isEmpty()) << "the plain folder beneath her mount";
    EXPECT_TRUE(lists(afterwards, hers)) << "the thread is back in the process's view";
    EXPECT_TRUE(secondError.isEmpty()) << secondError.toStdString();
}

// A view of "/" (root's command with no disk named) holds root's own mounts and none of hers.
TEST(ThreadMountView, AViewOfTheWholeMachineHoldsRootsMountsWithoutHers)
{
    QTemporaryDir scratch;
    const QString base = QFileInfo(scratch.path()).canonicalFilePath();
    const QString hers = base + "/hers";
    ASSERT_TRUE(QDir().mkpath(hers));
    const StalledFuseMount herMount(hers, 65534);
    if (!herMount.mounted())
        GTEST_SKIP() << herMount.why().toStdString();
    const std::optional<Seen> seen = onOwnThread([base] {
        const ThreadMountView view(ThreadMountView::Choice::inside(QStringLiteral("/"), base));
        Seen seen {view.error(), {}, threadsTable()};
        seen.planted = QDir(base).exists() && QFile::exists(QStringLiteral("/proc/self/status"));
        for (const UserMounts::Mount &mount : view.hidden())
            seen.hidden.append(mount.mountPoint);
        return seen;
    });
    ASSERT_TRUE(seen.has_value()) << "the view waited on her server";
    EXPECT_TRUE(seen->error.isEmpty()) << seen->error.toStdString();
    EXPECT_TRUE(seen->planted) << "the working folder and /proc are there";
    EXPECT_TRUE(seen->hidden.contains(QFile::encodeName(hers)));
}
