#include "platform/ThreadMountView.h"

#include "FolderSwapper.h"
#include "SmallTmpfs.h"
#include "StalledFuseMount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <thread>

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
    choice.hides = [hides, folder](const UserMounts::Mount &mount) {
        return mount.mountPoint.startsWith(folder + '/') && hides(mount);
    };
    return choice;
}

// The device of the user's mount at that point, read from the table (never from the mount).
dev_t deviceOf(const QString &mountPoint)
{
    for (const UserMounts::Mount &mount : UserMounts::current().mounts()) {
        if (mount.mountPoint == mountPoint)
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
    QByteArray inView;
    QByteArray afterwards;
    std::thread([&] {
        {
            const ThreadMountView view(
                onlyBelow(ThreadMountView::Choice::othersMounts(1000, disk), base));
            EXPECT_TRUE(view.error().isEmpty()) << view.error().toStdString();
            for (const UserMounts::Mount &mount : view.hidden())
                hidden.append(mount.mountPoint);
            inView = threadsTable();
        }
        afterwards = threadsTable();
    }).join();

    EXPECT_EQ(hidden, QStringList {hers});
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
        int failed = 0;
        for (int round = 0; round < 40; ++round) {
            std::thread([&] {
                const ThreadMountView view(
                    onlyBelow(ThreadMountView::Choice::othersMounts(0, disk), base));
                EXPECT_TRUE(QFile::exists(disk + "/planted"))
                    << "round " << round << ": " << view.error().toStdString();
                if (!view.error().isEmpty())
                    ++failed;
                else
                    EXPECT_EQ(UserMounts::current().onDevice(herDevice), nullptr)
                        << "round " << round << ": her mount is still in the view";
            }).join();
        }
        RecordProperty(linkTarget.isEmpty() ? "failedWhileRenamed" : "failedWhileLinked", failed);
    }
}
