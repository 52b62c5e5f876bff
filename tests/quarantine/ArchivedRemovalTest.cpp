#include "QuarantineTestSupport.h"
#include "base/FileMD5Hash.h"
#include "quarantine/QuarantineChangeClock.h"
#include "quarantine/QuarantineItemArchive.h"
#include "quarantine/QuarantineItemSize.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <atomic>
#include <ctime>
#include <fcntl.h>
#include <minizip/unzip.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// Writes the same number of bytes over the file and puts its modification time back, as
// `rsync --inplace -t` does, until the change time shows it (the clock the file system stamps
// with may be coarser than the time the rewrite takes).
void rewriteKeepingSizeAndTime(const QString &path, const QByteArray &content)
{
    const struct stat before = statOf(path);
    struct stat after = before;
    while (after.st_ctim.tv_sec == before.st_ctim.tv_sec
           && after.st_ctim.tv_nsec == before.st_ctim.tv_nsec) {
        const int fd = ::open(encoded(path).constData(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, content.constData(), size_t(content.size()), 0), content.size());
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::futimens(fd, times), 0);
        ::close(fd);
        after = statOf(path);
    }
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

} // namespace

using ArchivedRemovalTest = QuarantineFixture;

// What is done to an item between archiving and removal that the archive does not hold (a new
// name for archived data, bytes written in place with size and time put back) stays in place
// with its data; the console says the item was left partly in place.
TEST_F(ArchivedRemovalTest, NamesAndBytesTheArchiveDoesNotHoldStayInPlace)
{
    struct Case
    {
        const char *what;
        bool folder;
        std::function<void(const QString &item)> change;
        QString kept; // below the item ("" for the item itself)
        QByteArray data;
    };
    const QList<Case> cases {
        {"a hard link made inside the item", true,
         [](const QString &item) {
             ASSERT_EQ(
                 ::link(encoded(item + "/a.bin").constData(), encoded(item + "/b.bin").constData()),
                 0);
         },
         "/b.bin", "archived"},
        {"a rename inside the item", true,
         [](const QString &item) {
             ASSERT_EQ(::rename(encoded(item + "/a.bin").constData(),
                                encoded(item + "/sub/c.bin").constData()),
                       0);
         },
         "/sub/c.bin", "archived"},
        {"a file of the item rewritten in place, its time put back", true,
         [](const QString &item) { rewriteKeepingSizeAndTime(item + "/a.bin", "REWRITE!"); },
         "/a.bin", "REWRITE!"},
        {"a file item rewritten in place, its time put back", false,
         [](const QString &item) { rewriteKeepingSizeAndTime(item, "REWRITE!"); }, "", "REWRITE!"},
    };
    const auto clearHook
        = qScopeGuard([] { QuarantineCatalog::setBeforeRemovingOriginalHook({}); });
    int number = 0;
    for (const Case &change : cases) {
        SCOPED_TRACE(change.what);
        const QString item = original(QStringLiteral("Kit %1").arg(++number));
        if (change.folder) {
            writeFile(item + "/a.bin", "archived");
            writeFile(item + "/sub/other.txt", "other");
        } else {
            writeFile(item, "archived");
        }
        QuarantineCatalog::setBeforeRemovingOriginalHook(
            [&](const QString &) { change.change(item); });

        QuarantineCatalog catalog;
        bool added = true;
        console(
            [&] { added = catalog.addItemToQuarantine(item, "F", "T", "none", change.folder); });
        EXPECT_FALSE(added);
        EXPECT_EQ(m_errors,
                  QStringList {"Error: Not removed whole: " + item
                               + ": it changed while it was archived; what changed is left "
                                 "in place, the rest is quarantined"});
        EXPECT_EQ(readFile(item + change.kept), change.data);
        if (change.folder) {
            EXPECT_FALSE(QFileInfo::exists(item + "/sub/other.txt"));
        }
        EXPECT_EQ(catalog.quarantineItems().size(), number); // the archive stays
    }
}

