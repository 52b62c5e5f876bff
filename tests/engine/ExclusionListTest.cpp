/*
 * Tests the exclusion list file kept in a temporary folder. It covers loading the XML entries in
 * file order, exact-case lookup, and an empty list when the file is missing or not XML. It also
 * covers partial recovery of cut XML, creating the file only when absent, and additions that go
 * first in the file but last in memory. The rest covers a failed addition with no file, saving and
 * reloading newest-first, enciphering and deciphering back to the same bytes, and the dictionary
 * and archive forms of one ExclusionItem.
 */
#include "engine/ExclusionList.h"

#include "base/RC4Encrypt.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
class ExclusionListTest : public ::testing::Test
{
protected:
    // Each test gets its own temporary folder, removed with the fixture, so no file carries over
    // between tests.
    QString listPath() const { return m_dir.filePath(QStringLiteral("ExclusionList.dat")); }

    void writeList(const QByteArray &content) const
    {
        QFile file(listPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    QByteArray readList() const
    {
        QFile file(listPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_dir;
};

const QByteArray twoEntries = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<ExclusionList><ExclusionItems>"
                              "<filePath>/Users/alice/first</filePath>"
                              "<filePath>/Users/alice/second</filePath>"
                              "</ExclusionItems></ExclusionList>\n";
} // namespace

TEST_F(ExclusionListTest, LoadsEntriesInFileOrder)
{
    writeList(twoEntries);
    ExclusionList list(listPath());
    list.load();
    EXPECT_EQ(list.exclusionContents(), QStringList({"/Users/alice/first", "/Users/alice/second"}));
    EXPECT_EQ(list.findExclusionItemIndex("/Users/alice/second"), 1);
    // Lookup is in exact case; a miss gives -1.
    EXPECT_EQ(list.findExclusionItemIndex("/Users/alice/SECOND"), -1);
    EXPECT_EQ(list.findExclusionItemIndex("/Users/alice/never"), -1);
}

TEST_F(ExclusionListTest, MissingOrUnreadableFileGivesAnEmptyList)
{
    ExclusionList missing(listPath());
    missing.load();
    EXPECT_TRUE(missing.exclusionContents().isEmpty());

    // The length is given, so the bytes after the leading zero byte are written too. That is 17
    // visible bytes plus the terminating zero.
    writeList(QByteArray("\x00\x01 not xml at all", 18));
    EXPECT_FALSE(ExclusionList::parseExclusionsXMLData(listPath()));
    ExclusionList garbage(listPath());
    garbage.load();
    EXPECT_TRUE(garbage.exclusionContents().isEmpty());
}

TEST_F(ExclusionListTest, MalformedListIsRecoveredAsFarAsItGoes)
{
    writeList("<ExclusionList><ExclusionItems><filePath>/kept</filePath><filePath>/cut");
    // The last element is cut off, and parsing still returns a list whose first entry is the
    // complete one.
    const std::optional<QStringList> paths = ExclusionList::parseExclusionsXMLData(listPath());
    ASSERT_TRUE(paths);
    EXPECT_EQ(paths->value(0), "/kept");
}

TEST_F(ExclusionListTest, CreateWritesTheEmptyDocumentOnlyWhenMissing)
{
    ExclusionList list(listPath());
    ASSERT_TRUE(list.createExclusionListFile());
    const QByteArray created = readList();
    EXPECT_TRUE(created.contains("<ExclusionList>")) << created.constData();
    EXPECT_TRUE(created.contains("<ExclusionItems/>")) << created.constData();
    // A created file parses as an empty list, not as no result.
    EXPECT_EQ(ExclusionList::parseExclusionsXMLData(listPath()), QStringList());

    writeList(twoEntries);
    // With a file already there, the call still returns true and leaves its bytes untouched.
    EXPECT_TRUE(list.createExclusionListFile());
    EXPECT_EQ(readList(), twoEntries);
}

TEST_F(ExclusionListTest, AdditionGoesFirstInTheFileAndLastInMemory)
{
    writeList(twoEntries);
    ExclusionList list(listPath());
    list.load();
    // The ampersand and angle brackets must come back unchanged through the XML file.
    ASSERT_TRUE(list.addExcludedFilePath(QStringLiteral("/Users/bob/new & <odd>")));
    EXPECT_EQ(list.exclusionContents().last(), "/Users/bob/new & <odd>");
    // The new path is read back first from the file, ahead of the two it already held.
    EXPECT_EQ(ExclusionList::parseExclusionsXMLData(listPath()),
              QStringList({"/Users/bob/new & <odd>", "/Users/alice/first", "/Users/alice/second"}));
}

TEST_F(ExclusionListTest, AdditionWithoutFileFailsButKeepsTheEntry)
{
    ExclusionList list(listPath());
    list.load();
    // With no file, the addition fails and does not create one, but the entry stays in memory.
    EXPECT_FALSE(list.addItemToExclusionList(QStringLiteral("/Users/alice/x")));
    EXPECT_EQ(list.exclusionContents(), QStringList({"/Users/alice/x"}));
    EXPECT_FALSE(QFile::exists(listPath()));
}

TEST_F(ExclusionListTest, SavingTheWholeListKeepsAFileThatLoads)
{
    ExclusionList list(listPath());
    list.load();
    // The return values are not checked here, since no file exists yet; save then writes the whole
    // list.
    list.addExcludedFilePath(QStringLiteral("/a"));
    list.addExcludedFilePath(QStringLiteral("/b"));
    ASSERT_TRUE(list.save());
    ExclusionList reloaded(listPath());
    reloaded.load();
    // The file keeps the newest first.
    EXPECT_EQ(reloaded.exclusionContents(), QStringList({"/b", "/a"}));
}

TEST_F(ExclusionListTest, EncipheredFileDeciphersToTheSameBytes)
{
    writeList(twoEntries);
    // Enciphering must change the bytes, and deciphering must give back exactly the original.
    ASSERT_TRUE(ExclusionList::encryptExclusionsFile(listPath()));
    EXPECT_NE(readList(), twoEntries);
    ASSERT_TRUE(ExclusionList::decryptExclusionsFile(listPath()));
    EXPECT_EQ(readList(), twoEntries);

    // Deciphering a plain file fails and leaves it as it was.
    EXPECT_FALSE(ExclusionList::decryptExclusionsFile(listPath()));
    EXPECT_EQ(readList(), twoEntries);
    // Enciphering a file that does not exist fails.
    EXPECT_FALSE(ExclusionList::encryptExclusionsFile(m_dir.filePath("missing")));
}

TEST(ExclusionItem, DictionaryAndCodedFormsCarryThePath)
{
    const ExclusionItem item(QStringLiteral("/Users/alice/keep"));
    // The dictionary form has the single key "filePath"; a default item gives an empty map.
    EXPECT_EQ(item.dictionary(), QVariantMap({{"filePath", "/Users/alice/keep"}}));
    EXPECT_TRUE(ExclusionItem().dictionary().isEmpty());
    EXPECT_EQ(ExclusionItem::fromDictionary(item.dictionary()).filePath(), item.filePath());

    const auto decoded = KeyedUnarchiver::unarchivedObjectOfClass<ExclusionItem>(
        KeyedArchiver::archivedData(std::make_shared<ExclusionItem>(item)),
        {ExclusionItem::staticClassName()});
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->filePath(), "/Users/alice/keep");
}
