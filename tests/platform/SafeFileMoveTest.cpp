#include "platform/SafeFileMove.h"

#include "FakeMac.h"
#include "SmallTmpfs.h"
#include "StalledFuseMount.h"
#include "platform/SafeFileWrite.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <latch>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

// Only a link (or a file) in the path is blamed on links; every other cause is named as it is.
TEST(SafeFileMove, AFolderThatCannotBeOpenedIsBlamedOnItsRealCause)
{
    struct Case
    {
        int error;
        bool link;
    };
    for (const Case &row : {Case {ELOOP, true}, Case {ENOTDIR, true}, Case {EROFS, false},
                            Case {EACCES, false}, Case {ENOENT, false}}) {
        const QString text = SafeFileMove::unreachableFolderText("the folder /x", row.error);
        EXPECT_TRUE(text.startsWith("the folder /x cannot be ")) << text.toStdString();
        EXPECT_EQ(text.contains("link"), row.link) << text.toStdString();
        if (!row.link) {
            EXPECT_TRUE(text.endsWith(QString::fromLocal8Bit(std::strerror(row.error))))
                << text.toStdString();
        }
    }

    FakeMac mac;
    QString error;
    EXPECT_FALSE(SafeFileWrite::replaceContents(mac.path("/Library/Missing/file"), "x", &error));
    EXPECT_EQ(error,
              "the folder cannot be opened: " + QString::fromLocal8Bit(std::strerror(ENOENT)));
    // Another user's link on the way is named (root's own, or the running user's, is followed).
    if (::geteuid() != 0)
        return;
    ASSERT_TRUE(QFile::link(mac.path("/Library"), mac.path("/Linked")));
    ASSERT_EQ(::lchown(QFile::encodeName(mac.path("/Linked")).constData(), 4321, 4321), 0);
    EXPECT_FALSE(SafeFileWrite::replaceContents(mac.path("/Linked/file"), "x", &error));
    EXPECT_EQ(error,
              mac.path("/Linked") + " is a link of uid 4321, not root's: it is not followed");
}

// Across file systems a move copies, then deletes the source: two moves of one folder at once
// must not both copy it. However they interleave, one moves it and the other says it did not.
TEST(SafeFileMove, TwoMovesOfOneFolderAtOnceLeaveExactlyOneCopy)
{
    FakeMac mac;
    const QString source = mac.makeFolder("/Users/alice/Library/Evil");
    for (int i = 0; i < 300; ++i)
        mac.writeFile(QStringLiteral("/Users/alice/Library/Evil/file%1").arg(i), "evil");
    const QString removals = mac.makeFolder("/removals");
    const SmallTmpfs otherDisk(removals, QStringLiteral("16m"));
    if (!otherDisk.mounted())
        GTEST_SKIP() << "a second file system is needed for a copying move";
    const QStringList folders {removals + "/alice", removals + "/bob"};
    for (const QString &folder : folders)
        ASSERT_TRUE(QDir().mkpath(folder));

    bool moved[2] = {false, false};
    QString errors[2];
    std::latch start(2);
    std::vector<std::thread> moves;
    for (int i = 0; i < 2; ++i) {
        moves.emplace_back([&, i] {
            start.arrive_and_wait();
            moved[i]
                = SafeFileMove::moveIntoFolder(source, folders[i], "Evil", nullptr, &errors[i]);
        });
    }
    for (std::thread &move : moves)
        move.join();

    ASSERT_NE(moved[0], moved[1]) << errors[0].toStdString() << " / " << errors[1].toStdString();
    const int winner = moved[0] ? 0 : 1;
    EXPECT_EQ(QDir(folders[winner] + "/Evil").entryList(QDir::Files).size(), 300);
    EXPECT_TRUE(QDir(folders[1 - winner])
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                    .isEmpty());
    EXPECT_FALSE(SafeFileMove::entryExists(source));
}

namespace {
// Threads of this process that wait for a FUSE file system's answer.
int threadsWaitingOnFuse()
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    int waiting = 0;
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile wchan(tasks.filePath(task + "/wchan"));
        waiting += wchan.open(QIODevice::ReadOnly) && wchan.readAll().startsWith("fuse") ? 1 : 0;
    }
    return waiting;
}

