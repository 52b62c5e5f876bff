/*
 * Tests of PatternDatabaseCache, which keeps one file holding bytes stored under one key in a
 * folder of the XDG cache home. store writes that file, and load returns its bytes only for the
 * same key and only when the file passes checks of kind, owner, mode, link and content.
 * CacheFixture gives each case a FakeMac scratch folder, the expected folder and file paths, and
 * helpers that read or overwrite the stored file. The spoiled-file rows damage a good file in a
 * different way each, then expect load to refuse it with a logged reason and the next store to
 * replace it.
 */
#include "base/PatternDatabaseCache.h"

#include "FakeMac.h"
#include "LogCapture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {
QByteArray keyOf(const char *text)
{
    // Keys are raw 32-byte SHA-256 digests of the text, not hex.
    return QCryptographicHash::hash(text, QCryptographicHash::Sha256);
}

struct CacheFixture
{
    FakeMac mac;
    // Members are initialised in order of declaration, so mac must come before folder and file,
    // which are built from its scratch folder.
    QString folder = mac.scratch() + "/xdg/cache/Tessaly";
    QString file = folder + "/patterns.db";
    PatternDatabaseCache cache {QStringLiteral("patterns.db")};

    QByteArray stored() const
    {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }
    void overwrite(const QByteArray &bytes) const
    {
        QFile out(file);
        // Truncate keeps the old tail from staying behind when the new bytes are shorter.
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
    }
};

struct stat statusOf(const QString &path)
{
    // The structure is zeroed so that a failed lstat returns zeros. lstat reports on a link
    // itself, not on its target.
    struct stat status
    {
    };
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return status;
}
} // namespace

