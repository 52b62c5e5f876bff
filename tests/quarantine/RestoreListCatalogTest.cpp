/*
 * Tests a catalog kept as a RestoreList XML file in the quarantine folder, whose entries each name
 * an archive called after the entry's id plus ".xml". Each test writes the list with the fixture's
 * helpers and then builds a catalog on it. A second, fresh catalog then re-reads the file, so the
 * checks cover what was saved to disk and not only what one object holds. Restoring unpacks an
 * entry's archive to its path, then drops both the archive and the entry. A failed restore must
 * leave both in place.
 */
#include "QuarantineTestSupport.h"
#include "quarantine/QuarantineRestoreCatalog.h"

namespace {

// Two ids that differ only in their first block, so a lookup has to match the whole id and not a
// shared tail.
const QString firstId = QStringLiteral("AAAAAAAA-1111-2222-3333-444444444444");
const QString secondId = QStringLiteral("BBBBBBBB-1111-2222-3333-444444444444");

// The second name is in CDATA and holds an ampersand, so the loader must return CDATA as plain
// text; the two items carry different actions.
QByteArray twoEntries(const QString &firstPath, const QString &secondPath)
{
    // A single arg() call with four strings fills %1 to %4 in one pass, so a path that itself
    // contains "%2" is not filled a second time.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<RestoreList>\n  <QuarantinedItems>\n"
                          "    <QuarantinedItem Id=\"%1\">\n"
                          "      <Info><Name>First</Name><Path>%2</Path></Info>\n"
                          "      <Action>none</Action>\n    </QuarantinedItem>\n"
                          "    <QuarantinedItem Id=\"%3\">\n"
                          "      <Info><Name><![CDATA[Second & Co]]></Name><Path>%4</Path></Info>\n"
                          "      <Action>remove</Action>\n    </QuarantinedItem>\n"
                          "  </QuarantinedItems>\n</RestoreList>\n")
        .arg(firstId, firstPath, secondId, secondPath)
        .toUtf8();
}

} // namespace

class RestoreListCatalogTest : public QuarantineFixture
{
protected:
    QString listPath() const { return inQuarantine(QStringLiteral("RestoreList.xml")); }
};

TEST_F(RestoreListCatalogTest, LoadsEntriesInFileOrder)
{
    writeFile(listPath(), twoEntries("/Users/alice/a.app", "/Users/alice/b.plist"));
    QuarantineRestoreCatalog catalog;
    const QList<QuarantineRestoreItemPtr> items = catalog.quarantineRestoreItems();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->uuid(), firstId);
    EXPECT_EQ(items[0]->threatFamily(), "First");
    EXPECT_EQ(items[0]->filePath(), "/Users/alice/a.app");
    EXPECT_EQ(items[0]->action(), "none");
    EXPECT_EQ(items[1]->threatFamily(), "Second & Co");
    EXPECT_EQ(items[1]->action(), "remove");
    // The archive path is built from the quarantine folder and the uuid, not from the entry's
    // original path.
    EXPECT_EQ(items[1]->quarantineRestoreFilePath(), inQuarantine(secondId + ".xml"));

    EXPECT_EQ(catalog.findQuarantineRestoreItemIndex(secondId), 1);
    EXPECT_EQ(catalog.findQuarantineRestoreItemIndex("unknown"), -1);
    // A second catalog reads the same file and finds the same two entries, so nothing depends on
    // the first instance.
    EXPECT_EQ(QuarantineRestoreCatalog().quarantineRestoreContents().size(), 2);
}

// The DOCTYPE declares an internal entity and an external one that points at a local file. The
// expected "ab" shows the reference is dropped, not replaced, and the path must not pick up the
// file's text.
TEST_F(RestoreListCatalogTest, EntitiesAreNeverExpandedNorFetched)
{
    writeFile(m_base + "/secret.txt", "SECRET");
    writeFile(listPath(),
              QStringLiteral("<?xml version=\"1.0\"?>\n"
                             "<!DOCTYPE RestoreList [<!ENTITY inner \"EXPANDED\">"
                             "<!ENTITY outer SYSTEM \"file://%1/secret.txt\">]>\n"
                             "<RestoreList><QuarantinedItems><QuarantinedItem Id=\"x\">"
                             "<Info><Name>a&inner;b</Name><Path>&outer;</Path></Info>"
                             "</QuarantinedItem></QuarantinedItems></RestoreList>")
                  .arg(m_base)
                  .toUtf8());
    const QList<QuarantineRestoreItemPtr> items
        = QuarantineRestoreCatalog().quarantineRestoreItems();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0]->threatFamily(), "ab");
    EXPECT_FALSE(items[0]->filePath().contains("SECRET"));
}

// A list that is not XML, an empty list and a missing list all load as no entries.
TEST_F(RestoreListCatalogTest, UnreadableListsLoadEmpty)
{
    for (const QByteArray &content : {QByteArray("not xml at all"), QByteArray()}) {
        writeFile(listPath(), content);
        EXPECT_TRUE(QuarantineRestoreCatalog().quarantineRestoreItems().isEmpty());
    }
    QFile::remove(listPath());
    QuarantineRestoreCatalog catalog;
    EXPECT_TRUE(catalog.quarantineRestoreItems().isEmpty());
    EXPECT_EQ(catalog.findQuarantineRestoreItemIndex(firstId), -1);
    // Deleting the list's file with no ids reports success even though there is no file to delete.
    EXPECT_TRUE(catalog.deleteQuarantineRestoreFile({}));
    // Saving an item the list does not hold reports failure.
    EXPECT_FALSE(catalog.save(std::make_shared<QuarantineRestoreItem>("/p", "F", "U", "none")));
}

