/*
 * Tests for reading and writing user extended attributes and for MD5 hashes of files and folders,
 * run in scratch space that a FakeMac provides. The attribute fixture writes one empty file per
 * test and skips the test when the file system refuses a probe attribute. The attribute tests
 * drive setValue, setAllValuesOnFile, getDataValueForName and getAllValuesOnFile, and check that
 * only texts and byte arrays are stored, that values are read back as bytes and that values over
 * the size limit are left out. The hash tests compare results with QCryptographicHash over the
 * same bytes.
 */
#include "FakeMac.h"
#include "base/ExtendedFileAttributes.h"
#include "base/FileMD5Hash.h"
#include "base/FileManagerExtensions.h"
#include "base/Utility.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <sys/xattr.h>

namespace {
// Gives lower-case hex text, the form the hash functions under test are compared against.
QString md5(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Parent folders are created first so nested paths work. A failed write is reported with
// ADD_FAILURE because fatal assertions only work in functions returning void, and the path is
// still returned so callers can use it inline.
QString writeFile(const QString &path, const QByteArray &content = {})
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
    return path;
}

class ExtendedFileAttributesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test starts from a fresh empty file in the scratch folder.
        file = writeFile(mac.scratch() + "/item");
        // The probe is written and then removed again. A file system without user attributes skips
        // the test, and the first test still finds an empty attribute list.
        if (::setxattr(QFile::encodeName(file).constData(), "user.probe", "1", 1, 0) != 0)
            GTEST_SKIP() << "the file system holds no user attributes";
        ::removexattr(QFile::encodeName(file).constData(), "user.probe");
    }
    // Whether the file system stores a value of this size at all.
    bool fits(qsizetype size)
    {
        // Uses its own attribute name and removes it at once, so a successful probe leaves nothing
        // for getAllValuesOnFile to report.
        const QByteArray value(size, 'v');
        const bool stored = ::setxattr(QFile::encodeName(file).constData(), "user.size",
                                       value.constData(), size_t(size), 0)
            == 0;
        ::removexattr(QFile::encodeName(file).constData(), "user.size");
        return stored;
    }

    FakeMac mac;
    QString file;
};
} // namespace

TEST_F(ExtendedFileAttributesTest, WritesTextsAndBytesAndReadsThemBack)
{
    EXPECT_EQ(ExtendedFileAttributes::getAllValuesOnFile(file), QVariantMap());
    // Text is stored as its UTF-8 bytes: é becomes C3 A9, as the read below shows.
    EXPECT_TRUE(ExtendedFileAttributes::setValue(QStringLiteral("caf\u00E9"), "user.text", file));
    // The length is passed explicitly so the zero bytes count as part of the value.
    EXPECT_TRUE(ExtendedFileAttributes::setValue(QByteArray("\0\1\2", 3), "user.data", file));
    EXPECT_TRUE(ExtendedFileAttributes::setValue(QByteArray(), "user.empty", file));
    // Only texts and byte arrays are accepted. An integer is refused and nothing is written, so
    // the read below finds nothing.
    EXPECT_FALSE(ExtendedFileAttributes::setValue(42, "user.number", file));

    EXPECT_EQ(ExtendedFileAttributes::getDataValueForName("user.text", file), "caf\xC3\xA9");
    EXPECT_EQ(ExtendedFileAttributes::getDataValueForName("user.empty", file), QByteArray());
    EXPECT_FALSE(ExtendedFileAttributes::getDataValueForName("user.number", file));
    // A missing file gives no result at all, which is not the same as an empty value.
    EXPECT_FALSE(ExtendedFileAttributes::getDataValueForName("user.text", file + ".missing"));

    const QVariantMap expected {{"user.text", QByteArray("caf\xC3\xA9")},
                                {"user.data", QByteArray("\0\1\2", 3)},
                                {"user.empty", QByteArray()}};
    // Every value is listed as bytes, text ones included, and the empty value is listed too.
    EXPECT_EQ(ExtendedFileAttributes::getAllValuesOnFile(file), expected);
    EXPECT_FALSE(ExtendedFileAttributes::getAllValuesOnFile(file + ".missing"));
}

