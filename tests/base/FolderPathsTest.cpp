/*
 * Tests FolderPaths: numeric folder keys, the home and trash fallback when the running user's home
 * is no real folder in the machine, account lookups without getpwuid, the data and cache folders,
 * tilde expansion, the private temporary folder, temporary file names and the list of user
 * folders. The expected values place the home, data and cache folders under the FakeMac scratch
 * space. Each test builds its own FakeMac, and some change XDG variables before calling.
 */
#include "base/FolderPaths.h"

#include "FakeMac.h"
#include "LibcCalls.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(FolderPaths, KeysResolveInTheScannedMachineAndTheProductData)
{
    FakeMac mac;
    const QString home = mac.runningUserHome();
    const QString data = mac.scratch() + "/xdg/data/Tessaly";
    const QString agent = mac.path("/Library/Application Support/Tessaly/CirraneAgent");
    // Each key is paired with its expected path, and keys with no folder give an empty text.
    const struct
    {
        qint32 key;
        QString path;
    } rows[] = {
        {0x1000, home + "/.Trash"},
        {0x8500, home + "/.Trash"},
        {0x2000, mac.path("/Library")},
        {0x2001, home + "/Library"},
        {0x8600, data},
        {0x9500, data},
        {0x9501, mac.path("/Library/Application Support/Tessaly")},
        {0x9600, agent + "/Data"},
        {0x9601, agent + "/PlugIns"},
        {0x9602, agent + "/Logs"},
        {0x9603, agent + "/Settings"},
        {0x9604, agent + "/Quarantine"},
        {0x9605, agent + "/Diagnostics"},
        {0, ""},
        {0x9000, ""},
        {0x9001, data},
        {0x9002, ""},
        {-1, ""},
    };
    for (const auto &row : rows) {
        const QString path = FolderPaths::getSystemFolderPath(row.key);
        EXPECT_EQ(path, row.path) << std::hex << row.key;
        // Even an empty result must be an empty QString, not a null one.
        EXPECT_FALSE(path.isNull());
    }
    EXPECT_EQ(FolderPaths::getSystemFolderPath(0x3000),
              mac.scratch() + "/home/Documents"); // from HOME, never the machine's real home
}

TEST(FolderPaths, WithoutTheUsersFolderOnTheMachineOnlyTheTrashIsTheHosts)
{
    // The host's home is never part of the scanned machine: no Library, Preferences or browser
    // folders there; the Trash is the host user's freedesktop one.
    const struct
    {
        const char *name;
        std::function<void(FakeMac &)> removeHome;
    } cases[] = {
        {"missing", [](FakeMac &mac) { QDir(mac.runningUserHome()).removeRecursively(); }},
        {"a link to a host folder",
         [](FakeMac &mac) {
             QDir(mac.runningUserHome()).removeRecursively();
             // The home is replaced by a link that leads out to the scratch home, outside the
             // machine.
             mac.makeLink(mac.scratch() + "/home", mac.runningUserHome().mid(mac.root().size()));
         }},
        {"a file",
         [](FakeMac &mac) {
             QDir(mac.runningUserHome()).removeRecursively();
             // The home is replaced by a plain file.
             mac.writeFile(mac.runningUserHome().mid(mac.root().size()));
         }},
    };
    for (const auto &row : cases) {
        FakeMac mac;
        row.removeHome(mac);
        const QString trash = mac.scratch() + "/xdg/data/Trash/files";
        // In every case the home-based lookups give an empty text, and both trash keys fall back
        // to Trash/files under the scratch data folder.
        EXPECT_EQ(FolderPaths::homeFolder(), "") << row.name;
        EXPECT_EQ(FolderPaths::getSystemFolderPath(0x2001), "") << row.name;
        EXPECT_EQ(FolderPaths::getSystemFolderPath(0x1000), trash) << row.name;
        EXPECT_EQ(FolderPaths::getSystemFolderPath(0x8500), trash) << row.name;
        EXPECT_EQ(FolderPaths::expandTilde("~"), "") << row.name;
        EXPECT_EQ(FolderPaths::expandTilde("~/Library/x"), "") << row.name;
    }
}

