/*
 * Checks the removal queues and the moves into a removal folder. Duplicate paths and login items
 * are kept once, and a take empties the queue. Clashing names get the next free number, and each
 * failed move lands on the error list. Links are moved as links and never followed, and moves
 * across file systems copy then delete. The queues are process-wide singletons, so the fixture
 * drains all four before each test and makes a fresh removal folder under the fake machine's
 * trash.
 */
#include "FakeMac.h"
#include "ImmutableFlag.h"
#include "base/Logger.h"
#include "engine/FileQuarantine.h"
#include "engine/LoginItemQuarantine.h"
#include "engine/QuarantineErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using testsupport::setImmutable;
class RemovalLists : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The queues outlive a test, so without these takes a test would see entries left by the
        // one before it.
        FileQuarantine::instance().takeQuarantineFileArray();
        FileQuarantine::instance().takeErrorQuarantineFileArray();
        LoginItemQuarantine::instance().takeLoginItemArray();
        QuarantineErrors::sharedQuarantineErrorsArray().takeQuarantineErrorsArray();
        // The returned folder is where the fake machine keeps that Mac path, so mac.writeFile
        // calls under the same Mac path show up in entries(folder).
        folder = mac.makeFolder("/Users/alice/.Trash/Tessaly Removals");
    }

    FakeMac mac;
    QString folder;
};

// Lists every entry, hidden and system ones too, but not "." and "..". Entries are sorted by name
// so a test can compare them against a fixed list.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

TEST_F(RemovalLists, QueuesKeepOneEntryAndTakeClearsThem)
{
    auto &files = FileQuarantine::instance();
    // Adding a path that is already queued still returns true, but the take below shows it is
    // stored once.
    EXPECT_TRUE(files.addFileToQuarantine("/a"));
    EXPECT_TRUE(files.addFileToQuarantine("/a"));
    EXPECT_TRUE(files.addFileToQuarantine("/b"));
    // The take returns the paths in first-added order and leaves the queue empty.
    EXPECT_EQ(files.takeQuarantineFileArray(), QStringList({"/a", "/b"}));
    EXPECT_TRUE(files.quarantineFileArray().isEmpty());

    auto &logins = LoginItemQuarantine::instance();
    logins.addLoginItemToQuarantine(LoginItemEntry::withNameAndUser("Helper", "alice"));
    logins.addLoginItemToQuarantine(LoginItemEntry::withNameAndUser("Helper", "alice"));
    // Two equal entries collapse to one. The map keys come back sorted, so this checks that the
    // entry holds exactly a name and a user.
    const QList<QVariantMap> queued = logins.takeLoginItemArray();
    ASSERT_EQ(queued.size(), 1);
    EXPECT_EQ(queued.first().keys(), QStringList({"name", "user"}));
    EXPECT_TRUE(logins.loginItemArray().isEmpty());
}

TEST_F(RemovalLists, ARemovalOfManyPathsQueuesEachOnceInOrder)
{
    // Long paths of one length that differ only at their end: a queue that compared each new
    // path with every queued one would not finish this in the test's lifetime.
    const QString folder = "/Users/alice/Library/Application Support/" + QString(120, 'x') + "/";
    QStringList paths;
    for (int index = 0; index < 300000; ++index)
        paths << folder + QStringLiteral("%1").arg(index, 7, 10, QLatin1Char('0'));
    auto &files = FileQuarantine::instance();
    // The second pass adds only paths already queued, so the expected take is the list once, in
    // its first order.
    for (int pass = 0; pass < 2; ++pass) {
        for (const QString &path : std::as_const(paths))
            files.addFileToQuarantine(path);
    }
    EXPECT_EQ(files.takeQuarantineFileArray(), paths);
    // Taking the queue forgets its paths: the next removal may name them again.
    files.addFileToQuarantine(paths.first());
    EXPECT_EQ(files.takeQuarantineFileArray(), QStringList {paths.first()});
}

