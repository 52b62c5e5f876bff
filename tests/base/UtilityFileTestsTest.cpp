/*
 * Tests Utility's file queries and operations on a fake machine tree from FakeMac: entry kinds,
 * null and empty paths, file URLs, sizes, text contents, copying, folder creation, invalid
 * characters, permissions and the immutable flag. The FileTests fixture writes a file, a folder,
 * links to each, a dangling link, a FIFO, a socket and an alias under /Library. mac.path maps such
 * machine paths into the fake root. The kind checks are driven by a table with one row per path.
 * Immutable-flag tests skip where the flag cannot be set, and a guard clears it afterwards.
 */
#include "FakeMac.h"
#include "ImmutableFlag.h"
#include "base/Utility.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {
// A tree of every kind of entry the file tests tell apart.
class FileTests : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mac.writeFile("/Library/file.txt", "hello");
        mac.writeFile("/Library/folder/child", "c");
        mac.makeLink(mac.path("/Library/file.txt"), "/Library/link-to-file");
        mac.makeLink(mac.path("/Library/folder"), "/Library/link-to-folder");
        mac.makeLink(mac.path("/Library/missing"), "/Library/dangling");
        mac.makeFifo("/Library/pipe");
        mac.makeSocket("/Library/socket");
        mac.makeAlias("/Library/alias");
    }

    QString at(const QString &macPath) const
    {
        // An empty path is passed on as a null QString instead of being mapped into the fake root.
        return macPath.isEmpty() ? QString() : mac.path(macPath);
    }

    FakeMac mac;
};

// The expected answer of each Utility kind query for one path, one column per query in the order
// the test asks them.
struct KindRow
{
    const char *macPath;
    bool exists, folder, file, link, fifo, socket, alias;
};

// clang-format off
const KindRow kindRows[] = {
    // path                              exists folder file   link   fifo   socket alias
    {"/Library/file.txt",              true,  false, true,  false, false, false, false},
    {"/Library/folder",                true,  true,  false, false, false, false, false},
    // Written with a trailing "/", the path differs from its resolved form.
    {"/Library/folder/",               true,  true,  false, true,  false, false, false},
    {"/Library/link-to-file",          true,  false, true,  true,  false, false, false},
    {"/Library/link-to-folder",        true,  true,  false, true,  false, false, false},
    {"/Library/link-to-folder/",       true,  true,  false, true,  false, false, false},
    {"/Library/link-to-folder/child",  true,  false, true,  true,  false, false, false},
    {"/Library/folder/../file.txt",    true,  false, true,  true,  false, false, false},
    {"/Library/dangling",              false, false, false, false, false, false, false},
    {"/Library/pipe",                  true,  false, true,  false, true,  false, false},
    {"/Library/socket",                true,  false, true,  false, false, true,  false},
    {"/Library/alias",                 true,  false, true,  false, false, false, true},
    {"/Library/absent",                false, false, false, false, false, false, false},
};
// clang-format on
} // namespace

// Notable rows: a FIFO and a socket both count as files. A path reached through a linked folder or
// through ".." counts as a link. A dangling link neither exists nor counts as a link.
TEST_F(FileTests, TellEntryKindsApart)
{
    for (const KindRow &row : kindRows) {
        const QString path = at(row.macPath);
        // Names the row in any failure of the seven checks that follow.
        SCOPED_TRACE(row.macPath);
        EXPECT_EQ(Utility::fileExists(path), row.exists);
        EXPECT_EQ(Utility::folderExists(path), row.folder);
        EXPECT_EQ(Utility::isFile(path), row.file);
        EXPECT_EQ(Utility::isSymbolicLink(path), row.link);
        EXPECT_EQ(Utility::isFIFOFile(path), row.fifo);
        EXPECT_EQ(Utility::isSocketFile(path), row.socket);
        EXPECT_EQ(Utility::isFileAlias(path), row.alias);
    }
}

// An alias is also recognised from a 32-byte info attribute alone; the same attribute with the
// byte cleared is not an alias.
TEST_F(FileTests, FinderInfoAliasFlagMakesAnAlias)
{
    const QString file = mac.writeFile("/Library/finder-alias", "x");
    const QString plain = mac.writeFile("/Library/finder-plain", "x");
    unsigned char info[32] = {};
    info[8] = 0x80; // finder flags, big-endian: the alias bit
    // The "user." namespace is the one unprivileged processes may set on Linux; if the file system
    // refuses it, the test is skipped.
    if (::setxattr(QFile::encodeName(file).constData(), "user.com.apple.FinderInfo", info,
                   sizeof info, 0)
        != 0)
        GTEST_SKIP() << "no user extended attributes here";
    // The same attribute with the byte cleared, so only that bit decides.
    info[8] = 0;
    ASSERT_EQ(::setxattr(QFile::encodeName(plain).constData(), "user.com.apple.FinderInfo", info,
                         sizeof info, 0),
              0);
    EXPECT_TRUE(Utility::isFileAlias(file));
    EXPECT_FALSE(Utility::isFileAlias(plain));
}

