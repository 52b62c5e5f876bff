#include "quarantine/QuarantineTrust.h"

#include "OwnedFolder.h"
#include "TestMount.h"
#include "platform/FolderChain.h"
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

namespace {

class QuarantineTrustTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the folder rule is root's";
        ASSERT_TRUE(m_tree.isValid());
        m_base = QFileInfo(m_tree.path()).canonicalFilePath();
    }

    QString folder(const QString &relative, uid_t owner, mode_t mode) const
    {
        return makeOwnedFolder(m_base + "/" + relative, owner, mode);
    }

    // The device of the tree as a FUSE mount that the uid made, standing in for the kernel's
    // table.
    UserMounts mountedBy(uid_t uid) const
    {
        struct stat device
        {
        };
        EXPECT_EQ(::stat(QFile::encodeName(m_base).constData(), &device), 0);
        return UserMounts::fromMountInfo(
            QStringLiteral("40 28 %1:%2 / %3 rw - fuse.served served rw,user_id=%4,allow_other\n")
                .arg(major(device.st_dev))
                .arg(minor(device.st_dev))
                .arg(m_base)
                .arg(uid)
                .toUtf8());
    }

    QTemporaryDir m_tree {QStringLiteral("/var/tmp/tessaly-trust-XXXXXX")};
    QString m_base;
};

} // namespace

// A file system a plain user mounted tells whatever owner and mode its server likes: root keeps
// no quarantine on it, however root's its folders look. One that root mounted serves.
TEST_F(QuarantineTrustTest, NoQuarantineOnAFileSystemAUserMounted)
{
    const QString quarantine = folder("q", 0, 0700);
    for (const uid_t uid : {uid_t(1000), uid_t(0)}) {
        SCOPED_TRACE(uid);
        const UserMounts table = mountedBy(uid);
        ASSERT_EQ(table.mounts().size(), uid == 0 ? 0 : 1); // only users' mounts are kept
        FolderChain::replaceUserMounts(&table);
        int error = 0;
        const QString why = QuarantineTrust::folderRefusal(quarantine, &error);
        QString openWhy;
        const bool opened = QuarantineTrust::openQuarantineFolder(quarantine, &openWhy).valid();
        FolderChain::replaceUserMounts(nullptr);
        EXPECT_EQ(opened, uid == 0) << openWhy.toStdString();
        if (uid == 0) {
            EXPECT_EQ(why, QString());
            continue;
        }
        EXPECT_EQ(error, EACCES);
        EXPECT_TRUE(why.endsWith(" lies on a file system a user mounted (FUSE), which may claim "
                                 "any owner"))
            << why.toStdString();
        EXPECT_EQ(openWhy, why);
    }
}

// A folder that someone else made first in a sticky folder is hers, whoever asks for the name:
// it is neither used nor given to root.
TEST_F(QuarantineTrustTest, AFolderSomeoneElseMadeInAStickyFolderIsNotTaken)
{
    const QString sticky = folder("sticky", 0, 01777);
    const QString hers = folder("sticky/q", 4321, 0700);
    QString why;
    EXPECT_FALSE(QuarantineTrust::openQuarantineFolder(hers, &why).valid());
    EXPECT_EQ(why, hers + " belongs to uid 4321, not to root");
    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(hers).constData(), &info), 0);
    EXPECT_EQ(info.st_uid, 4321u);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_TRUE(QuarantineTrust::openQuarantineFolder(sticky + "/roots", &why).valid())
        << why.toStdString();
}

// An administrator's view of a user's folder may show it as root's: an idmapped bind mount that
// shows her uid as 0, or an overlay whose lower layer is her folder. Neither holds root's
// quarantine, and nothing is made in them; an overlay of root's own folders serves.
TEST_F(QuarantineTrustTest, ViewsOfAUsersFolderAreNotRootAlone)
{
    const QString hers = folder("hers", 4321, 0755);
    folder("hers/q", 4321, 0700);
    const QString view = folder("view", 0, 0755);
    const QString overlaid = folder("overlaid", 0, 0755);
    const QString served = folder("served", 0, 0755);
    const QString upper = folder("upper", 0, 0755);
    const QString upper2 = folder("upper2", 0, 0755);
    const QString roots = folder("roots", 0, 0755);
    const TestMount idmapped = TestMount::idmappedBind(hers, view, 4321);
    if (!idmapped.made())
        GTEST_SKIP() << idmapped.why().toStdString();
    const TestMount overlay = TestMount::overlay({hers}, upper, folder("work", 0, 0700), overlaid);
    const TestMount rootsOverlay
        = TestMount::overlay({roots}, upper2, folder("work2", 0, 0700), served);
    if (!overlay.made() || !rootsOverlay.made())
        GTEST_SKIP() << overlay.why().toStdString() << rootsOverlay.why().toStdString();
    struct stat shown
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(view + "/q").constData(), &shown), 0);
    ASSERT_EQ(shown.st_uid, 0u); // the view shows her folder as root's

    const QString idmappedWhy
        = view + " lies on an idmapped mount, which may show another user's files as root's";
    const QString overlayWhy = overlaid + " lies on an overlay mount of " + hers + ", and " + hers
        + " belongs to uid 4321, not to root";
    const QList<std::pair<QString, QString>> refused {{view + "/q", idmappedWhy},
                                                      {view + "/new", idmappedWhy},
                                                      {overlaid + "/q", overlayWhy},
                                                      {overlaid + "/new", overlayWhy}};
    for (const auto &[path, expected] : refused) {
        SCOPED_TRACE(path.toStdString());
        int error = 0;
        EXPECT_EQ(QuarantineTrust::folderRefusal(path, &error), expected);
        EXPECT_EQ(error, EACCES);
        QString why;
        EXPECT_FALSE(QuarantineTrust::openQuarantineFolder(path, &why).valid());
        EXPECT_EQ(why, expected);
    }
    EXPECT_FALSE(QFileInfo::exists(hers + "/new"));
    EXPECT_EQ(QDir(upper).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());

    QString why;
    EXPECT_EQ(QuarantineTrust::folderRefusal(served + "/q"), QString());
    EXPECT_TRUE(QuarantineTrust::openQuarantineFolder(served + "/q", &why).valid())
        << why.toStdString();
    EXPECT_TRUE(QFileInfo(upper2 + "/q").isDir());
}