TEST(PatternDatabaseCache, StoresInAPrivateFolderOfTheCacheHomeAndLoadsForTheSameKeyOnly)
{
    CacheFixture fixture;
    EXPECT_EQ(fixture.cache.path(), fixture.file);
    EXPECT_EQ(fixture.cache.load(keyOf("a")), std::nullopt); // nothing stored yet, nothing made
    // A load with nothing stored creates neither the folder nor the file.
    EXPECT_FALSE(QFileInfo::exists(fixture.folder));

    ASSERT_TRUE(fixture.cache.store(keyOf("a"), "contents of a"));
    EXPECT_EQ(fixture.cache.load(keyOf("a")), QByteArray("contents of a"));
    EXPECT_EQ(fixture.cache.load(keyOf("b")), std::nullopt);
    EXPECT_EQ(statusOf(fixture.folder).st_mode & 07777, 0700u);
    EXPECT_EQ(statusOf(fixture.file).st_mode & 07777, 0600u);

    // One file: a new key replaces the old.
    ASSERT_TRUE(fixture.cache.store(keyOf("b"), QByteArray()));
    EXPECT_EQ(fixture.cache.load(keyOf("b")), QByteArray());
    EXPECT_EQ(fixture.cache.load(keyOf("a")), std::nullopt);
    // Hidden entries are listed too, so any temporary file left behind by a replace would show up
    // here.
    EXPECT_EQ(
        QDir(fixture.folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList {"patterns.db"});

    // A folder made wider than private is made private again.
    ASSERT_EQ(::chmod(QFile::encodeName(fixture.folder).constData(), 0755), 0);
    ASSERT_TRUE(fixture.cache.store(keyOf("a"), "again"));
    EXPECT_EQ(statusOf(fixture.folder).st_mode & 07777, 0700u);
}

// A damaged file, or one anybody else could have written, is never taken; a store replaces it.
TEST(PatternDatabaseCache, DistrustedFilesAreIgnoredWithAReasonAndReplaced)
{
    const QByteArray contents(5000, 'd');
    const struct
    {
        const char *name;
        std::function<void(const CacheFixture &)> spoil;
        const char *logged; // nullptr: a file for another key is not an error
        bool asRootOnly;
    } rows[] = {
        {"truncated", [](const CacheFixture &f) { f.overwrite(f.stored().chopped(1)); },
         "its length is not the one its header gives", false},
        {"contents changed",
         [](const CacheFixture &f) {
             QByteArray bytes = f.stored();
             // The contents are 5000 'd' bytes, so this change falls inside the contents.
             bytes[bytes.size() - 10] = 'x';
             f.overwrite(bytes);
         },
         "do not match their checksum", false},
        {"header only", [](const CacheFixture &f) { f.overwrite(f.stored().left(40)); },
         "not a pattern database file", false},
        {"empty", [](const CacheFixture &f) { f.overwrite(QByteArray()); },
         "not a pattern database file", false},
        {"another key", [](const CacheFixture &f) { ASSERT_TRUE(f.cache.store(keyOf("b"), "b")); },
         nullptr, false},
        {"group-writable",
         [](const CacheFixture &f) {
             // 0620 adds write permission for the group.
             ASSERT_EQ(::chmod(QFile::encodeName(f.file).constData(), 0620), 0);
         },
         "other users may write it", false},
        {"a link to a good file",
         [](const CacheFixture &f) {
             // The good file is moved aside and a link to it takes its place; load still refuses
             // the link.
             ASSERT_TRUE(QFile::rename(f.file, f.folder + "/elsewhere"));
             ASSERT_TRUE(QFile::link(f.folder + "/elsewhere", f.file));
         },
         "a link is never followed", false},
        {"a folder",
         [](const CacheFixture &f) {
             ASSERT_TRUE(QFile::remove(f.file));
             ASSERT_TRUE(QDir().mkdir(f.file));
         },
         "not a regular file", false},
        {"owned by another user",
         [](const CacheFixture &f) {
             ASSERT_EQ(::chown(QFile::encodeName(f.file).constData(), 65534, 65534), 0);
         },
         "belongs to another user", true},
        {"folder owned by another user",
         [](const CacheFixture &f) {
             ASSERT_EQ(::chown(QFile::encodeName(f.folder).constData(), 65534, 65534), 0);
         },
         "its folder belongs to another user", true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Rows that chown to another uid can only be set up as root.
        if (row.asRootOnly && ::geteuid() != 0)
            continue;
        CacheFixture fixture;
        ASSERT_TRUE(fixture.cache.store(keyOf("a"), contents));
        row.spoil(fixture);
        // The capture starts after the spoil, so only the messages from load and later are
        // checked.
        LogCapture log;
        EXPECT_EQ(fixture.cache.load(keyOf("a")), std::nullopt);
        if (row.logged) {
            EXPECT_TRUE(log.text().contains(row.logged)) << log.text().toStdString();
        }
        // When the folder belongs to another user, store must refuse. Otherwise store must replace
        // whatever is there, including a link or a folder, with a regular 0600 file that loads
        // back.
        if (statusOf(fixture.folder).st_uid != ::geteuid()) {
            EXPECT_FALSE(fixture.cache.store(keyOf("a"), contents)); // never written into
            continue;
        }
        ASSERT_TRUE(fixture.cache.store(keyOf("a"), contents));
        EXPECT_EQ(fixture.cache.load(keyOf("a")), contents);
        EXPECT_EQ(statusOf(fixture.file).st_mode & 07777, 0600u);
        EXPECT_TRUE(S_ISREG(statusOf(fixture.file).st_mode));
    }
}

TEST(PatternDatabaseCache, AFolderReachedThroughAnotherUsersLinkIsNeverUsed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "links of another uid are made as root";
    FakeMac mac;
    const QString real = mac.scratch() + "/real-cache";
    ASSERT_TRUE(QDir().mkpath(real + "/Tessaly"));
    const QString link = mac.scratch() + "/linked-cache";
    ASSERT_TRUE(QFile::link(real, link));
    // The link itself, not the folder it points to, is given a foreign owner.
    ASSERT_EQ(::lchown(QFile::encodeName(link).constData(), 4321, 4321), 0);
    // The cache home is reached through the link, so the cache's folder path passes through it.
    qputenv("XDG_CACHE_HOME",
            QFile::encodeName(mac.scratch() + "/linked-cache")); // FakeMac restores it
    PatternDatabaseCache cache(QStringLiteral("patterns.db"));
    LogCapture log;
    EXPECT_FALSE(cache.store(keyOf("a"), "a"));
    EXPECT_EQ(cache.load(keyOf("a")), std::nullopt);
    EXPECT_TRUE(log.text().contains(link + " is a link of uid 4321")) << log.text().toStdString();
    // Neither the refused store nor the refused load put anything into the real folder.
    EXPECT_TRUE(QDir(real + "/Tessaly").isEmpty());
}

TEST(PatternDatabaseCache, TemporaryFilesOfDeadWritersAreRemoved)
{
    CacheFixture fixture;
    ASSERT_TRUE(fixture.cache.store(keyOf("a"), "a"));
    const QString stale = fixture.folder + "/.patterns.db.tmp-stale";
    const QString fresh = fixture.folder + "/.patterns.db.tmp-fresh";
    const QString other = fixture.folder + "/.other.tmp-stale";
    for (const QString &path : {stale, fresh, other}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // utimes sets both the access time and the modification time two hours back.
    const timeval twoHoursAgo[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
    for (const QString &path : {stale, other})
        ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), twoHoursAgo), 0);
    // The store removes only the old temporary file that carries this cache's file name. The
    // recent one and the one with another name stay.
    ASSERT_TRUE(fixture.cache.store(keyOf("a"), "a"));
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_TRUE(QFileInfo::exists(fresh)); // its writer may still be at work
    EXPECT_TRUE(QFileInfo::exists(other));
}
