#include "platform/UserMounts.h"

#include <QTemporaryFile>

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

TEST(UserMounts, TellsTheFuseMountsOfPlainUsersFromTheRest)
{
    const QByteArray table
        = "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
          "29 28 0:31 / /home/alice/Library rw,nosuid - fuse.sshfs host: "
          "rw,user_id=1000,group_id=1000\n"
          "30 28 0:32 / /mnt/mac rw - fuseblk /dev/sdb2 rw,user_id=0,group_id=0,allow_other\n"
          "31 28 0:33 / /media/my\\040disk rw - fuse portal rw,user_id=1001\n"
          "32 31 0:34 / /media/my\\040disk/inner rw - fuse.other x rw,allow_other\n"
          "33 28 0:35 / /tmp/not-fuse rw - tmpfs tmpfs rw,user_id=1000\n"
          "broken line without a separator\n"
          "34 28 zz / /media/odd rw - fuse x rw,user_id=1002\n"
          "35 28 0:36 / /home/eve/\xff\\012x\\134 rw - fuse x rw,user_id=1003\n"
          "28 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
    const UserMounts mounts = UserMounts::fromMountInfo(table);
    ASSERT_EQ(mounts.mounts().size(), 4);

    const UserMounts::Mount *alice = mounts.onDevice(makedev(0, 31));
    ASSERT_NE(alice, nullptr);
    EXPECT_EQ(alice->mountedBy, 1000u);
    EXPECT_EQ(alice->mountPoint, "/home/alice/Library");
    EXPECT_EQ(alice->mountId, 29);
    // Her name is kept as the table's bytes, not UTF-8 and with its escapes undone.
    const UserMounts::Mount *eve = mounts.onDevice(makedev(0, 36));
    ASSERT_NE(eve, nullptr);
    EXPECT_EQ(eve->mountPoint, QByteArray("/home/eve/\xff\nx\\"));
    EXPECT_EQ(mounts.holding("/home/eve/\xff\nx\\/f"), eve);
    EXPECT_EQ(mounts.holding("/home/eve/\xef\xbf\xbd\nx\\/f"), nullptr);
    // Every mount's parent and mount point, user's or not, and each mount's children.
    ASSERT_NE(mounts.node(33), nullptr);
    EXPECT_EQ(mounts.node(33)->parent, 28);
    EXPECT_EQ(mounts.node(33)->mountPoint, "/tmp/not-fuse");
    EXPECT_FALSE(mounts.node(33)->byUser);
    EXPECT_TRUE(mounts.node(32)->byUser);
    EXPECT_EQ(mounts.childrenOf(31), QList<int> {32});
    EXPECT_EQ(mounts.node(99), nullptr);
    // Root's own FUSE disk and file systems of other kinds are no user's.
    EXPECT_EQ(mounts.onDevice(makedev(0, 32)), nullptr);
    EXPECT_EQ(mounts.onDevice(makedev(0, 35)), nullptr);
    // A FUSE mount that names nobody counts as a user's.
    ASSERT_NE(mounts.onDevice(makedev(0, 34)), nullptr);
    EXPECT_EQ(mounts.onDevice(makedev(0, 34))->mountedBy, uid_t(-1));

    struct Row
    {
        const char *path;
        const char *mountPoint; // null: on no user's mount
    };
    const Row rows[] = {
        {"/home/alice/Library", "/home/alice/Library"},
        {"/home/alice/Library/LaunchAgents/a.plist", "/home/alice/Library"},
        {"/home/alice/LibraryX", nullptr},
        {"/home/alice", nullptr},
        {"/media/my disk/file", "/media/my disk"},
        {"/media/my disk/inner/file", "/media/my disk/inner"},
        {"/mnt/mac/Users", nullptr},
    };
    for (const Row &row : rows) {
        const UserMounts::Mount *mount = mounts.holding(row.path);
        const QByteArray found = mount ? mount->mountPoint : QByteArray();
        EXPECT_EQ(found, row.mountPoint ? QByteArray(row.mountPoint) : QByteArray()) << row.path;
    }
}