TEST_F(RemovalLists, NameClashesGetTheNextFreeNumber)
{
    mac.writeFile("/Users/alice/.Trash/Tessaly Removals/report.txt");
    mac.writeFile("/Users/alice/.Trash/Tessaly Removals/report_2.txt");
    mac.makeFolder("/Users/alice/.Trash/Tessaly Removals/Data");
    const QString report = mac.writeFile("/Users/bob/report.txt", "x");
    const QString data = mac.makeFolder("/Users/bob/Data");

    // report.txt and report_2.txt are taken, so the first free number is 3. A name with no
    // extension, such as Data, gets "_2." with a trailing dot, and a free name comes back
    // unchanged.
    EXPECT_EQ(FileQuarantine::generateUniqueFilename(folder + "/report.txt"),
              folder + "/report_3.txt");
    EXPECT_EQ(FileQuarantine::generateUniqueFilename(folder + "/Data"), folder + "/Data_2.");
    EXPECT_EQ(FileQuarantine::generateUniqueFilename(folder + "/free"), folder + "/free");
    // The two moves take exactly the names asked about above, report_3.txt and Data_2., which the
    // listing below confirms.
    EXPECT_TRUE(FileQuarantine::instance().moveFilesToQuarantine({report, data}, folder));
    EXPECT_EQ(entries(folder),
              QStringList({"Data", "Data_2.", "report.txt", "report_2.txt", "report_3.txt"}));
    EXPECT_FALSE(QFileInfo::exists(report));
}

TEST_F(RemovalLists, FailedMovesAreListedAndTheListGoesOn)
{
    const QString present = mac.writeFile("/Users/bob/present", "x");
    const QString missing = mac.path("/Users/bob/missing");
    auto &files = FileQuarantine::instance();
    const QString scanLog = mac.path("/scan-log.txt");
    // The log goes to a scratch file only for this move and is set back at once, so later tests
    // log where they did before.
    const QString previousLog = Logger::instance().logFilePath();
    Logger::instance().setLogFilePath(scanLog);
    EXPECT_FALSE(files.moveFileToQuarantine(missing, folder));
    Logger::instance().setLogFilePath(previousLog);
    QFile log(scanLog);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains(missing.toUtf8())) << "each failure is in the scan log";
    EXPECT_TRUE(entries(folder).isEmpty());
    // One of the two moves succeeds, and that is enough for true; an empty list gives false.
    EXPECT_TRUE(files.moveFilesToQuarantine({missing, present}, folder));
    EXPECT_FALSE(files.moveFilesToQuarantine({}, folder));
    // present already sits in the removal folder, so this move has no source and fails too. The
    // error list is therefore missing, missing, present, in order of failure.
    EXPECT_FALSE(files.moveFileToQuarantine(present, mac.path("/no/such/folder")));
    EXPECT_EQ(files.errorQuarantineFileArray(), QStringList({missing, missing, present}));
    // The shared error list holds the same paths as the file queue's error list.
    EXPECT_EQ(QuarantineErrors::sharedQuarantineErrorsArray().quarantineErrorsArray(),
              files.errorQuarantineFileArray());
    EXPECT_EQ(entries(folder), QStringList({"present"}));
    EXPECT_EQ(files.takeErrorQuarantineFileArray().size(), 3);
    EXPECT_TRUE(files.errorQuarantineFileArray().isEmpty());
}

TEST_F(RemovalLists, NeverFollowsLinksAtTheSourceOrTheFolder)
{
    const QString target = mac.writeFile("/Users/bob/real", "keep");
    const QString link = mac.makeLink(target, "/Users/bob/link");
    auto &files = FileQuarantine::instance();
    // Moving a link puts the link itself into the folder and leaves its target where it was.
    ASSERT_TRUE(files.moveFileToQuarantine(link, folder));
    EXPECT_TRUE(QFileInfo(folder + "/link").isSymLink());
    EXPECT_TRUE(QFileInfo::exists(target));

    // A removal folder reached through a link, and a source below a linked folder, are refused.
    const QString linkedFolder = mac.makeLink(folder, "/Users/bob/linked-removals");
    EXPECT_FALSE(files.moveFileToQuarantine(target, linkedFolder));
    mac.writeFile("/Users/alice/inside", "x");
    EXPECT_FALSE(files.moveFileToQuarantine(mac.path("/Users/alias-of-alice/inside"), folder));
    // Both refused moves leave their sources in place.
    EXPECT_TRUE(QFileInfo::exists(target));
    EXPECT_TRUE(QFileInfo::exists(mac.path("/Users/alice/inside")));
}