TEST(FolderPaths, AccountsAreReadWithTheReentrantCall)
{
    // Other threads resolve users at the same time; getpwuid's shared entry is not safe then.
    FakeMac mac;
    ASSERT_TRUE(QDir(mac.runningUserHome()).removeRecursively());
    // Without XDG_DATA_HOME the data folder has to come from the account, so both rows need an
    // account lookup.
    qunsetenv("XDG_DATA_HOME");
    const struct
    {
        const char *name;
        std::function<QString()> resolve;
    } rows[] = {
        {"Trash without a home on the machine",
         [] { return FolderPaths::getSystemFolderPath(0x1000); }},
        {"data without XDG_DATA_HOME", [] { return FolderPaths::getSystemFolderPath(0x9500); }},
    };
    for (const auto &row : rows) {
        const long before = LibcCalls::getpwuidCalls;
        EXPECT_FALSE(row.resolve().isEmpty()) << row.name;
        // The getpwuid counter must stay unchanged, so the lookups go through a different call.
        EXPECT_EQ(LibcCalls::getpwuidCalls - before, 0) << row.name;
    }
}

TEST(FolderPaths, DataFolderFollowsXdgDataHome)
{
    FakeMac mac;
    qputenv("XDG_DATA_HOME", QFile::encodeName(mac.scratch() + "/other"));
    // The data folder is XDG_DATA_HOME with a fixed folder name appended.
    EXPECT_EQ(FolderPaths::getSystemFolderPath(0x9500), mac.scratch() + "/other/Tessaly");
}

TEST(FolderPaths, CacheFolderFollowsXdgCacheHomeElseTheAccountsHome)
{
    FakeMac mac;
    EXPECT_EQ(FolderPaths::cacheFolder(), mac.scratch() + "/xdg/cache/Tessaly");
    qunsetenv("XDG_CACHE_HOME");
    const passwd *account = ::getpwuid(::geteuid());
    ASSERT_NE(account, nullptr);
    // Without XDG_CACHE_HOME the folder is .cache under the home directory from the password
    // database, not under HOME.
    EXPECT_EQ(FolderPaths::cacheFolder(),
              QDir::cleanPath(QFile::decodeName(account->pw_dir) + "/.cache/Tessaly"));
}

TEST(FolderPaths, Tilde)
{
    FakeMac mac;
    EXPECT_EQ(FolderPaths::expandTilde("~"), mac.runningUserHome());
    EXPECT_EQ(FolderPaths::expandTilde("~/Library"), mac.runningUserHome() + "/Library");
    // Only a leading ~ on its own or ~/ is expanded. A ~ elsewhere, or ~ followed by a name, is
    // left as it is.
    EXPECT_EQ(FolderPaths::expandTilde("/a/~"), "/a/~");
    EXPECT_EQ(FolderPaths::expandTilde("~other/x"), "~other/x");
}

TEST(FolderPaths, TemporaryFolderIsPrivateAndStable)
{
    const QString folder = FolderPaths::getSystemFolderPath(0x8000);
    ASSERT_FALSE(folder.isEmpty());
    struct stat status
    {
    };
    // lstat is used, so a link standing in place of the folder would not count as a folder.
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_EQ(status.st_uid, ::geteuid());
    // A second call returns the same folder.
    EXPECT_EQ(FolderPaths::getSystemFolderPath(0x8000), folder);

    // Opened up by someone else: a fresh private folder replaces it.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    // Once opened up to 0777 the folder is no longer private, and a different folder is returned.
    const QString replacement = FolderPaths::getSystemFolderPath(0x8000);
    EXPECT_NE(replacement, folder);
    EXPECT_FALSE(replacement.isEmpty());
    // Removes the old folder, which the code under test has given up.
    QDir(folder).removeRecursively();
}