namespace {
// A mount table in a file, as the reader takes it from /proc.
struct TableFile
{
    explicit TableFile(const QByteArray &text)
    {
        file.open();
        file.write(text);
        file.flush();
        file.seek(0);
    }
    UserMounts read(qint64 maxBytes = UserMounts::defaultMaximumTableBytes)
    {
        return UserMounts::read(int(file.handle()), maxBytes);
    }
    QTemporaryFile file;
};
} // namespace

TEST(UserMounts, AMountTableIsReadWholeHoweverLongOrRefused)
{
    // Her many long-named mounts put the one that matters past 16 MiB.
    const QByteArray name(3000, 'n');
    QByteArray table;
    for (int i = 0; table.size() <= 20 * 1024 * 1024; ++i)
        table += QByteArray::number(1000 + i) + " 28 0:50 / /home/mallory/" + name
            + QByteArray::number(i) + " rw - fuse.x x rw,user_id=1002\n";
    const QByteArray last = "99999 28 0:77 / /home/mallory/stalled rw - fuse.x x rw,user_id=1002";
    const UserMounts whole = TableFile(table + last).read();
    EXPECT_TRUE(whole.error().isEmpty()) << whole.error().toStdString();
    ASSERT_NE(whole.onDevice(makedev(0, 77)), nullptr);
    EXPECT_EQ(whole.onDevice(makedev(0, 77))->mountPoint, "/home/mallory/stalled");

    // What cannot be read whole holds nothing and says why.
    const UserMounts cut = TableFile(table + last).read(16 * 1024 * 1024);
    EXPECT_FALSE(cut.error().isEmpty());
    EXPECT_TRUE(cut.isEmpty());
}

// A line as long as she makes it (her mount below thousands of long names) is read all the same;
// its mount point is kept cut, said so, and every field after it is still read.
TEST(UserMounts, ALineOfAnyLengthIsReadWithItsMountPointCut)
{
    const QByteArray deep = "/home/mallory/" + QByteArray(3 * 1024 * 1024, 'n');
    const QByteArray escaped = "/home/mallory/\\040" + QByteArray(2 * 1024 * 1024, 'e');
    const QByteArray table = "3000 28 0:51 " + deep + " " + deep
        + " rw,nosuid shared:1 master:2 - fuse.x " + deep + " rw,user_id=1002\n"
        + "3001 3000 0:52 / " + escaped + " rw - tmpfs t rw\n"
        + "99999 28 0:77 / /home/mallory/stalled rw - fuse.x x rw,user_id=1002";
    const UserMounts mounts = TableFile(table).read();
    EXPECT_TRUE(mounts.error().isEmpty()) << mounts.error().toStdString();
    const UserMounts::Mount *long_ = mounts.onDevice(makedev(0, 51));
    ASSERT_NE(long_, nullptr);
    EXPECT_EQ(long_->mountedBy, 1002u);
    EXPECT_TRUE(long_->pointCut);
    EXPECT_EQ(long_->mountPoint, deep.left(UserMounts::keptPointBytes));
    const UserMounts::Node *roots = mounts.node(3001);
    ASSERT_NE(roots, nullptr);
    EXPECT_FALSE(roots->byUser);
    EXPECT_EQ(roots->parent, 3000);
    EXPECT_TRUE(roots->pointCut);
    EXPECT_TRUE(roots->mountPoint.startsWith("/home/mallory/ eee"));
    EXPECT_EQ(mounts.childrenOf(3000), QList<int> {3001});
    ASSERT_NE(mounts.onDevice(makedev(0, 77)), nullptr);
    EXPECT_EQ(mounts.onDevice(makedev(0, 77))->mountPoint, "/home/mallory/stalled");
    EXPECT_EQ(UserMounts::shownPoint(long_->mountPoint, long_->pointCut),
              QString::fromLatin1(deep.left(300)) + "... (cut)");
}
