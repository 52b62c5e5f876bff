#include "platform/FolderChain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(FolderChain, FollowsOnlyLinksNobodyElseCanChange)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "links of another uid are made as root";
    QTemporaryDir tree;
    ASSERT_TRUE(tree.isValid());
    const QString base = QFileInfo(tree.path()).canonicalFilePath();
    const auto link = [&](const char *target, const QString &name, uid_t owner) {
        const QByteArray path = QFile::encodeName(base + '/' + name);
        EXPECT_EQ(::symlink(target, path.constData()), 0);
        EXPECT_EQ(::lchown(path.constData(), owner, owner), 0);
    };
    ASSERT_TRUE(QDir().mkpath(base + "/real") && QDir().mkpath(base + "/open"));
    ASSERT_EQ(::chmod(QFile::encodeName(base + "/open").constData(), 01777), 0);
    link("real", "roots", 0);
    link("real", "theirs", 4321);
    link("../real", "open/roots", 0);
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
    EXPECT_EQ(QDir(base + "/real").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList({"made"}))
        << "only the walk through root's link made a folder";
}
