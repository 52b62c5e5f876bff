/*
 * Tests Unarchiver against archives built in memory with libarchive's writer: ZIP, XAR, gzipped
 * tar, and a CRX header followed by a ZIP. Hostile entries check that nothing is written outside
 * the destination. These include names climbing out, absolute names, link entries and a link
 * already on disk. Each test works in a "box" folder under FakeMac's scratch space, whose
 * "outside" subfolder must stay empty, and FakeMac product settings set the entry and byte caps.
 * Results are checked by reading files back and listing the tree.
 */
#include "base/Unarchiver.h"

#include "FakeMac.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

namespace {
// One entry to write: data is used only for File, and linkTarget only for Link.
struct Entry
{
    enum Type { File, Folder, Link };
    Entry(QByteArray name, QByteArray data = {}, Type type = File, QByteArray linkTarget = {})
        : name(std::move(name))
        , data(std::move(data))
        , type(type)
        , linkTarget(std::move(linkTarget))
    {
    }
    QByteArray name;
    QByteArray data;
    Type type;
    QByteArray linkTarget;
};

// Builds an archive in memory with the archive library's writer, hostile names included.
QByteArray makeArchive(int (*setFormat)(archive *), const QList<Entry> &entries, bool gzip = false)
{
    // Receives every byte the writer produces through the write callback below.
    QByteArray output;
    archive *writer = archive_write_new();
    setFormat(writer);
    if (gzip)
        archive_write_add_filter_gzip(writer);
    // One byte stops the writer from padding the last block, so the output holds only the archive
    // and its size is the real compressed size.
    archive_write_set_bytes_in_last_block(writer, 1);
    archive_write_open(
        writer, &output, nullptr,
        [](archive *, void *client, const void *buffer, size_t length) -> la_ssize_t {
            static_cast<QByteArray *>(client)->append(static_cast<const char *>(buffer),
                                                      qsizetype(length));
            return la_ssize_t(length);
        },
        nullptr);
    for (const Entry &e : entries) {
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.constData());
        // Files and links get 0644; folders replace it with 0755 below.
        archive_entry_set_perm(entry, 0644);
        if (e.type == Entry::Folder) {
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
        } else if (e.type == Entry::Link) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.linkTarget.constData());
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            // The size goes into the header, so the writer knows how many data bytes follow.
            archive_entry_set_size(entry, e.data.size());
        }
        // A failed header is recorded as a test failure, not an abort, so the remaining entries
        // are still written.
        EXPECT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << archive_error_string(writer);
        // Folders, links and empty files write no data.
        if (e.type == Entry::File && !e.data.isEmpty())
            archive_write_data(writer, e.data.constData(), size_t(e.data.size()));
        archive_entry_free(entry);
    }
    // Closing flushes the remaining bytes into output before the writer is freed.
    archive_write_close(writer);
    archive_write_free(writer);
    return output;
}

QByteArray zip(const QList<Entry> &entries)
{
    return makeArchive(archive_write_set_format_zip, entries);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A marker instead of an empty array, so a missing file never equals an expected empty
    // content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Every path below a folder, relative to it, links not followed.
QStringList tree(const QString &folder)
{
    QStringList paths;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(it.next().mid(folder.size() + 1));
    paths.sort();
    return paths;
}

class UnarchiverTest : public ::testing::Test
{
protected:
    // The destination lies inside "box", and "box" alone may change.
    QString box() const { return mac.scratch() + "/box"; }
    QString destination() const { return box() + "/out"; }
    // Anything in box other than out, what lies below out, and the empty outside folder counts as
    // written outside.
    void expectNothingOutsideDestination()
    {
        for (const QString &path : tree(box()))
            EXPECT_TRUE(path == "out" || path.startsWith("out/") || path == "outside")
                << "written outside: " << path.toStdString();
        EXPECT_EQ(tree(box() + "/outside"), QStringList());
    }
    // outside exists beforehand, so climbing names and links have a real place they could reach.
    void SetUp() override { QDir().mkpath(box() + "/outside"); }

    FakeMac mac;
};
} // namespace

