#include "platform/ThreadMountView.h"

#include "StalledFuseMount.h"

#include <QDir>
#include <QFile>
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
} // namespace

TEST(ThreadMountView, HidesOtherUsersMountsFromTheThreadAloneAndOnlyWhileItLives)
{
    QTemporaryDir scratch;
    const QString hers = scratch.path() + "/hers";
    const QString callers = scratch.path() + "/callers";
    const QString disk = scratch.path() + "/disk";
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
            const ThreadMountView view(UserMounts::current(), 1000, disk + "/machine");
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