TEST_F(FileTests, NullAndEmptyPathsAreNothing)
{
    for (const QString &path : {QString(), QStringLiteral("")}) {
        EXPECT_FALSE(Utility::fileExists(path));
        EXPECT_FALSE(Utility::folderExists(path));
        EXPECT_FALSE(Utility::isSymbolicLink(path));
        EXPECT_EQ(Utility::fileSize(path), 0);
        EXPECT_EQ(Utility::filePermissions(path), 0u);
    }
}

// The plain path and %20 both decode to the name with a space. %2520 decodes once to a literal
// "a%20b", which does not exist. A URL without a scheme is taken as a path, while another scheme
// and an empty URL give false.
TEST_F(FileTests, FileURLsAreDecoded)
{
    mac.writeFile("/Library/a b");
    const struct
    {
        QUrl url;
        bool exists;
    } rows[] = {
        {QUrl::fromLocalFile(mac.path("/Library/a b")), true},
        {QUrl("file://" + mac.path("/Library/a%20b")), true},
        {QUrl("file://" + mac.path("/Library/a%2520b")), false},
        {QUrl(mac.path("/Library/file.txt")), true},
        {QUrl("https://example.org" + mac.path("/Library/file.txt")), false},
        {QUrl(), false},
    };
    for (const auto &row : rows)
        EXPECT_EQ(Utility::fileURLExists(row.url), row.exists) << row.url.toString().toStdString();
}

TEST_F(FileTests, SizeIsOfTheEntryItself)
{
    // For a link, the size is that of the link itself, which is the length of its target path: a
    // 30-character target gives 30.
    EXPECT_EQ(Utility::fileSize(at("/Library/file.txt")), 5);
    EXPECT_EQ(Utility::fileSize(at("/Library/link-to-file")), mac.path("/Library/file.txt").size());
    EXPECT_EQ(Utility::fileSize(at("/Library/absent")), 0);
}

TEST_F(FileTests, ContentsAreTextOrNull)
{
    mac.writeFile("/Library/utf16", QByteArray("\xff\xfeh\0i\0", 6));
    mac.writeFile("/Library/binary", QByteArray("\xc3\x28\xff", 3));
    // An empty file and an absent one both read as an empty, non-null string.
    mac.writeFile("/Library/empty");
    const struct
    {
        const char *macPath;
        QString text; // null: cannot be read as text
    } rows[] = {
        // Reads of the scanned machine follow no link, even one to a file of the machine.
        {"/Library/file.txt", "hello"}, {"/Library/link-to-file", QString()},
        {"/Library/utf16", "hi"},       {"/Library/empty", ""},
        {"/Library/absent", ""},        {"/Library/binary", QString()},
        {"/Library/folder", QString()}, {"/Library/pipe", QString()}, // must not block
    };
    for (const auto &row : rows) {
        const QString text = Utility::getFilePathContents(at(row.macPath));
        // Null and empty are compared separately, since QString equality treats them as equal.
        EXPECT_EQ(text.isNull(), row.text.isNull()) << row.macPath;
        EXPECT_EQ(text, row.text) << row.macPath;
    }
}

TEST_F(FileTests, CopiesTreesWithLinksAsLinks)
{
    // A relative link inside the folder. The copy must keep it as a link, so it resolves to the
    // copy's child, not the original's.
    mac.makeLink("child", "/Library/folder/relative-link");
    const QString copy = mac.path("/Library/copy");
    // copyDirectory returns a null QString on success and a non-null one on failure.
    EXPECT_TRUE(Utility::copyDirectory(at("/Library/folder"), copy).isNull());
    EXPECT_EQ(Utility::getFilePathContents(copy + "/child"), "c");
    EXPECT_EQ(QFile::symLinkTarget(copy + "/relative-link"), copy + "/child");

    // Copying onto an existing destination fails, as does copying a missing source.
    EXPECT_FALSE(Utility::copyDirectory(at("/Library/folder"), copy).isNull());
    EXPECT_FALSE(
        Utility::copyDirectory(at("/Library/absent"), mac.path("/Library/copy2")).isNull());
}

TEST_F(FileTests, EnsureFolderPathCreatesEveryLevel)
{
    const QString deep = mac.path("/Library/a/b/c");
    Utility::ensureFolderPathExists(deep);
    EXPECT_TRUE(Utility::folderExists(deep));
    // The second call on an existing path must leave it a folder.
    Utility::ensureFolderPathExists(deep);
    EXPECT_TRUE(Utility::folderExists(deep));
}

