#include "platform/SafeFileMove.h"

#include "FakeMac.h"
#include "platform/SafeFileWrite.h"

#include <QDir>

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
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
