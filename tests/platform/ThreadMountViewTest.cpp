#include "platform/ThreadMountView.h"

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

// The choice narrowed to the mounts below `folder`: what other users of the machine mount is
// none of a test's business.
ThreadMountView::Choice onlyBelow(ThreadMountView::Choice choice, const QString &folder)
{
    const auto hides = choice.hides;
    choice.hides
        = [hides, prefix = QFile::encodeName(folder + '/')](const UserMounts::Mount &mount) {
              return mount.mountPoint.startsWith(prefix) && hides(mount);
          };
    return choice;
}

// Takes `rounds` views of the disk, each on a thread of its own, beside the mount of hers that
// lies on herDevice: every view still shows the disk's planted file and, unless it failed, not
// her mount. Answers how many failed.
int viewsThatFailed(int rounds, const QString &disk, const QString &base, dev_t herDevice)
{
    int failed = 0;
    for (int round = 0; round < rounds; ++round) {
        std::thread([&] {
            const ThreadMountView view(
                onlyBelow(ThreadMountView::Choice::othersMounts(0, disk), base));
            EXPECT_TRUE(QFile::exists(disk + "/planted"))
                << "round " << round << ": " << view.error().toStdString();
            const UserMounts seen = UserMounts::current();
            if (!view.error().isEmpty())
                ++failed;
            else
                EXPECT_EQ(seen.onDevice(herDevice), nullptr)
                    << "round " << round << ": her mount is still in the view";
        }).join();
    }
    return failed;
}

// What a view showed its thread.
struct Seen
{
    QString error;
    QList<QByteArray> hidden;
    QByteArray table;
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

Seen viewOf(const ThreadMountView::Choice &choice)
{
    const ThreadMountView view(choice);
    Seen seen {view.error(), {}, threadsTable()};
    for (const UserMounts::Mount &mount : view.hidden())
        seen.hidden.append(mount.mountPoint);
    return seen;
}

// The device of the user's mount at that point, read from the table (never from the mount).
dev_t deviceOf(const QString &mountPoint)
{
    const UserMounts table = UserMounts::current();
    for (const UserMounts::Mount &mount : table.mounts()) {
        if (mount.mountPoint == QFile::encodeName(mountPoint))
            return mount.device;
    }
    return 0;
}
} // namespace

TEST(ThreadMountView, HidesOtherUsersMountsFromTheThreadAloneAndOnlyWhileItLives)
{
    QTemporaryDir scratch;
    const QString base = QFileInfo(scratch.path()).canonicalFilePath();
    const QString hers = base + "/hers";
    const QString callers = base + "/callers";
    const QString disk = base + "/disk";
    for (const QString &folder : {hers, callers, disk})
        ASSERT_TRUE(QDir().mkpath(folder));
    const StalledFuseMount herMount(hers, 65534);
    if (!herMount.mounted())
        GTEST_SKIP() << herMount.why().toStdString();
    const StalledFuseMount callersMount(callers, 1000);
    const StalledFuseMount diskMount(disk, 65534);
    ASSERT_TRUE(callersMount.mounted() && diskMount.mounted());

    QStringList hidden;
    QStringList outside;
    QByteArray inView;
    QByteArray afterwards;
    std::thread([&] {
        {
            const ThreadMountView view(
                onlyBelow(ThreadMountView::Choice::othersMounts(1000, disk), base));
            EXPECT_TRUE(view.error().isEmpty()) << view.error().toStdString();
            for (const UserMounts::Mount &mount : view.hidden())
                hidden.append(QFile::decodeName(mount.mountPoint));
            for (const UserMounts::Mount &mount : view.hostMounts()) {
                if (mount.mountPoint.startsWith(QFile::encodeName(base + '/')))
                    outside.append(QFile::decodeName(mount.mountPoint));
            }
            inView = threadsTable();
        }
        afterwards = threadsTable();
    }).join();

    EXPECT_EQ(hidden, QStringList {hers});
    outside.sort();
    EXPECT_EQ(outside, QStringList({callers, disk, hers})) << "hidden or not, all are outside";
    EXPECT_FALSE(lists(inView, hers));
    EXPECT_TRUE(lists(inView, callers)) << "the caller's own mount";
    EXPECT_TRUE(lists(inView, disk)) << "the mount that holds the scanned disk";
    EXPECT_TRUE(lists(afterwards, hers)) << "the thread is back in the process's view";
    EXPECT_TRUE(lists(threadsTable(), hers)) << "no other thread lost it";
}