TEST(FileTestsText, InvalidCharacters)
{
    const struct
    {
        const char *path;
        bool invalid;
    } rows[] = {{"/Users/alice/a:b", false},
                {"/Users/alice/a<b", true},
                {"a>b", true},
                {"a\\b", true},
                {"a?b", true},
                {"a%b", true},
                {"a*b", true},
                {"a|b", true},
                {"a\"b", true},
                {"", false},
                {"/Library/é ü", false}};
    for (const auto &row : rows)
        EXPECT_EQ(Utility::filePathContainsInvalidCharacters(QString::fromUtf8(row.path)),
                  row.invalid)
            << row.path;
}

TEST_F(FileTests, PermissionsCarryTheRegularFileBit)
{
    const QString file = at("/Library/file.txt");
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
    // 0x8000 is the regular-file type bit, S_IFREG, which filePermissions returns along with the
    // mode.
    EXPECT_EQ(Utility::filePermissions(file), 0x8000u | 0644u);

    // setFilePermissions takes the same form, type bit included.
    EXPECT_TRUE(Utility::setFilePermissions(file, 0x8000u | 0600u));
    EXPECT_EQ(Utility::filePermissions(file), 0x8000u | 0600u);
    EXPECT_EQ(Utility::filePermissions(at("/Library/absent")), 0u);
    // For a missing path, the permissions read 0 and setting them fails.
    EXPECT_FALSE(Utility::setFilePermissions(at("/Library/absent"), 0644));
}

namespace {
using testsupport::setImmutable;

// Clears the flag again whatever the test did, so the fixture can be removed.
struct ImmutableGuard
{
    // Every path listed is cleared, including one that never got the flag.
    QStringList paths;
    ~ImmutableGuard()
    {
        for (const QString &path : paths)
            setImmutable(path, false);
    }
};
} // namespace

TEST_F(FileTests, ImmutableFlagIsReadAndCleared)
{
    const QString file = at("/Library/folder/child");
    const QString folder = at("/Library/folder");
    ImmutableGuard guard {{file, folder}};
    if (!setImmutable(file, true))
        GTEST_SKIP() << "the file system or the process cannot set the immutable flag";

    // Only the child has the flag; the folder holding it is not reported locked.
    EXPECT_TRUE(Utility::isFileLocked(file));
    EXPECT_FALSE(Utility::isFileLocked(folder));
    Utility::unlockFile(file);
    EXPECT_FALSE(Utility::isFileLocked(file));
    Utility::unlockFile(file); // no flag: nothing changes
    EXPECT_FALSE(Utility::isFileLocked(file));
    EXPECT_FALSE(Utility::isFileLocked(at("/Library/absent")));

    // A locked folder is cleared in place of the item; its owner is left alone.
    ASSERT_TRUE(setImmutable(file, true));
    ASSERT_TRUE(setImmutable(folder, true));
    struct stat before
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &before), 0);
    // With both locked, the first call clears the folder and leaves the file locked; the second
    // call then clears the file.
    EXPECT_TRUE(Utility::setFileMutability(file));
    EXPECT_FALSE(Utility::isFileLocked(folder));
    EXPECT_TRUE(Utility::isFileLocked(file));
    EXPECT_TRUE(Utility::setFileMutability(file));
    EXPECT_FALSE(Utility::isFileLocked(file));
    struct stat after
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &after), 0);
    // Clearing the folder's flag must not change its owner id.
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_FALSE(Utility::setFileMutability(at("/Library/absent")));
}

// A link another user owns on the way is not followed: its target's flag stays as it is.
TEST_F(FileTests, ImmutableFlagIsNotReachedThroughAnotherUsersLink)
{
    const QString file = at("/Library/folder/child");
    ImmutableGuard guard {{file}};
    // Root is needed both to set the flag and to give the link to another user.
    if (::geteuid() != 0 || !setImmutable(file, true))
        GTEST_SKIP() << "root sets the immutable flag and owns links for others";
    const QByteArray link = QFile::encodeName(at("/Library/link-to-folder"));
    // lchown changes the link itself, not the folder it points to.
    ASSERT_EQ(::lchown(link.constData(), 65534, 65534), 0);

    const QString throughLink = at("/Library/link-to-folder/child");
    // Through the foreign-owned link, the file reads as unlocked, unlockFile does nothing and
    // setFileMutability fails, while the flag on the direct path remains.
    EXPECT_FALSE(Utility::isFileLocked(throughLink));
    Utility::unlockFile(throughLink);
    EXPECT_FALSE(Utility::setFileMutability(throughLink));
    EXPECT_TRUE(Utility::isFileLocked(file));
}
