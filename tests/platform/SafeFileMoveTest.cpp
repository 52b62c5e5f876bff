#include "platform/SafeFileMove.h"

#include "FakeMac.h"
#include "SmallTmpfs.h"
#include "platform/SafeFileWrite.h"

#include <QDir>

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <latch>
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