TEST_F(RemovalLists, LockedFileIsUnlockedAndMoved)
{
    const QString locked = mac.writeFile("/Users/bob/locked", "x");
    // Setting the flag needs root and a file system that supports it; without either, the test is
    // skipped rather than failed.
    if (!setImmutable(locked, true))
        GTEST_SKIP() << "the immutable flag needs root on a file system that has it";
    const bool moved = FileQuarantine::instance().moveFileToQuarantine(locked, folder);
    // The flag is cleared at both places before any expectation, so whichever place holds the
    // file, the temporary tree can be deleted afterwards.
    setImmutable(folder + "/locked", false);
    setImmutable(locked, false);
    EXPECT_TRUE(moved);
    EXPECT_FALSE(QFileInfo::exists(locked));
}

TEST_F(RemovalLists, MovesAcrossFileSystemsByCopyThenDelete)
{
    QTemporaryDir shm("/dev/shm/tessaly-test-XXXXXX");
    ASSERT_TRUE(shm.isValid());
    struct stat a
    {
    }, b {};
    // Comparing the device numbers of /dev/shm and the removal folder tells whether a plain rename
    // could do the move. If they match, the copy path would not run, so the test is skipped.
    ASSERT_EQ(::stat("/dev/shm", &a), 0);
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &b), 0);
    if (a.st_dev == b.st_dev)
        GTEST_SKIP() << "/dev/shm is on the same file system here";

    const QString tree = shm.path() + "/Evil.app";
    QDir().mkpath(tree + "/Contents/MacOS");
    QFile file(tree + "/Contents/MacOS/Evil");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("payload");
    // The file is then given mode 0751, with owner execute, which the check on the copy expects to
    // survive.
    file.close();
    ::chmod(QFile::encodeName(file.fileName()).constData(), 0751);
    // The link is relative, so after the copy it must still resolve inside the moved tree, to
    // Evil_2.app's own Evil.
    ASSERT_EQ(::symlink("MacOS/Evil", QFile::encodeName(tree + "/Contents/link").constData()), 0);
    // A named pipe in the tree does not stop the move here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(tree + "/Contents/pipe").constData(), 0600), 0);
    // An Evil.app already in the folder forces the moved tree to the name Evil_2.app.
    mac.makeFolder("/Users/alice/.Trash/Tessaly Removals/Evil.app");

    ASSERT_TRUE(FileQuarantine::instance().moveFileToQuarantine(tree, folder));
    EXPECT_FALSE(QFileInfo::exists(tree));
    const QString moved = folder + "/Evil_2.app";
    QFile copy(moved + "/Contents/MacOS/Evil");
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), "payload");
    EXPECT_EQ(QFileInfo(copy).permissions() & QFileDevice::ExeOwner, QFileDevice::ExeOwner);
    EXPECT_EQ(QFileInfo(moved + "/Contents/link").symLinkTarget(), moved + "/Contents/MacOS/Evil");
    EXPECT_EQ(entries(folder), QStringList({"Evil.app", "Evil_2.app"})); // no staging left over
}