TEST_F(ExtendedFileAttributesTest, FollowsSymbolicLinks)
{
    const QString link = mac.scratch() + "/link";
    ASSERT_EQ(::symlink(file.toLocal8Bit().constData(), link.toLocal8Bit().constData()), 0);
    // The attribute is written through the link, and the target is read directly, so writes follow
    // links.
    EXPECT_TRUE(ExtendedFileAttributes::setValue(QStringLiteral("v"), "user.via-link", link));
    EXPECT_EQ(ExtendedFileAttributes::getDataValueForName("user.via-link", file), "v");

    const QVariantMap expected {{"user.via-link", QByteArray("v")}};
    EXPECT_EQ(FileManagerExtensions::extendedAttributesOfItemAtPath(link), expected);
    const QString dangling = mac.scratch() + "/dangling";
    ASSERT_EQ(::symlink("nowhere", dangling.toLocal8Bit().constData()), 0);
    // A link to a missing target gives no result rather than an empty map.
    EXPECT_FALSE(FileManagerExtensions::extendedAttributesOfItemAtPath(dangling));
}

TEST_F(ExtendedFileAttributesTest, CopyReportsAnyFailedWrite)
{
    const QString other = writeFile(mac.scratch() + "/other");
    // An empty map writes nothing and still counts as success.
    EXPECT_TRUE(ExtendedFileAttributes::setAllValuesOnFile(other, {}));
    EXPECT_TRUE(ExtendedFileAttributes::setAllValuesOnFile(QString(), {{"user.a", "x"}}));
    EXPECT_EQ(ExtendedFileAttributes::getAllValuesOnFile(other), QVariantMap());

    // "user.b" fails in the middle (a number is no value); the last write succeeds.
    const QVariantMap attributes {
        {"user.a", QByteArray("1")}, {"user.b", 7}, {"user.c", QStringLiteral("3")}};
    EXPECT_FALSE(ExtendedFileAttributes::setAllValuesOnFile(other, attributes));
    // Writing goes on past the refused value, so both neighbours are stored even though the call
    // reports failure.
    EXPECT_EQ(ExtendedFileAttributes::getDataValueForName("user.a", other), "1");
    EXPECT_EQ(ExtendedFileAttributes::getDataValueForName("user.c", other), "3");

    // The copy holds byte arrays, so writing it to another file reproduces the same map exactly.
    const QVariantMap copied = *ExtendedFileAttributes::getAllValuesOnFile(other);
    const QString third = writeFile(mac.scratch() + "/third");
    EXPECT_TRUE(ExtendedFileAttributes::setAllValuesOnFile(third, copied));
    EXPECT_EQ(ExtendedFileAttributes::getAllValuesOnFile(third), copied);
}

TEST_F(ExtendedFileAttributesTest, ValuesBeyondTheBufferAreNotRead)
{
    const qsizetype limit = ExtendedFileAttributes::maximumValueSize;
    // Reading past the limit can only be tested where the file system can store such a value.
    if (!fits(limit + 1))
        GTEST_SKIP() << "the file system stores no values above " << limit << " bytes";
    EXPECT_TRUE(ExtendedFileAttributes::setValue(QByteArray(limit, 'a'), "user.whole", file));
    // Writing has no cap, so the oversized value is stored.
    EXPECT_TRUE(ExtendedFileAttributes::setValue(QByteArray(limit + 1, 'a'), "user.over", file));
    // A value of exactly the limit fits the read buffer and comes back whole.
    EXPECT_EQ(ExtendedFileAttributes::getDataValueForName("user.whole", file)->size(), limit);
    // Anything larger is reported as absent instead of being returned cut short, and the full
    // listing below leaves it out as well.
    EXPECT_FALSE(ExtendedFileAttributes::getDataValueForName("user.over", file));
    const QVariantMap all = *ExtendedFileAttributes::getAllValuesOnFile(file);
    EXPECT_TRUE(all.contains("user.whole"));
    EXPECT_FALSE(all.contains("user.over"));
}

