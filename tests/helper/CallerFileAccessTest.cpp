/*
 * Tests CallerFileAccess acting as uid 4242. Reads succeed only for files that uid may read, and
 * never through a symbolic link. Appends create files owned by that uid, and only where it may
 * write. Only a real folder it owns passes as a removal folder. The fixture needs root and builds
 * a temporary tree of folders owned by that uid, by uid 4343, and by root with mode 0700. The last
 * test shows that FileSystemIdentity switches only the current thread's identity, and only for its
 * scope.
 */
#include "helper/CallerFileAccess.h"

#include "OwnedFolder.h"
#include "TestBuses.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
constexpr uid_t caller = 4242;
constexpr uid_t otherUser = 4343;

class CallerFileAccessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!runningAsRoot())
            GTEST_SKIP() << "acting as another uid needs root";
        ASSERT_TRUE(m_dir.isValid());
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
        m_own = folder("own", caller);
        m_foreign = folder("foreign", otherUser);
        // Root's mode 0700 keeps uid 4242 from searching this folder, so even a 0644 file inside
        // it stays unreadable.
        m_rootOnly = folder("root-only", 0, 0700);
    }

    QString folder(const char *name, uid_t owner, mode_t mode = 0755)
    {
        return makeOwnedFolder(m_dir.path() + QLatin1Char('/') + QLatin1String(name), owner, mode);
    }

    // Writes the fixed text "secret", then sets both owner and group to owner and applies mode.
    // The results of these calls are not checked.
    QString file(const QString &path, uid_t owner, mode_t mode)
    {
        QFile out(path);
        out.open(QIODevice::WriteOnly);
        out.write("secret");
        out.close();
        ::chown(QFile::encodeName(path).constData(), owner, owner);
        ::chmod(QFile::encodeName(path).constData(), mode);
        return path;
    }

    static uid_t ownerOf(const QString &path)
    {
        struct stat info
        {
        };
        // Uses lstat, so a link reports its own owner rather than its target's. uid_t(-1) marks a
        // path that cannot be examined.
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_uid : uid_t(-1);
    }

    QTemporaryDir m_dir;
    QString m_own;
    QString m_foreign;
    QString m_rootOnly;
    CallerFileAccess m_access {caller};
};

TEST_F(CallerFileAccessTest, ReadsOnlyWhatTheCallerMayReadAndNeverThroughALink)
{
    const QString mine = file(m_own + "/rules.ref", caller, 0600);
    const QString rootsFile = file(m_dir.path() + "/root.ref", 0, 0600);
    const QString hidden = file(m_rootOnly + "/hidden.ref", 0, 0644);
    // The link sits in the caller's own folder but points at root's 0600 file, so only the final
    // path component is a link.
    QFile::link(rootsFile, m_own + "/link.ref");

    EXPECT_TRUE(m_access.read(mine, 1024).ok());
    EXPECT_EQ(m_access.read(mine, 1024).data, QByteArray("secret"));
    EXPECT_FALSE(m_access.read(rootsFile, 1024).ok()) << "mode 0600 of root";
    EXPECT_FALSE(m_access.read(hidden, 1024).ok()) << "in a folder the caller cannot search";
    EXPECT_FALSE(m_access.read(m_own + "/link.ref", 1024).ok()) << "a link at the end";
    EXPECT_EQ(m_access.read(m_own + "/absent.ref", 1024).status, RegularFile::Status::Missing);
    EXPECT_FALSE(m_access.read("relative.ref", 1024).ok());
}

TEST_F(CallerFileAccessTest, AppendsAsTheCallerOnlyWhereTheCallerMayWrite)
{
    const int fd = m_access.openForAppend(m_own + "/log.txt");
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(ownerOf(m_own + "/log.txt"), caller) << "created with the caller's identity";

    // The foreign folder is 0755 and owned by uid 4343, so uid 4242 may search it but not create
    // in it. The next line confirms nothing was left behind.
    EXPECT_LT(m_access.openForAppend(m_foreign + "/log.txt"), 0);
    EXPECT_FALSE(QFile::exists(m_foreign + "/log.txt"));
    const QString rootsFile = file(m_dir.path() + "/passwd", 0, 0644);
    QFile::link(rootsFile, m_own + "/linked-log.txt");
    EXPECT_LT(m_access.openForAppend(m_own + "/linked-log.txt"), 0);
}

TEST_F(CallerFileAccessTest, OnlyARealFolderOfTheCallerIsARemovalFolder)
{
    QFile::link(m_own, m_dir.path() + "/link-to-own");
    QDir().mkpath(m_own + "/inner");
    // via reaches the caller's folder through a link in the middle of the path, so via/inner is
    // refused even though inner itself is a real folder of the caller.
    QFile::link(m_own, m_dir.path() + "/via");
    const QString plain = file(m_own + "/plain", caller, 0644);
    struct Row
    {
        QString path;
        bool accepted;
    };
    const QList<Row> rows {{m_own, true},
                           {m_foreign, false},
                           {m_dir.path(), false},
                           {m_dir.path() + "/link-to-own", false},
                           {m_dir.path() + "/via/inner", false},
                           {plain, false},
                           {m_own + "/absent", false}};
    for (const Row &row : rows) {
        QString why;
        EXPECT_EQ(m_access.isOwnedFolder(row.path, &why), row.accepted) << row.path.toStdString();
        EXPECT_EQ(why.isEmpty(), row.accepted) << row.path.toStdString();
    }
}

TEST_F(CallerFileAccessTest, OtherThreadsKeepRootsRights)
{
    const QString rootsFile = file(m_dir.path() + "/root.ref", 0, 0600);
    std::atomic<bool> switched = false;
    bool otherThreadRead = false;
    // Started before the switch: a thread made later would inherit the caller's identity.
    std::thread other([&] {
        // Waits until the main thread has taken the caller's identity, so this read happens while
        // the switch is in force.
        while (!switched)
            std::this_thread::yield();
        otherThreadRead = RegularFile::read(rootsFile).ok();
    });
    {
        FileSystemIdentity identity(FileSystemIdentity::lookUp(caller));
        EXPECT_TRUE(identity.active());
        EXPECT_FALSE(RegularFile::read(rootsFile).ok()) << "this thread acts as the caller";
        switched = true;
        // Joined inside the scope so the other thread's read surely overlaps the switched
        // identity.
        other.join();
    }
    EXPECT_TRUE(otherThreadRead);
    // Leaving the scope ended the identity, so this thread can read root's file again.
    EXPECT_TRUE(RegularFile::read(rootsFile).ok()) << "root's rights are back";
}
} // namespace