TEST(ThreadMountView, AMountStackedOnAHiddenOneGoesToo)
{
    QTemporaryDir scratch;
    const QString base = QFileInfo(scratch.path()).canonicalFilePath();
    const QString outer = base + "/outer";
    ASSERT_TRUE(QDir().mkpath(outer));
    // Her second mount over her first: a walk to the folder ends on the top one.
    const StalledFuseMount stacked(outer, 65534);
    if (!stacked.mounted())
        GTEST_SKIP() << stacked.why().toStdString();
    const StalledFuseMount top(outer, 65534);
    ASSERT_TRUE(top.mounted());

    QString error;
    qsizetype hidden = 0;
    QByteArray inView;
    std::thread([&] {
        const ThreadMountView view(
            onlyBelow(ThreadMountView::Choice::othersMounts(0, base + "/disk"), base));
        error = view.error();
        hidden = view.hidden().size();
        inView = threadsTable();
    }).join();
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(hidden, 2);
    EXPECT_FALSE(lists(inView, outer));
}

// A user swaps a folder above her never-answering mount, as root's view is made: for a link to
// the folder that holds the disk's mount point (so her mount's path names the disk), and away
// and back. The view hides her mount or fails; the disk is never what goes.
TEST(ThreadMountView, ASwappedFolderAboveAUsersMountNeverCostsTheDisk)
{
    QTemporaryDir scratch;
    const QString base = QFileInfo(scratch.path()).canonicalFilePath();
    const QString disks = base + "/disks";
    const QString disk = disks + "/machine";
    const QString parent = base + "/rK";
    const QString hers = parent + "/machine";
    ASSERT_TRUE(QDir().mkpath(disk) && QDir().mkpath(hers));
    const SmallTmpfs diskMount(disk);
    if (!diskMount.mounted())
        GTEST_SKIP() << "no tmpfs can be mounted here";
    QFile planted(disk + "/planted");
    ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    planted.close();
    const StalledFuseMount herMount(hers, 65534);
    if (!herMount.mounted())
        GTEST_SKIP() << herMount.why().toStdString();
    const dev_t herDevice = deviceOf(hers);
    ASSERT_NE(herDevice, dev_t(0));

    for (const QString &linkTarget : {disks, QString()}) {
        const FolderSwapper swapper(parent, linkTarget);
        ASSERT_TRUE(swapper.started()) << swapper.why().toStdString();
        const int failed = viewsThatFailed(40, disk, base, herDevice);
        RecordProperty(linkTarget.isEmpty() ? "failedWhileRenamed" : "failedWhileLinked", failed);
    }
}

// Her mount's name need not be UTF-8, nor free of newlines: it is hidden all the same, by its
// bytes, and named escaped.
TEST(ThreadMountView, HidesAMountWhoseNameIsNoUtf8)
{
    QTemporaryDir scratch;
    const QByteArray base = QFile::encodeName(QFileInfo(scratch.path()).canonicalFilePath());
    const QByteArray hers = base + "/\xff\nsecond line";
    ASSERT_EQ(::mkdir(hers.constData(), 0755), 0);
    // A name that is no UTF-8 is one the temporary folder cannot remove.
    const std::unique_ptr<const char, int (*)(const char *)> removed(hers.constData(), ::rmdir);
    const StalledFuseMount herMount(hers, 65534);
    if (!herMount.mounted())
        GTEST_SKIP() << herMount.why().toStdString();

    const auto choice
        = onlyBelow(ThreadMountView::Choice::othersMounts(1000, QFile::decodeName(base) + "/disk"),
                    QFile::decodeName(base));
    const std::optional<Seen> seen = onOwnThread([choice] { return viewOf(choice); });
    ASSERT_TRUE(seen.has_value()) << "the view waited on her server";
    EXPECT_TRUE(seen->error.isEmpty()) << seen->error.toStdString();
    EXPECT_EQ(seen->hidden, QList<QByteArray> {hers});
    EXPECT_FALSE(seen->table.contains("\\012second\\040line"));
    EXPECT_TRUE(threadsTable().contains("\\012second\\040line")) << "the process keeps it";
}