TEST(FileMD5Hash, HashesFilesAndFoldersOfFileHashes)
{
    FakeMac mac;
    const QString folder = mac.scratch() + "/item";
    const QString file = writeFile(folder + "/one.txt", "hello");

    EXPECT_EQ(FileMD5Hash::md5HashForItemAtPath(file), md5("hello"));
    EXPECT_FALSE(FileMD5Hash::md5HashForItemAtPath(folder + "/missing"));
    // Worked case: with one file, the folder hash is the MD5 of the 32-character hex text of
    // md5("hello").
    EXPECT_EQ(FileMD5Hash::md5HashForItemAtPath(folder), md5(md5("hello").toLatin1()))
        << "a folder hashes its files' hash texts, not their bytes";

    const QString empty = mac.scratch() + "/empty";
    QDir().mkpath(empty + "/sub");
    ASSERT_EQ(
        ::symlink(file.toLocal8Bit().constData(), (empty + "/link").toLocal8Bit().constData()), 0);
    // md5({}) is the hash of no bytes, which is what a folder with nothing to hash gives.
    EXPECT_EQ(FileMD5Hash::md5HashForItemAtPath(empty), md5({}))
        << "links and empty sub-folders contribute nothing";

    // A file inside a sub-folder is added to the folder hash, so sub-folders are walked.
    writeFile(folder + "/sub/two.txt", "world");
    const QString hash = *FileMD5Hash::md5HashForItemAtPath(folder);
    // Files may be visited in either order, so both concatenations are accepted.
    EXPECT_TRUE(hash == md5((md5("hello") + md5("world")).toLatin1())
                || hash == md5((md5("world") + md5("hello")).toLatin1()));
}

// Hashes identify whole files: one past the cap of whole-file reads is streamed, not refused, and
// a link is never followed, inside the scanned machine or outside it.
TEST(FileMD5Hash, FileHashesCoverWholeFilesAndNeverFollowALink)
{
    FakeMac mac;
    const QString big = mac.path("/Users/alice/big.bin");
    {
        QFile file(writeFile(big));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // The file ends 4096 bytes past Utility::searchReadCap.
        ASSERT_TRUE(file.resize(Utility::searchReadCap + 4096)); // sparse: cheap on disk
        // A single x past the cap makes the tail differ from zero fill, so a read that stopped at
        // the cap would give a different hash.
        ASSERT_TRUE(file.seek(Utility::searchReadCap + 100) && file.write("x") == 1);
    }
    QFile file(big);
    QCryptographicHash whole(QCryptographicHash::Md5);
    // addData with a device reads it to the end, which gives the reference hash of the whole file.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly) && whole.addData(&file));
    const QString expected = QString::fromLatin1(whole.result().toHex());
    EXPECT_EQ(Utility::computeFilePathMD5(big), expected);
    EXPECT_EQ(FileMD5Hash::md5HashForItemAtPath(big), expected);

    const QString target = writeFile(mac.scratch() + "/target.txt", "hello");
    // One link lies in scratch space and one inside the machine, and both must be refused.
    for (const QString &link : {mac.scratch() + "/link.txt", mac.path("/Users/alice/link.txt")}) {
        ASSERT_TRUE(QFile::link(target, link));
        // computeFilePathMD5 shows refusal with an empty text, while md5HashForItemAtPath returns
        // no result.
        EXPECT_EQ(Utility::computeFilePathMD5(link), "") << link.toStdString();
        EXPECT_FALSE(FileMD5Hash::md5HashForItemAtPath(link)) << link.toStdString();
    }
}

TEST(FileMD5Hash, RefusesWhatIsNoRegularFile)
{
    FakeMac mac;
    const QString fifo = mac.scratch() + "/pipe";
    // A FIFO is not a regular file, and reading one that has no writer would block.
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    EXPECT_FALSE(FileMD5Hash::md5HashForItemAtPath(fifo)) << "a pipe would never end";
}