// A new entry goes in front of the existing ones, and its action is stored as "none" although
// "remove" was asked for.
TEST_F(RestoreListCatalogTest, AddedEntriesGoFirstWithActionNone)
{
    writeFile(listPath(), twoEntries("/a", "/b"));
    QuarantineRestoreCatalog catalog;
    EXPECT_TRUE(catalog.addItemToQuarantineRestore("/c", "Third", "CCCC", "remove"));
    const QList<QuarantineRestoreItemPtr> items
        = QuarantineRestoreCatalog().quarantineRestoreItems();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->uuid(), "CCCC");
    EXPECT_EQ(items[0]->action(), "none");
    EXPECT_EQ(items[1]->uuid(), firstId);

    // Asking to delete one entry only says whether it is listed.
    const QByteArray before = readFile(listPath());
    EXPECT_TRUE(catalog.deleteItemFromQuarantineRestore(firstId));
    EXPECT_FALSE(catalog.deleteItemFromQuarantineRestore("unknown"));
    // One listed id among unknown ones is enough for a true answer here.
    EXPECT_TRUE(catalog.deleteItemsFromQuarantineRestore({"unknown", secondId}));
    EXPECT_EQ(catalog.quarantineRestoreItems().size(), 3);
    EXPECT_EQ(readFile(listPath()), before);

    // Writing the list with no items replaces every entry, so a fresh catalog then finds none.
    EXPECT_TRUE(catalog.createQuarantineRestoreFile({}));
    EXPECT_TRUE(QuarantineRestoreCatalog().quarantineRestoreItems().isEmpty());
}

// The first entry's archive is a zip saved under the ".xml" name; restoring it writes its file
// under the entry's path.
TEST_F(RestoreListCatalogTest, RestoreUnpacksRemovesTheArchiveAndKeepsTheListAsXml)
{
    const QString target = original(QStringLiteral("Restored"));
    writeFile(listPath(), twoEntries(target, original("other")));
    writeFile(inQuarantine(firstId + ".xml"), makeZip({{"payload.txt", "legacy"}}));
    QuarantineRestoreCatalog catalog;

    // An id that is not listed restores nothing and reports failure.
    EXPECT_FALSE(catalog.restoreItemFromQuarantineRestore("unknown"));
    ASSERT_TRUE(catalog.restoreItemFromQuarantineRestore(firstId));
    EXPECT_EQ(readFile(target + "/payload.txt"), "legacy");
    EXPECT_FALSE(QFile::exists(inQuarantine(firstId + ".xml")));
    const QList<QuarantineRestoreItemPtr> left
        = QuarantineRestoreCatalog().quarantineRestoreItems();
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0]->uuid(), secondId);
    EXPECT_EQ(left[0]->action(), "remove");
}

// One archive has a zip header but no valid body. The other holds a "../" entry that would land
// outside the target. Both must fail without changing anything.
TEST_F(RestoreListCatalogTest, FailedRestoreKeepsArchiveAndEntry)
{
    writeFile(listPath(), twoEntries(original("Restored"), original("other")));
    const QList<QByteArray> archives {QByteArray("PK\x03\x04 broken"),
                                      makeZip({{"../escaped.txt", "out"}})};
    for (const QByteArray &archive : archives) {
        writeFile(inQuarantine(firstId + ".xml"), archive);
        QuarantineRestoreCatalog catalog;
        EXPECT_FALSE(catalog.restoreItemFromQuarantineRestore(firstId));
        // The archive's bytes are unchanged, and both entries are still listed, so the restore can
        // be tried again.
        EXPECT_EQ(readFile(inQuarantine(firstId + ".xml")), archive);
        EXPECT_EQ(QuarantineRestoreCatalog().quarantineRestoreItems().size(), 2);
        EXPECT_FALSE(QFile::exists(original("escaped.txt")));
    }
    // No archive at all: nothing to restore.
    EXPECT_FALSE(QuarantineRestoreCatalog().restoreItemFromQuarantineRestore(secondId));
}

// QVariantMap orders its keys, so the expected list is alphabetical. The MD5 hash that was set is
// not among the coded properties, and decoding then encoding gives back the same map.
TEST_F(RestoreListCatalogTest, ItemCodingCarriesTheFiveListedProperties)
{
    QuarantineRestoreItem item("/Users/alice/x", "Family", firstId, "remove");
    item.setFileMD5Hash("abc");
    const QVariantMap dictionary = item.dictionary();
    EXPECT_EQ(dictionary.keys(),
              QStringList({"action", "filePath", "quarantineDateTime", "threatFamily", "uuid"}));
    EXPECT_EQ(QuarantineRestoreItem(dictionary).dictionary(), dictionary);
}

// A link put at the list's name is replaced by the new list, never written through; writing the
// list again leaves whatever the link pointed to as it was.
TEST_F(RestoreListCatalogTest, ALinkAtTheListsNameIsReplacedAndItsTargetUntouched)
{
    // The victim lives in the original-files area, outside the quarantine folder, and the list's
    // name is made a link to it.
    const QString victim = original(QStringLiteral("victim.txt"));
    writeFile(victim, "victim");
    ASSERT_TRUE(QFile::link(victim, listPath()));

    QuarantineRestoreCatalog catalog;
    EXPECT_TRUE(catalog.createQuarantineRestoreFile({}));
    EXPECT_FALSE(QFileInfo(listPath()).isSymLink());
    EXPECT_TRUE(readFile(listPath()).contains("<RestoreList>"));
    EXPECT_EQ(readFile(victim), "victim");

    ASSERT_TRUE(QFile::remove(listPath()));
    ASSERT_TRUE(QFile::link(victim, listPath()));
    catalog.addItemToQuarantineRestore("/c", "Third", "CCCC", "remove");
    EXPECT_EQ(readFile(victim), "victim");
}