// She mounts A at X/m, then B over X, and B never answers: the view detaches B first, never
// looking up m inside it.
TEST(ThreadMountView, AMountOverTheFolderAboveAnotherGoesFirstAndIsNeverEntered)
{
    QTemporaryDir scratch;
    const QString base = QFileInfo(scratch.path()).canonicalFilePath();
    const QString folder = base + "/X";
    const QString inner = folder + "/m";
    ASSERT_TRUE(QDir().mkpath(inner));
    const StalledFuseMount innerMount(inner, 65534);
    if (!innerMount.mounted())
        GTEST_SKIP() << innerMount.why().toStdString();
    const StalledFuseMount cover(folder, 65534);
    ASSERT_TRUE(cover.mounted()) << cover.why().toStdString();

    const auto choice
        = onlyBelow(ThreadMountView::Choice::othersMounts(1000, base + "/disk"), base);
    const std::optional<Seen> seen = onOwnThread([choice] { return viewOf(choice); });
    ASSERT_TRUE(seen.has_value()) << "the view looked a name up inside her mount";
    EXPECT_TRUE(seen->error.isEmpty()) << seen->error.toStdString();
    EXPECT_EQ(seen->hidden.size(), 2);
    EXPECT_FALSE(lists(seen->table, folder));
    EXPECT_FALSE(lists(seen->table, inner));
}

// Root's own file system over the folder that holds her mount leaves no path to it: the view
// says so, naming her mount escaped, and never waits on her server.
TEST(ThreadMountView, AUsersMountUnderAFileSystemNotHiddenFailsTheViewSayingWhere)
{
    QTemporaryDir scratch;
    const QString base = QFileInfo(scratch.path()).canonicalFilePath();
    const QString folder = base + "/X";
    const QString inner = folder + "/m\tn";
    ASSERT_TRUE(QDir().mkpath(inner));
    const StalledFuseMount herMount(inner, 65534);
    if (!herMount.mounted())
        GTEST_SKIP() << herMount.why().toStdString();
    const SmallTmpfs roots(folder);
    if (!roots.mounted())
        GTEST_SKIP() << "no tmpfs can be mounted here";

    const auto choice
        = onlyBelow(ThreadMountView::Choice::othersMounts(1000, base + "/disk"), base);
    const std::optional<Seen> seen = onOwnThread([choice] { return viewOf(choice); });
    ASSERT_TRUE(seen.has_value()) << "the view looked a name up inside her mount";
    EXPECT_TRUE(seen->error.contains(folder + "/m\\tn lies below " + folder))
        << seen->error.toStdString();
}

