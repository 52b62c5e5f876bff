/*
 * Tests FolderChain::walk, which resolves the folders of a path into an open folder descriptor
 * plus the resolved path, or refuses with errno and a why text. The first test builds links owned
 * by root and by another uid, a link inside a sticky world-writable folder, a two-link loop and a
 * plain file. It walks each with options.create set and checks either the folder reached or the
 * error and message returned. The second test installs a UserMounts table with replaceUserMounts
 * that marks the temporary folder's device as a user's FUSE mount. There, walk, EntryFolder::open
 * and RegularFile::open must all refuse root's link, and they must follow it once the table is
 * cleared.
 */
#include "platform/FolderChain.h"

#include "platform/EntryFolder.h"
#include "platform/RegularFile.h"
#include "platform/UserMounts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

TEST(FolderChain, FollowsOnlyLinksNobodyElseCanChange)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "links of another uid are made as root";
    QTemporaryDir tree;
    ASSERT_TRUE(tree.isValid());
    // canonicalFilePath resolves any link in the temporary folder's own path, so the walked paths
    // and messages built from base compare exactly.
    const QString base = QFileInfo(tree.path()).canonicalFilePath();
    const auto link = [&](const char *target, const QString &name, uid_t owner) {
        const QByteArray path = QFile::encodeName(base + '/' + name);
        EXPECT_EQ(::symlink(target, path.constData()), 0);
        // lchown changes the link itself, not its target, and this gives each link the owner that
        // walk checks.
        EXPECT_EQ(::lchown(path.constData(), owner, owner), 0);
    };
    ASSERT_TRUE(QDir().mkpath(base + "/real") && QDir().mkpath(base + "/open"));
    // Mode 01777 makes open writable by all with the sticky bit, so the roots link inside it is
    // refused even though root owns it.
    ASSERT_EQ(::chmod(QFile::encodeName(base + "/open").constData(), 01777), 0);
    link("real", "roots", 0);
    link("real", "theirs", 4321);
    link("../real", "open/roots", 0);
    // loop-a and loop-b point at each other, so walking through loop-a never reaches a folder and
    // ends at the link limit named in the expected message.
    link("loop-b", "loop-a", 0);
    link("loop-a", "loop-b", 0);
    QFile file(base + "/file");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    struct Row
    {
        QString path;
        QString walked; // empty: refused with why
        int error;
        QString why;
    } rows[] = {
        {base + "/roots/made", base + "/real/made", 0, {}},
        {base + "/theirs/made",
         {},
         ELOOP,
         base + "/theirs is a link of uid 4321, not root's: it is not followed"},
        {base + "/open/roots/made",
         {},
         ELOOP,
         base + "/open/roots is a link in a folder other users may write: it is not followed"},
        {base + "/loop-a/made", {}, ELOOP, base + "/loop-a/made leads through more than 40 links"},
        {base + "/file/made", {}, ENOTDIR, base + "/file is not a folder"},
    };
    for (const Row &row : rows) {
        FolderChain::Options options;
        options.create = true;
        QString why;
        // Cleared so that, for refused rows, the errno compared is the one walk set.
        errno = 0;
        const FolderChain::Walk walk = FolderChain::walk(row.path, options, &why);
        const std::string name = row.path.toStdString();
        EXPECT_EQ(walk.folder.valid(), !row.walked.isEmpty()) << name;
        EXPECT_EQ(walk.path, row.walked) << name;
        if (row.walked.isEmpty()) {
            EXPECT_EQ(errno, row.error) << name;
            EXPECT_EQ(why, row.why) << name;
        }
    }
    // With create on, only the walk through root's roots link may make the folder made under real;
    // the refused walks must create nothing.
    EXPECT_EQ(QDir(base + "/real").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList({"made"}))
        << "only the walk through root's link made a folder";
}

// A user's FUSE server may report root as the owner of everything: root follows no link on such a
// mount, whatever owner it shows. The mount table stands in for a real user's mount.
TEST(FolderChain, RootFollowsNoLinkOnAFileSystemAUserMounted)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the rule at stake is root's";
    QTemporaryDir tree;
    ASSERT_TRUE(tree.isValid());
    const QString base = QFileInfo(tree.path()).canonicalFilePath();
    ASSERT_TRUE(QDir().mkpath(base + "/real"));
    ASSERT_EQ(::symlink("real", QFile::encodeName(base + "/roots").constData()), 0);
    QFile file(base + "/real/rules");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("x") == 1);
    file.close();
    struct stat device
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(base).constData(), &device), 0);
    // The single mountinfo line gives base's device by its major and minor numbers, with a
    // fuse.served type and a user_id option, so UserMounts treats base as lying on a user's FUSE
    // mount.
    const UserMounts usersMount = UserMounts::fromMountInfo(
        QStringLiteral("40 28 %1:%2 / %3 rw - fuse.served served rw,user_id=1000,allow_other\n")
            .arg(major(device.st_dev))
            .arg(minor(device.st_dev))
            .arg(base)
            .toUtf8());
    ASSERT_EQ(usersMount.mounts().size(), 1);

    for (const bool onUsersMount : {false, true}) {
        // The table is installed only in the true pass. The false pass, with nullptr, shows that
        // the same link is followed when no user mount is known.
        FolderChain::replaceUserMounts(onUsersMount ? &usersMount : nullptr);
        QString why;
        errno = 0;
        const FolderChain::Walk walk = FolderChain::walk(base + "/roots", {}, &why);
        // Each errno is copied right after its call, because the next open may overwrite it.
        const int walkError = errno;
        const FileDescriptor entryFolder = EntryFolder::open(base + "/roots/rules");
        const int entryError = errno;
        const bool read = RegularFile::open(base + "/roots/rules").ok();
        // Cleared before any check, so the installed table never outlives this pass.
        FolderChain::replaceUserMounts(nullptr);
        EXPECT_EQ(walk.folder.valid(), !onUsersMount);
        EXPECT_EQ(entryFolder.valid(), !onUsersMount);
        EXPECT_EQ(read, !onUsersMount);
        if (onUsersMount) {
            EXPECT_EQ(walkError, ELOOP);
            EXPECT_EQ(entryError, ELOOP);
            EXPECT_EQ(why,
                      base
                          + "/roots is a link on a file system a user mounted (FUSE), which may "
                            "claim any owner: it is not followed");
        }
    }
}