bool waitForFuseWaiters(int count)
{
    for (int i = 0; i < 3000; ++i) {
        if (threadsWaitingOnFuse() >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}
} // namespace

// A removal folder whose file system never answers holds the move into it, never another
// request's move of the same entry elsewhere.
TEST(SafeFileMove, AMoveWaitingOnItsRemovalFolderHoldsNoOtherMoveOfTheEntry)
{
    FakeMac mac;
    const QString source = mac.writeFile("/Users/alice/Library/agent", "evil");
    const QString stalledFolder = mac.makeFolder("/Users/carol/Removals");
    const QString folder = mac.makeFolder("/var/root/Removals");
    auto stalled = std::make_unique<StalledFuseMount>(stalledFolder, 65534);
    if (!stalled->mounted())
        GTEST_SKIP() << stalled->why().toStdString();
    auto waiting = std::async(std::launch::async, [&] {
        QString error;
        return std::make_pair(
            SafeFileMove::moveIntoFolder(source, stalledFolder, "agent", nullptr, &error), error);
    });
    ASSERT_TRUE(waitForFuseWaiters(1));

    QString error;
    EXPECT_TRUE(SafeFileMove::moveIntoFolder(source, folder, "agent", nullptr, &error))
        << error.toStdString();
    EXPECT_TRUE(SafeFileMove::entryExists(folder + "/agent"));
    stalled.reset();
    EXPECT_FALSE(waiting.get().first);
    EXPECT_TRUE(SafeFileMove::entryExists(folder + "/agent"));
}

// While a folder is being moved, neither an entry inside it nor the folder that holds it is
// moved on its own; once it is done, they are free again.
TEST(SafeFileMove, WhileAFolderIsMovedNothingInsideOrAboveItMoves)
{
    FakeMac mac;
    const QString parent = mac.makeFolder("/Users/alice/Library/Kit");
    const QString moved = mac.makeFolder("/Users/alice/Library/Kit/Evil");
    const QString inside = mac.writeFile("/Users/alice/Library/Kit/Evil/agent", "evil");
    // The copy across file systems reads a mount inside the folder that never answers.
    const QString stalledFolder = mac.makeFolder("/Users/alice/Library/Kit/Evil/stalled");
    const QString removals = mac.makeFolder("/removals");
    const SmallTmpfs otherDisk(removals, QStringLiteral("16m"));
    if (!otherDisk.mounted())
        GTEST_SKIP() << "a second file system is needed for a copying move";
    const QString folder = mac.makeFolder("/var/root/Removals");
    auto stalled = std::make_unique<StalledFuseMount>(stalledFolder, 0);
    if (!stalled->mounted())
        GTEST_SKIP() << stalled->why().toStdString();
    auto copying = std::async(
        std::launch::async, [&] { return SafeFileMove::moveIntoFolder(moved, removals, "Evil"); });
    ASSERT_TRUE(waitForFuseWaiters(1));

    struct Case
    {
        QString path;
        const char *refusal;
    };
    for (const Case &c : {Case {moved, "another request is moving it now"},
                          Case {inside, "another request is moving a folder that holds it now"},
                          Case {parent, "another request is moving an entry inside it now"}}) {
        QString error;
        EXPECT_FALSE(SafeFileMove::moveIntoFolder(c.path, folder, QFileInfo(c.path).fileName(),
                                                  nullptr, &error))
            << c.path.toStdString();
        EXPECT_EQ(error, c.refusal) << c.path.toStdString();
        EXPECT_TRUE(SafeFileMove::entryExists(c.path)) << c.path.toStdString();
    }
    stalled.reset();
    EXPECT_FALSE(copying.get()) << "its copy could not read the mount";
    EXPECT_TRUE(
        QDir(removals).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    QString error;
    EXPECT_TRUE(SafeFileMove::moveIntoFolder(inside, folder, "agent", nullptr, &error))
        << error.toStdString();
}

// A request answered at its time limit releases what its waiting move claimed: another request
// then moves the entry.
TEST(SafeFileMove, ARequestAnsweredAtItsTimeLimitReleasesWhatItsWaitingMoveClaimed)
{
    FakeMac mac;
    const QString moved = mac.makeFolder("/Users/alice/Library/Evil");
    mac.writeFile("/Users/alice/Library/Evil/agent", "evil");
    // Its copy across file systems waits on a mount inside it that never answers.
    const QString stalledFolder = mac.makeFolder("/Users/alice/Library/Evil/stalled");
    const QString removals = mac.makeFolder("/removals");
    const SmallTmpfs otherDisk(removals, QStringLiteral("16m"));
    if (!otherDisk.mounted())
        GTEST_SKIP() << "a second file system is needed for a copying move";
    const QString folder = mac.makeFolder("/var/root/Removals");
    auto stalled = std::make_unique<StalledFuseMount>(stalledFolder, 0);
    if (!stalled->mounted())
        GTEST_SKIP() << stalled->why().toStdString();
    // The mount goes along when the folder is moved.
    const auto unmount = qScopeGuard([&] {
        stalled.reset();
        ::umount2(QFile::encodeName(folder + "/Evil/stalled").constData(), MNT_DETACH);
    });
    SafeFileMove::ClaimGroup request;
    auto waiting = std::async(std::launch::async, [&] {
        const SafeFileMove::ClaimGroup::Scope claiming(request);
        return SafeFileMove::moveIntoFolder(moved, removals, "Evil");
    });
    ASSERT_TRUE(waitForFuseWaiters(1));
    QString error;
    EXPECT_FALSE(SafeFileMove::moveIntoFolder(moved, folder, "Evil", nullptr, &error));
    EXPECT_EQ(error, "another request is moving it now");

    request.release();
    EXPECT_TRUE(SafeFileMove::moveIntoFolder(moved, folder, "Evil", nullptr, &error))
        << error.toStdString();
    EXPECT_TRUE(SafeFileMove::entryExists(folder + "/Evil/agent"));
    stalled.reset();
    EXPECT_FALSE(waiting.get());
    EXPECT_TRUE(
        QDir(removals).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

namespace {
// Refuses every entry, and may take its old name before it can go back.
class RefusingCheck : public SafeFileMove::RenameCheck
{
public:
    explicit RefusingCheck(QString takeName = {})
        : m_takeName(std::move(takeName))
    {
    }
    QString refusal(const QString &movedTo) override
    {
        seenAt = movedTo;
        if (!m_takeName.isEmpty())
            QDir().mkdir(m_takeName);
        return QStringLiteral("not wanted there");
    }
    void putBack() override { wasPutBack = true; }
    QString stranded(const QString &, const QString &notPutBack) override
    {
        strandedBecause = notPutBack;
        return QStringLiteral("made safe");
    }

    QString seenAt;
    bool wasPutBack = false;
    QString strandedBecause;

private:
    QString m_takeName;
};

ino_t inodeOf(const QString &path)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}
} // namespace

// A move the rename check refuses puts the very entry back under its name and fails saying why;
// one that cannot go back (its name taken meanwhile) stays in the folder and fails too. Without
// a check in scope, or once it is gone, moves are as ever.
TEST(SafeFileMove, AnEntryTheRenameCheckRefusesGoesBack)
{
    FakeMac mac;
    const QString folder = mac.makeFolder("/Users/alice/.Trash/Tessaly Removals");
    const QString source = mac.makeFolder("/Users/alice/Library/Evil");
    mac.writeFile("/Users/alice/Library/Evil/agent", "evil");
    const ino_t inode = inodeOf(source);
    QString movedTo;
    QString error;
    {
        RefusingCheck check;
        const SafeFileMove::RenameCheck::Scope scope(check);
        EXPECT_FALSE(SafeFileMove::moveIntoFolder(source, folder, "Evil", &movedTo, &error));
        EXPECT_EQ(error, "not wanted there: put back where it was");
        EXPECT_EQ(check.seenAt, folder + "/Evil");
        EXPECT_TRUE(check.wasPutBack);
        EXPECT_EQ(inodeOf(source), inode);
        EXPECT_TRUE(QFile::exists(source + "/agent"));
        EXPECT_TRUE(QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    }
    {
        RefusingCheck check(source);
        const SafeFileMove::RenameCheck::Scope scope(check);
        EXPECT_FALSE(SafeFileMove::moveIntoFolder(source, folder, "Evil", &movedTo, &error));
        EXPECT_FALSE(check.wasPutBack);
        EXPECT_EQ(check.strandedBecause, QString::fromLocal8Bit(std::strerror(EEXIST)));
        EXPECT_EQ(error,
                  "not wanted there; it could not be put back (" + check.strandedBecause
                      + "): made safe");
        EXPECT_EQ(inodeOf(folder + "/Evil"), inode);
    }
    const QString other = mac.writeFile("/Users/alice/Library/other", "x");
    EXPECT_TRUE(SafeFileMove::moveIntoFolder(other, folder, "other", &movedTo, &error))
        << error.toStdString();
}