// Removing one hard link changes the change time of the others: the removal's own unlinks do not
// keep the rest of an item's links in place.
TEST_F(ArchivedRemovalTest, AnItemsOwnHardLinksAreAllRemoved)
{
    const QString item = original(QStringLiteral("Linked Kit"));
    writeFile(item + "/a.bin", "linked");
    for (const char *name : {"/b.bin", "/sub/c.bin", "/z.bin"}) {
        QDir().mkpath(item + "/sub");
        ASSERT_EQ(::link(encoded(item + "/a.bin").constData(), encoded(item + name).constData()),
                  0);
    }
    QuarantineCatalog catalog;
    const bool added = quarantined(catalog, item);
    EXPECT_TRUE(added) << m_errors.join('\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(item));
}

// Archiving, removing and unpacking hold a handle per level: an item deeper than the process's
// soft open-file limit still goes and comes back whole (the limit is raised to the hard one).
TEST_F(ArchivedRemovalTest, AnItemDeeperThanTheSoftOpenFileLimitComesBack)
{
    struct rlimit saved
    {
    };
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max < 512)
        GTEST_SKIP() << "the hard open-file limit is too low to go past the soft one";
    const auto restoreLimit = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &saved); });
    const struct rlimit lowered = {64, saved.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

    const QString item = original(QStringLiteral("Deep Kit"));
    QString deepest = item;
    for (int level = 0; level < 200; ++level)
        deepest += QStringLiteral("/d");
    writeFile(deepest + "/tip.txt", "deepest");

    QuarantineCatalog catalog;
    quarantineAndRestore(catalog, item);
    EXPECT_EQ(readFile(deepest + "/tip.txt"), "deepest");
}

// Data that does not compress is stored, the rest deflated, and each file is hashed as it is
// archived: the catalog's fingerprint is the folder's (the MD5 of its files' MD5s, in the order
// the folder lists them).
TEST_F(ArchivedRemovalTest, DataThatDoesNotCompressIsStoredAndEachFileIsHashedAsItIsArchived)
{
    const QString item = original(QStringLiteral("Mixed Kit"));
    QByteArray noise(300 << 10, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(noise.data()),
                                  noise.size() / sizeof(quint32));
    const QByteArray text = QByteArray("a line of text that repeats\n").repeated(10000);
    writeFile(item + "/a-noise.bin", noise);
    writeFile(item + "/b-text.txt", text);
    writeFile(item + "/c-empty", {});

    const std::optional<QString> scanned = FileMD5Hash::md5HashForItemAtPath(item);
    ASSERT_TRUE(scanned);

    QuarantineCatalog catalog;
    const bool added = quarantined(catalog, item);
    ASSERT_TRUE(added) << m_errors.join('\n').toStdString();
    const auto entry = catalog.lastQuarantinedItem();
    EXPECT_EQ(entry->fileMD5Hash(), *scanned);

    QuarantineItemArchive archive;
    QString error;
    ASSERT_TRUE(archive.open(entry->quarantineFilePath(), &error)) << error.toStdString();
    ASSERT_TRUE(archive.decipher(nullptr, &error)) << error.toStdString();
    const QString plain = m_base + "/plain.zip";
    {
        QFile out(plain);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_TRUE(archive.writePlain(out.handle()));
    }
    unzFile zip = unzOpen64(encoded(plain).constData());
    ASSERT_NE(zip, nullptr);
    QMap<QByteArray, std::pair<uLong, quint64>> methods;
    for (int at = unzGoToFirstFile(zip); at == UNZ_OK; at = unzGoToNextFile(zip)) {
        unz_file_info64 info {};
        char name[256] = {};
        ASSERT_EQ(unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0),
                  UNZ_OK);
        methods.insert(name, {info.compression_method, info.compressed_size});
    }
    unzClose(zip);
    EXPECT_EQ(methods.value("a-noise.bin"), std::make_pair(uLong(0), quint64(noise.size())));
    EXPECT_EQ(methods.value("b-text.txt").first, uLong(Z_DEFLATED));
    EXPECT_LT(methods.value("b-text.txt").second, quint64(text.size() / 20));

    bool restored = false;
    console([&] { restored = catalog.restoreItemFromQuarantine(entry->uuid()); });
    ASSERT_TRUE(restored) << m_status.join('\n').toStdString();
    EXPECT_EQ(readFile(item + "/a-noise.bin"), noise);
    EXPECT_EQ(readFile(item + "/b-text.txt"), text);
    EXPECT_TRUE(QFileInfo(item + "/c-empty").isFile());
}