// No user's mount is there when the view is taken; she mounts one at once after. The view does
// not see it: her folder there is the plain folder, and nothing waits on her server.
TEST(ThreadMountView, AMountMadeAfterTheViewIsTakenIsNotSeenInIt)
{
    QTemporaryDir scratch;
    const QString base = QFileInfo(scratch.path()).canonicalFilePath();
    const QString later = base + "/later";
    ASSERT_TRUE(QDir().mkpath(later));
    QFile beneath(later + "/beneath");
    ASSERT_TRUE(beneath.open(QIODevice::WriteOnly));
    beneath.close();

    auto taken = std::make_shared<std::promise<void>>();
    auto mounted = std::make_shared<std::promise<void>>();
    std::shared_future<void> mountMade = mounted->get_future().share();
    std::future<void> viewTaken = taken->get_future();
    const auto choice
        = onlyBelow(ThreadMountView::Choice::othersMounts(1000, base + "/disk"), base);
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

// She mounts and unmounts a file system over and over, removing its folder each time: the copy
// of her mount in root's view goes with the folder, and a view met with that takes the mount as
// gone, never as a reason to fail.
TEST(ThreadMountView, AMountThatComesAndGoesNeverFailsAView)
{
    QTemporaryDir scratch;
    const QString base = QFileInfo(scratch.path()).canonicalFilePath();
    const QString disk = base + "/disk";
    const QString churn = base + "/churn/d1/d2/d3";
    ASSERT_TRUE(QDir().mkpath(disk) && QDir().mkpath(churn + "/m"));
    {
        const StalledFuseMount probe(churn + "/m", 65534);
        if (!probe.mounted())
            GTEST_SKIP() << probe.why().toStdString();
    }
    std::atomic<bool> stop {false};
    std::atomic<int> cycles {0};
    std::thread churner([&] {
        const QByteArray point = QFile::encodeName(churn + "/m");
        while (!stop) {
            ::mkdir(point.constData(), 0755);
            {
                const StalledFuseMount hers(QString::fromUtf8(point), 65534);
            }
            ::rmdir(point.constData());
            ++cycles;
        }
    });
    int failed = 0;
    for (int round = 0; round < 300; ++round) {
        std::thread([&] {
            const ThreadMountView view(
                onlyBelow(ThreadMountView::Choice::othersMounts(0, disk), base));
            if (!view.error().isEmpty()) {
                ++failed;
                ADD_FAILURE() << "round " << round << ": " << view.error().toStdString();
            }
        }).join();
    }
    stop = true;
    churner.join();
    RecordProperty("mountCycles", cycles.load());
    EXPECT_EQ(failed, 0);
}

// She keeps swapping every folder on the way to her mount, eight levels of them, each with a
// link to the folder that holds the disk. A view is rarely refused for it, and one that is
// taken has hidden her mount and kept the disk.
TEST(ThreadMountView, SwapsAtEveryLevelAboveAMountRarelyFailAView)
{
    QTemporaryDir scratch;
    const QString base = QFileInfo(scratch.path()).canonicalFilePath();
    const QString disks = base + "/disks";
    const QString disk = disks + "/machine";
    ASSERT_TRUE(QDir().mkpath(disk));
    const SmallTmpfs diskMount(disk);
    if (!diskMount.mounted())
        GTEST_SKIP() << "no tmpfs can be mounted here";
    QFile planted(disk + "/planted");
    ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    planted.close();
    QStringList levels;
    QString path = base + "/lv";
    for (int level = 1; level <= 8; ++level)
        levels.append(path += QStringLiteral("/d%1").arg(level));
    const QString hers = path + "/machine";
    ASSERT_TRUE(QDir().mkpath(hers));
    const StalledFuseMount herMount(hers, 65534);
    if (!herMount.mounted())
        GTEST_SKIP() << herMount.why().toStdString();
    const dev_t herDevice = deviceOf(hers);
    ASSERT_NE(herDevice, dev_t(0));

    // The deepest first: each holds the folder above it before any swapping starts.
    std::vector<std::unique_ptr<FolderSwapper>> swappers;
    for (auto level = levels.crbegin(); level != levels.crend(); ++level) {
        swappers.push_back(std::make_unique<FolderSwapper>(*level, disks));
        ASSERT_TRUE(swappers.back()->started()) << swappers.back()->why().toStdString();
    }
    constexpr int views = 20;
    const int failed = viewsThatFailed(views, disk, base, herDevice);
    RecordProperty("failedViews", failed);
    EXPECT_LE(failed, 1) << "of " << views;
}

// A thread that serves later requests returns from its view even when a thread it started in
// the view lives on, and so does not keep it for the next request.
TEST(ThreadMountView, AThreadReturnsFromItsViewWhileAThreadStartedInItLivesOn)
{
    QTemporaryDir scratch;
    const QString base = QFileInfo(scratch.path()).canonicalFilePath();
    const QString hers = base + "/hers";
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
            const ThreadMountView view(
                onlyBelow(ThreadMountView::Choice::othersMounts(1000, base + "/disk"), base));
            ASSERT_TRUE(view.error().isEmpty()) << view.error().toStdString();
            inView = threadsTable();
            started = std::thread([released] { released.wait(); });
        }
        afterwards = threadsTable();
        const ThreadMountView next(
            onlyBelow(ThreadMountView::Choice::othersMounts(1000, base + "/disk"), base));
        secondError = next.error();
    }).join();
    release.set_value();
    started.join();
    EXPECT_FALSE(lists(inView, hers));
    EXPECT_TRUE(lists(afterwards, hers)) << "the thread is back in the process's view";
    EXPECT_TRUE(secondError.isEmpty()) << secondError.toStdString();
}