// deep/er has no folder entry of its own, yet its file must still be written with the folders
// created on the way.
TEST_F(UnarchiverTest, UnpacksZipFolderEntriesAsTheyAreFilled)
{
    const QByteArray archive = zip({
        {"d/", {}, Entry::Folder},
        {"d/f", "inside"},
        {"e/", {}, Entry::Folder},
        {"top.txt", "top"},
        {"deep/er/file.json", "{}"},
    });
    ASSERT_TRUE(Unarchiver::unpackArchive(archive, destination()));
    EXPECT_TRUE(QFileInfo(destination() + "/d").isDir());
    EXPECT_EQ(readFile(destination() + "/d/f"), "inside");
    EXPECT_TRUE(QFileInfo(destination() + "/e").isFile()) << "an empty folder entry stays a file";
    EXPECT_EQ(QFileInfo(destination() + "/e").size(), 0);
    EXPECT_EQ(readFile(destination() + "/top.txt"), "top");
    EXPECT_EQ(readFile(destination() + "/deep/er/file.json"), "{}");
}

// The format is found from the bytes alone: CRX, gzipped tar and ZIP all go through the same
// unpackArchive call, while unxar takes a file path, so the XAR is written to disk first.
TEST_F(UnarchiverTest, RecognisesXarCrxAndGzippedTarFromTheBytes)
{
    const QList<Entry> entries = {{"Ext.safariextension/Info.plist", "<plist/>"},
                                  {"Ext.safariextension/global.html", "<html/>"}};
    const QByteArray xar = makeArchive(archive_write_set_format_xar, entries);
    // An empty result would mean the writer could not produce this format at all.
    ASSERT_FALSE(xar.isEmpty());
    const QString xarPath = mac.scratch() + "/ext.safariextz";
    QFile file(xarPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(xar);
    file.close();
    ASSERT_TRUE(Unarchiver::unxar(xarPath, destination() + "/xar"));
    EXPECT_EQ(readFile(destination() + "/xar/Ext.safariextension/Info.plist"), "<plist/>");

    // A version-2 CRX package: its header, then the ZIP.
    QByteArray crx("Cr24\x02\0\0\0\x04\0\0\0\x04\0\0\0KEY!SIG!", 24);
    crx += zip({{"manifest.json", "{\"name\": \"x\"}"}});
    ASSERT_TRUE(Unarchiver::unpackArchive(crx, destination() + "/crx"));
    EXPECT_EQ(readFile(destination() + "/crx/manifest.json"), "{\"name\": \"x\"}");

    // pax_restricted with gzip set gives a gzipped tar.
    const QByteArray tgz = makeArchive(archive_write_set_format_pax_restricted, entries, true);
    ASSERT_TRUE(Unarchiver::unpackArchive(tgz, destination() + "/tgz"));
    EXPECT_EQ(readFile(destination() + "/tgz/Ext.safariextension/global.html"), "<html/>");
}

// The two climbing names are skipped and make the call return false. "ok/../fine" resolves inside
// the destination and is kept.
TEST_F(UnarchiverTest, EntriesClimbingOutAreSkippedAndReported)
{
    const QByteArray archive = zip({
        {"../outside/evil", "x"},
        {"ok/../../outside/evil2", "x"},
        {"ok/../fine", "kept"},
        {"/abs/file", "absolute"},
        {"good", "good"},
    });
    EXPECT_FALSE(Unarchiver::unpackArchive(archive, destination()));
    expectNothingOutsideDestination();
    EXPECT_EQ(readFile(destination() + "/good"), "good");
    EXPECT_EQ(readFile(destination() + "/fine"), "kept");
    EXPECT_EQ(readFile(destination() + "/abs/file"), "absolute") << "a leading / stays below";
}

// Link entries must not become links: "link" ends up a real folder, and the later file "filelink"
// replaces the link entry's name. The link "pre", planted beforehand, must not be followed, and
// the call still succeeds.
TEST_F(UnarchiverTest, LinksAreNeverCreatedNorFollowed)
{
    const QString outside = box() + "/outside";
    const QByteArray archive = zip({
        {"link", {}, Entry::Link, outside.toUtf8()},
        {"link/evil", "through the link"},
        {"filelink", {}, Entry::Link, (outside + "/target").toUtf8()},
        {"filelink", "replaces the link's file"},
        {"pre/evil", "through a link already there"},
    });
    // The destination is made first so the link can be planted in it before unpacking.
    QDir().mkpath(destination());
    ASSERT_EQ(::symlink(outside.toLocal8Bit().constData(),
                        (destination() + "/pre").toLocal8Bit().constData()),
              0);

    EXPECT_TRUE(Unarchiver::unpackArchive(archive, destination()));
    // This check is what covers "pre/evil": nothing may land in outside through the planted link.
    expectNothingOutsideDestination();
    EXPECT_TRUE(QFileInfo(destination() + "/link").isDir());
    EXPECT_FALSE(QFileInfo(destination() + "/link").isSymLink());
    EXPECT_EQ(readFile(destination() + "/link/evil"), "through the link");
    EXPECT_FALSE(QFileInfo(destination() + "/filelink").isSymLink());
    EXPECT_EQ(readFile(destination() + "/filelink"), "replaces the link's file");
}

TEST_F(UnarchiverTest, BombsStopAtTheCaps)
{
    QList<Entry> many;
    for (int i = 0; i < 20; ++i)
        many.append({"f" + QByteArray::number(i), "x"});
    // With a cap of 10 entries, 20 files make the call fail, and at most 10 entries remain on
    // disk.
    mac.setProductSetting("Archive/MaxEntries", 10);
    EXPECT_FALSE(Unarchiver::unpackArchive(zip(many), destination() + "/count"));
    EXPECT_LE(tree(destination() + "/count").size(), 10);

    // Highly compressible data: the cap counts what is unpacked, not what is stored.
    mac.setProductSetting("Archive/MaxEntries", 10);
    mac.setProductSetting("Archive/MaxTotalBytes", 100000);
    // Two 60000-byte zero files compress below 2000 bytes, but unpacked they total 120000, above
    // the 100000 cap. Once a is written in full, only 40000 bytes are left for b.
    const QByteArray bomb = zip({{"a", QByteArray(60000, '\0')}, {"b", QByteArray(60000, '\0')}});
    EXPECT_LT(bomb.size(), 2000);
    EXPECT_FALSE(Unarchiver::unpackArchive(bomb, destination() + "/size"));
    EXPECT_LE(QFileInfo(destination() + "/size/b").size(), 100000 - 60000);
    expectNothingOutsideDestination();
}

TEST_F(UnarchiverTest, BrokenInputFailsClearly)
{
    const QByteArray archive = zip({{"a.txt", QByteArray(5000, 'a')}, {"b.txt", "b"}});
    // Half an archive is truncated input and must fail.
    EXPECT_FALSE(
        Unarchiver::unpackArchive(archive.left(archive.size() / 2), destination() + "/cut"));
    EXPECT_FALSE(Unarchiver::unpackArchive("just some text, no archive", destination() + "/text"));
    EXPECT_TRUE(QFileInfo(destination() + "/text").isDir()) << "the folder is made first";

    EXPECT_FALSE(Unarchiver::unzip(mac.scratch() + "/missing.zip", destination() + "/missing"));
    // A missing source leaves no destination behind, unlike the text input above, where the folder
    // is made first.
    EXPECT_FALSE(QFileInfo::exists(destination() + "/missing"));
    EXPECT_FALSE(Unarchiver::unzip(mac.scratch(), destination() + "/folder"))
        << "a folder is not an archive file";
    expectNothingOutsideDestination();
}