// The catalog's MD5 of a folder is the one the results file gives it: the files' MD5s in the
// order the folder lists them (not by name), through sub-folders as they come, hard links each
// time, links and names the scan cannot read as text left out.
TEST_F(ArchivedRemovalTest, TheCatalogsFolderHashIsTheResultsFiles)
{
    const QString item = original(QStringLiteral("Listed Kit"));
    // Made out of name order, so no file system lists them by name.
    for (const char *name : {"m", "c", "x", "a", "q", "f", "t", "b"}) {
        writeFile(item + "/" + name + ".txt", QByteArray("file ") + name);
        writeFile(item + "/sub-" + name + "/inner.txt", QByteArray("inner ") + name);
    }
    // By name the same files give another MD5: the case tells the two orders apart.
    QStringList files;
    for (QDirIterator it(item, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        files << it.next();
    files.sort();
    QByteArray byName;
    for (const QString &file : files)
        byName += FileMD5Hash::fileMD5(file).value_or(QString()).toLatin1();
    ASSERT_NE(QCryptographicHash::hash(byName, QCryptographicHash::Md5).toHex(),
              FileMD5Hash::md5HashForItemAtPath(item).value_or(QString()).toLatin1());

    ASSERT_EQ(::link(encoded(item + "/m.txt").constData(), encoded(item + "/z-link").constData()),
              0);
    ASSERT_EQ(::symlink("m.txt", encoded(item + "/s-link").constData()), 0);
    const int raw = ::open(encoded(item + "/sub-q").append("/\xfe-name").constData(),
                           O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(raw, 0);
    ASSERT_EQ(::write(raw, "raw", 3), 3);
    ::close(raw);
    const std::optional<QString> scanned = FileMD5Hash::md5HashForItemAtPath(item);
    ASSERT_TRUE(scanned);

    QuarantineCatalog catalog;
    const bool added = quarantined(catalog, item);
    ASSERT_TRUE(added) << m_errors.join('\n').toStdString();
    EXPECT_EQ(catalog.lastQuarantinedItem()->fileMD5Hash(), *scanned);
}

// Archiving holds every entry's name until the archive is finished: an item whose names come to
// more than the quarantine keeps stays in place, unread, and says why.
TEST_F(ArchivedRemovalTest, AnItemWhoseNamesHoldMoreThanTheLimitStaysInPlace)
{
    const auto restoreLimit = qScopeGuard(
        [] { QuarantineItemSize::setNameLimit(QuarantineItemSize::defaultNameLimit); });
    QuarantineItemSize::setNameLimit(1 << 20);
    const QString item = original(QStringLiteral("Long Names"));
    const QString longName(200, QLatin1Char('n'));
    for (int i = 0; i < 6000; ++i)
        writeFile(item + QStringLiteral("/%1-%2").arg(i).arg(longName), "x");

    QuarantineCatalog catalog;
    const bool added = quarantined(catalog, item);
    EXPECT_FALSE(added);
    EXPECT_EQ(m_errors,
              QStringList {"Error: Not removed: " + item
                           + ": could not archive it: the names of its entries hold "
                             "more than the quarantine keeps (1 MiB)"});
    EXPECT_EQ(QDir(item).count(), 6002u);
    EXPECT_TRUE(catalog.quarantineItems().isEmpty());
}

// A file is read only once the clock that stamps change times has passed its own: a rewrite in
// the same tick as its last change, size and time put back, would otherwise leave its identity
// as it was and the removal would take the new bytes for the archived ones.
TEST_F(ArchivedRemovalTest, AFileIsReadOnlyOnceItsChangeTimeIsPast)
{
    const QString path = original("fresh.bin");
    for (int round = 0; round < 20; ++round) {
        writeFile(path, "archived");
        const int fd = ::open(encoded(path).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        struct stat info
        {
        };
        ASSERT_EQ(::fstat(fd, &info), 0);
        ASSERT_TRUE(QuarantineChangeClock::settle(fd, &info));
        ::close(fd);
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        EXPECT_TRUE(now.tv_sec > info.st_ctim.tv_sec
                    || (now.tv_sec == info.st_ctim.tv_sec && now.tv_nsec > info.st_ctim.tv_nsec));
        // A rewrite from now on, however quick, shows in the change time.
        const int out = ::open(encoded(path).constData(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(out, 0);
        ASSERT_EQ(::pwrite(out, "REWRITE!", 8, 0), 8);
        const timespec times[2] = {info.st_atim, info.st_mtim};
        ASSERT_EQ(::futimens(out, times), 0);
        ::close(out);
        const struct stat after = statOf(path);
        EXPECT_FALSE(after.st_ctim.tv_sec == info.st_ctim.tv_sec
                     && after.st_ctim.tv_nsec == info.st_ctim.tv_nsec);
    }
}

// A file item rewritten in place while it is archived, its times put back at once (as `cp -p` or
// `rsync --inplace -t` do): its new bytes are never lost. Read before the rewrite, it
// stays where it is and the console says it changed; read after, the archive holds the new bytes
// and the restore brings them back.
TEST_F(ArchivedRemovalTest, AFileRewrittenWhileItIsArchivedKeepsItsNewBytes)
{
    QByteArray large(32 << 20, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(large.data()),
                                  large.size() / sizeof(quint32));
    const QByteArray rewritten = "REWRITE!" + large.mid(8);
    const QString item = original("Library/rewritten.bin");
    QuarantineCatalog catalog;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        writeFile(item, large);
        const struct stat before = statOf(item);
        std::atomic<bool> done {false};
        // Whether the new bytes went into a file that was still in place when they were written.
        std::atomic<bool> rewrote {false};
        // As the archive appears, or once part of the file is in it.
        const qint64 written = round % 2 == 0 ? 0 : 4 << 20;
        const auto archiveHolds = [&] {
            const QFileInfoList partial
                = QDir(m_folder).entryInfoList({"*.dat.partial"}, QDir::Files | QDir::Hidden);
            return !partial.isEmpty() && partial.first().size() >= written;
        };
        std::thread rewriter([&] {
            while (!done && !archiveHolds())
                std::this_thread::yield();
            const int fd = ::open(encoded(item).constData(), O_WRONLY | O_CLOEXEC);
            if (done || fd < 0)
                return;
            const timespec times[2] = {before.st_atim, before.st_mtim};
            struct stat after
            {
            };
            rewrote = ::pwrite(fd, "REWRITE!", 8, 0) == 8 && ::futimens(fd, times) == 0
                && ::fstat(fd, &after) == 0 && after.st_nlink > 0;
            ::close(fd);
        });
        bool added = false;
        console([&] { added = catalog.addItemToQuarantine(item, "F", "T", "none", false); });
        done = true;
        rewriter.join();
        if (!rewrote) // the rewrite came only as the file was removed: nothing to tell
            continue;
        if (!added) {
            EXPECT_EQ(m_errors.size(), 1);
            EXPECT_TRUE(m_errors.join('\n').contains("it changed while it was archived"))
                << m_errors.join('\n').toStdString();
            EXPECT_TRUE(readFile(item) == rewritten);
            ASSERT_TRUE(QFile::remove(item));
            continue;
        }
        bool restored = false;
        console([&] {
            restored = catalog.restoreItemFromQuarantine(catalog.lastQuarantinedItem()->uuid());
        });
        ASSERT_TRUE(restored) << m_status.join('\n').toStdString();
        EXPECT_TRUE(readFile(item) == rewritten);
        ASSERT_TRUE(QFile::remove(item));
    }
}