TEST(FolderPaths, TempFileNamesCountMillisecondsSince2001)
{
    using namespace std::chrono;
    // Subtracting 978307200000 ms moves the epoch to the start the test name gives. The before and
    // after readings bracket the call.
    const double before
        = duration<double, std::milli>(system_clock::now().time_since_epoch()).count()
        - 978307200000.0;
    const QString name = FolderPaths::getTempFileName("ref");
    const double after
        = duration<double, std::milli>(system_clock::now().time_since_epoch()).count()
        - 978307200000.0;
    ASSERT_TRUE(QRegularExpression("^[0-9]+\\.ref$").match(name).hasMatch()) << name.toStdString();
    // The part before the dot is read as a millisecond count, and the ±1 allows for rounding
    // either way.
    const double milliseconds = name.section('.', 0, 0).toDouble();
    EXPECT_GE(milliseconds, before - 1);
    EXPECT_LE(milliseconds, after + 1);

    // Without an argument the extension is dat.
    EXPECT_TRUE(
        QRegularExpression("^[0-9]+\\.dat$").match(FolderPaths::getTempFileName()).hasMatch());
}

namespace {
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}
} // namespace

TEST(FolderPaths, UserFoldersLeaveOutLinksAliasesSharedAndLocalized)
{
    FakeMac mac; // alice, bob, Shared, .localized and a link to alice
    mac.makeAlias("/Users/alias-file");
    QStringList expected {mac.path("/Users/alice"), mac.path("/Users/bob")};
    // When the test is not running as root, the running user's home is listed as a user folder
    // too.
    if (::geteuid() != 0)
        expected.append(mac.runningUserHome());
    EXPECT_EQ(sorted(FolderPaths::getUserFolderPaths()), sorted(expected));

    QStringList libraries;
    for (const QString &folder : FolderPaths::getUserFolderPaths())
        libraries.append(folder + "/Library");
    // Compared unsorted: the Library paths follow the user folders in the same order.
    EXPECT_EQ(FolderPaths::getUserLibraryFolderPaths(), libraries);
}

TEST(FolderPaths, NoUsersFolderMeansNoUsers)
{
    FakeMac mac;
    ASSERT_TRUE(QDir(mac.path("/Users")).removeRecursively());
    // Without a Users folder nothing counts as a user folder.
    EXPECT_TRUE(FolderPaths::getUserFolderPaths().isEmpty());
    EXPECT_FALSE(FolderPaths::isInUserFolder(mac.path("/Users/alice/x")));
    EXPECT_EQ(FolderPaths::getUserFolderFromPath(mac.path("/Users/alice/x")), "");
}

TEST(FolderPaths, UserFolderOfAPathMatchesWholeComponents)
{
    FakeMac mac;
    mac.addUser("alice2");
    // A path belongs to a user folder only when the folder name matches a whole path component. A
    // name that extends an existing user's name counts only if that user exists. Shared, the alias
    // entry and Users itself lie in no user folder.
    const struct
    {
        const char *macPath;
        const char *userFolder; // "" when the path lies in no user folder
    } rows[] = {
        {"/Users/alice/Library/x", "/Users/alice"},
        {"/Users/alice", "/Users/alice"},
        {"/Users/alice2/x", "/Users/alice2"},
        {"/Users/alice3/x", ""},
        {"/Users/alicex", ""},
        {"/Users/Shared/x", ""},
        {"/Users/alias-of-alice/x", ""},
        {"/Users", ""},
        {"/Library/x", ""},
    };
    for (const auto &row : rows) {
        // An empty C string in a row means no folder is expected.
        const QString expected = *row.userFolder ? mac.path(row.userFolder) : QString("");
        EXPECT_EQ(FolderPaths::getUserFolderFromPath(mac.path(row.macPath)), expected)
            << row.macPath;
        // isInUserFolder must agree with whether a folder was found.
        EXPECT_EQ(FolderPaths::isInUserFolder(mac.path(row.macPath)), !expected.isEmpty())
            << row.macPath;
    }
}
