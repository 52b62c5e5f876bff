/*
 * Tests SafeFileWrite::replaceContents on two failure paths. A symlink at the target name is
 * refused by default, or replaced by a plain file when Options::replaceLink is set, but its target
 * is never written. On a full tmpfs, both a small and a large write fail with the ENOSPC text and
 * keep the old contents. contentsOf reads a file whole for these comparisons.
 */
#include "platform/SafeFileWrite.h"

#include "SmallTmpfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

namespace {
QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    // An unopenable file yields "<unreadable>", so a missing file fails the comparison with a
    // visible value.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}
} // namespace

TEST(SafeFileWrite, ALinkAtTheNameIsRefusedOrReplacedButNeverWrittenThrough)
{
    // False checks the default refusal and true the replacement, each in a fresh temporary folder.
    for (const bool replaceLink : {false, true}) {
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString target = folder.filePath("target");
        const QString name = folder.filePath("name");
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("kept") == 4);
        file.close();
        ASSERT_TRUE(QFile::link(target, name));

        SafeFileWrite::Options options;
        options.replaceLink = replaceLink;
        QString error;
        EXPECT_EQ(SafeFileWrite::replaceContents(name, "new", options, &error), replaceLink)
            << error.toStdString();
        EXPECT_EQ(contentsOf(target), "kept");
        EXPECT_EQ(QFileInfo(name).isSymLink(), !replaceLink);
        if (replaceLink) {
            EXPECT_EQ(contentsOf(name), "new");
        } else {
            EXPECT_TRUE(error.contains("link")) << error.toStdString();
        }
        // The listing includes hidden entries, so a temporary file left beside the name would show
        // here.
        EXPECT_EQ(
            QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList({"name", "target"}));
    }
}

TEST(SafeFileWrite, AFullDiskLeavesTheOldFileWholeAndSaysWhy)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const SmallTmpfs disk(folder.path());
    if (!disk.mounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here";
    const QString path = folder.filePath("settings");
    ASSERT_TRUE(SafeFileWrite::replaceContents(path, "old contents"));
    ASSERT_TRUE(disk.fill());
    // Taken after filling, so whatever fill itself created is part of the expected listing.
    const QStringList entries
        = QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    // A small text fits a write buffer, a large one does not: both must fail the same way.
    for (const QByteArray &data : {QByteArray("new"), QByteArray(200 * 1024, 'n')}) {
        QString error;
        EXPECT_FALSE(SafeFileWrite::replaceContents(path, data, &error));
        EXPECT_EQ(error, QString::fromLocal8Bit(std::strerror(ENOSPC)));
        EXPECT_EQ(contentsOf(path), "old contents");
        // Matching the earlier snapshot shows a failed write leaves no partial temporary file.
        EXPECT_EQ(
            QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            entries);
    }
}
