#include "platform/PrivateTemporaryFolders.h"

#include "SmallTmpfs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
void makeFile(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

// A private folder as a process makes it; with a lock file nobody holds unless held.
QString makeFolder(const QString &path, bool withLock = true)
{
    EXPECT_TRUE(QDir().mkpath(path));
    ::chmod(QFile::encodeName(path).constData(), 0700);
    if (withLock)
        makeFile(path + "/.owner.lock");
    makeFile(path + "/1234.ref");
    return path;
}
} // namespace

// Only a folder a process of this user left is removed: named as ours, a real 0700 folder of
// this user, with a lock file that is a real file and that nobody holds.
TEST(PrivateTemporaryFolders, RemovesOnlyFoldersWhoseOwnerIsGone)
{
    QTemporaryDir parent;
    QTemporaryDir outside;
    const QString base = parent.path() + "/";
    const QString left = makeFolder(base + "tessaly-aB3xYz");
    // A link inside a left folder goes with it; what it names stays.
    const QString outsideFile = outside.filePath("kept");
    makeFile(outsideFile);
    QFile::link(outsideFile, left + "/link");

    const QString live = makeFolder(base + "tessaly-live01", false);
    ASSERT_TRUE(PrivateTemporaryFolders::hold(live));
    const QStringList kept {
        live,
        makeFolder(base + "tessaly-nolock", false), // may be in the making
        makeFolder(base + "other-aB3xYz"),
        makeFolder(base + "tessaly-toolong"),
    };
    const QString open = makeFolder(base + "tessaly-open00");
    ::chmod(QFile::encodeName(open).constData(), 0755);
    const QString linkedLock = makeFolder(base + "tessaly-lnlock", false);
    QFile::link(outsideFile, linkedLock + "/.owner.lock");
    // A link named as ours, to a folder that looks left.
    const QString target = makeFolder(outside.filePath("tessaly-target"));
    QFile::link(target, base + "tessaly-linked");
    QStringList alsoKept {open, linkedLock, target, base + "tessaly-linked"};
    if (::geteuid() == 0) {
        const QString foreign = makeFolder(base + "tessaly-nobody");
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        alsoKept.append(foreign);
    }

    EXPECT_EQ(PrivateTemporaryFolders::removeAbandoned(parent.path()), 1);
    EXPECT_FALSE(QFileInfo::exists(left));
    EXPECT_TRUE(QFile::exists(outsideFile));
    for (const QString &path : kept + alsoKept)
        EXPECT_TRUE(QFileInfo(path).exists() || QFileInfo(path).isSymLink()) << path.toStdString();
    EXPECT_TRUE(QFile::exists(target + "/1234.ref"));
    EXPECT_TRUE(QFile::exists(live + "/.owner.lock"));
    EXPECT_EQ(PrivateTemporaryFolders::removeAbandoned(parent.path() + "/missing"), 0);
}

// Someone who may rename in the parent swaps a left folder's name with a live one's once the
// left one was checked: the live download stays whole, wherever its name now leads.
TEST(PrivateTemporaryFolders, ASwapOnceCheckedRemovesNothingOfTheLiveFolder)
{
    QTemporaryDir parent;
    const QString left = makeFolder(parent.filePath("tessaly-left00"));
    const QString live = makeFolder(parent.filePath("tessaly-live00"), false);
    ASSERT_TRUE(PrivateTemporaryFolders::hold(live));
    makeFile(live + "/download.ref");
    PrivateTemporaryFolders::setCheckedHook([&](const QString &) {
        EXPECT_EQ(::renameat2(AT_FDCWD, QFile::encodeName(left).constData(), AT_FDCWD,
                              QFile::encodeName(live).constData(), RENAME_EXCHANGE),
                  0);
    });
    PrivateTemporaryFolders::removeAbandoned(parent.path());
    PrivateTemporaryFolders::setCheckedHook(nullptr);
    // The live folder now carries the left one's name.
    EXPECT_TRUE(QFile::exists(left + "/download.ref"));
    EXPECT_TRUE(QFile::exists(left + "/.owner.lock"));
    EXPECT_FALSE(QFile::exists(live + "/1234.ref")) << "the left folder was emptied";
}

// A file system mounted inside a left folder is no part of it: it stays mounted and whole.
TEST(PrivateTemporaryFolders, AFileSystemMountedInALeftFolderIsLeftWhole)
{
    QTemporaryDir parent;
    const QString left = makeFolder(parent.filePath("tessaly-mount0"));
    ASSERT_TRUE(QDir().mkpath(left + "/inner/mounted"));
    const SmallTmpfs mount(left + "/inner/mounted");
    if (!mount.mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    makeFile(left + "/inner/mounted/data");
    EXPECT_EQ(PrivateTemporaryFolders::removeAbandoned(parent.path()), 0);
    EXPECT_TRUE(QFile::exists(left + "/inner/mounted/data"));
    EXPECT_FALSE(QFile::exists(left + "/1234.ref")) << "the rest went";
}