TEST_F(RemovalLists, FailedCrossDeviceCopyKeepsTheSource)
{
    QTemporaryDir shm("/dev/shm/tessaly-test-XXXXXX");
    ASSERT_TRUE(shm.isValid());
    const QString tree = shm.path() + "/Bundle";
    QDir().mkpath(tree);
    // A socket cannot be carried across, so the copy fails part-way.
    const QString socketPath = tree + "/socket";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // Copying at most one byte less than sun_path into the zeroed address keeps the path
    // NUL-terminated.
    std::strncpy(address.sun_path, QFile::encodeName(socketPath).constData(),
                 sizeof address.sun_path - 1);
    // Binding creates the socket file inside the tree.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    QFile file(tree + "/a-file");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    // The socket is closed only after the move, so it is still bound while the copy runs.
    EXPECT_FALSE(FileQuarantine::instance().moveFileToQuarantine(tree, folder));
    ::close(fd);
    // After the failed copy the source still holds its files, and the folder keeps nothing from
    // it. Only the tree's path is on the error list.
    EXPECT_TRUE(QFileInfo::exists(tree + "/a-file"));
    EXPECT_TRUE(entries(folder).isEmpty());
    EXPECT_EQ(FileQuarantine::instance().errorQuarantineFileArray(), QStringList({tree}));
}

TEST_F(RemovalLists, ProcessRemovalFolderIsInTheRunningUsersTrash)
{
    EXPECT_EQ(FileQuarantine::quarantineFolderPath(),
              mac.runningUserHome() + "/.Trash/Tessaly Removals");
    // With no folder given, the move uses the running user's folder. This failure, unlike a failed
    // move to a named folder, adds nothing to the error list.
    EXPECT_FALSE(FileQuarantine::instance().moveFileToQuarantine(mac.path("/Users/bob/none")));
    EXPECT_TRUE(FileQuarantine::instance().errorQuarantineFileArray().isEmpty());
    const QString file = mac.writeFile("/Users/bob/evil", "x");
    EXPECT_TRUE(FileQuarantine::instance().moveFileToQuarantine(file));
    EXPECT_TRUE(QFileInfo::exists(FileQuarantine::quarantineFolderPath() + "/evil"));
}

TEST_F(RemovalLists, WithoutAHomeOnTheMachineRemovalsGoToTheFreedesktopTrashWithInfoFiles)
{
    // Removing the running user's home makes the folder path fall back to a freedesktop trash
    // under the fake machine's scratch tree.
    ASSERT_TRUE(QDir(mac.runningUserHome()).removeRecursively());
    const QString trash = mac.scratch() + "/xdg/data/Trash";
    EXPECT_EQ(FileQuarantine::quarantineFolderPath(), trash + "/files/Tessaly Removals");
    // Checking the path creates the folder in files and a matching .trashinfo in info.
    FileQuarantine::verifyQuarantinePath();
    EXPECT_TRUE(QFileInfo(trash + "/files/Tessaly Removals").isDir());
    EXPECT_TRUE(QFileInfo::exists(trash + "/info/Tessaly Removals.trashinfo"));

    // A move straight into the Trash (the uninstall's) is shown with where it came from; an
    // info file left over for a free name is replaced.
    const QString source = mac.writeFile("/Library/Old Helper 100%.txt", "x");
    QDir().mkpath(trash + "/info");
    // Two files force the name "Old Helper 100%_2.txt": a stale info file for the _2 name, and a
    // file already taking the plain name in files. The move then writes its info over the stale
    // one.
    QFile stale(trash + "/info/Old Helper 100%_2.txt.trashinfo");
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    QFile taken(trash + "/files/Old Helper 100%.txt");
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.close();
    EXPECT_TRUE(FileQuarantine::instance().moveFileToQuarantine(source, trash + "/files"));
    QFile info(trash + "/info/Old Helper 100%_2.txt.trashinfo");
    ASSERT_TRUE(info.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = info.readAll().split('\n');
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], "[Trash Info]");
    // The path is percent-encoded with '/' kept, so a space becomes %20 and the percent sign
    // becomes %25.
    EXPECT_EQ(lines[1], "Path=" + QUrl::toPercentEncoding(source, "/"));
    EXPECT_TRUE(lines[1].endsWith("Old%20Helper%20100%25.txt"));
    // Only the start of the deletion date is checked, since it is the time of the move.
    EXPECT_TRUE(lines[2].startsWith("DeletionDate=20"));
}
