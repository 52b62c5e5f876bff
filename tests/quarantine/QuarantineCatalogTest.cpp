/*
 * Exercises the quarantine catalog end to end. Items are archived into enciphered archives bound
 * to their entries and removed; they are then restored, deleted, repaired, recovered or migrated,
 * and each test checks the catalog's answer, what is left on disk and the lines captured from the
 * console. The fixture's helpers supply the scratch tree: original for items, inQuarantine for the
 * quarantine folder and recovered for Recovered Files. console captures status and error lines
 * into m_status and m_errors, and snapshot compares whole trees. Catalog hooks (before removing
 * the original, after measuring, after unpacking) let a test change the file system at a fixed
 * point in a run, and each test that sets one clears it again. Size, entry and name limits and the
 * lock wait are process-wide and are set back after being lowered; cases that need root to change
 * owners or flags are skipped when the effective uid is not 0.
 */
#include "ImmutableFlag.h"
#include "QuarantineTestSupport.h"
#include "SmallTmpfs.h"
#include "base/AES256Cipher.h"
#include "base/ExtendedFileAttributes.h"
#include "base/RC4Encrypt.h"
#include "base/Utility.h"
#include "platform/FileDescriptor.h"
#include "platform/MachineRoot.h"
#include "platform/SafeFileMove.h"
#include "quarantine/QuarantineItemSize.h"
#include "quarantine/QuarantineSealedFile.h"
#include "quarantine/QuarantineZipArchive.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QUuid>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Enciphers whole with AES-256 under the main key, a form the catalog still deciphers; the tests
// use it to wrap crafted ZIPs so that those ZIPs get past deciphering and can be refused only when
// they are unpacked.
QByteArray encipher(const QByteArray &data)
{
    return *AES256Cipher::AES256EncryptWithKey(data, RC4Encrypt::mainKey());
}

} // namespace

using QuarantineCatalogTest = QuarantineFixture;

// A single file's round trip. Once it is quarantined the path is gone, and a freshly loaded
// catalog still holds the entry, so every field checked below must come from the saved catalog and
// not from the object that added it.
TEST_F(QuarantineCatalogTest, FileRoundTripKeepsContentModeAndExtendedAttributes)
{
    const QString path = original(QStringLiteral("Downloads/installer.pkg"));
    // The explicit length of 21 keeps the embedded NUL and the bytes after it; built from the
    // literal alone, the data would stop at the NUL and only its first part would be compared
    // after the restore.
    writeFile(path, QByteArray("adware payload\0binary", 21));
    // A mode of 0640 is checked again after the restore, so it must have been stored with the item
    // rather than made fresh when the file is written back.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    // An attribute in the user namespace, which the file's owner may set, stands for the extended
    // attributes the archive has to carry across.
    ASSERT_TRUE(
        ExtendedFileAttributes::setValue(QByteArray("origin"), QStringLiteral("user.where"), path));

    QuarantineCatalog catalog;
    // The action passed in is "remove", yet the reloaded entry below reads "none": the stored
    // action does not follow this argument.
    ASSERT_TRUE(catalog.addItemToQuarantine(
        path, QStringLiteral("Genieo"), QStringLiteral("Adware"), QStringLiteral("remove"), false));
    EXPECT_FALSE(QFile::exists(path));

    // The entry survives a fresh load with everything needed to put the file back.
    QuarantineCatalog reloaded;
    ASSERT_EQ(reloaded.quarantineItems().size(), 1);
    const QuarantineItemPtr item = reloaded.lastQuarantinedItem();
    // The UUID must be upper-case hex in 8-4-4-4-12 groups; FolderTestsAndLookUps shows that a
    // lower-case form finds nothing, so the case is part of the key.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"))
                    .match(item->uuid())
                    .hasMatch());
    EXPECT_EQ(item->filePath(), path);
    EXPECT_EQ(item->threatFamily(), QStringLiteral("Genieo"));
    EXPECT_EQ(item->threatType(), QStringLiteral("Adware"));
    EXPECT_EQ(item->action(), QStringLiteral("none"));
    EXPECT_FALSE(item->folder());
    // 32 characters is the length of an MD5 digest written in hex.
    EXPECT_EQ(item->fileMD5Hash().size(), 32);
    // The mode is kept among the file attributes under a permissions key and reads back as an int
    // equal to the original 0640.
    EXPECT_EQ(item->fileAttributes().value(QStringLiteral("NSFilePosixPermissions")).toInt(), 0640);
    EXPECT_EQ(item->extendedFileAttributes().value(QStringLiteral("user.where")).toByteArray(),
              "origin");

    // The archive is enciphered, never a readable ZIP.
    const QByteArray archive = readFile(item->quarantineFilePath());
    // Archives sit directly in the quarantine folder and are named by the entry's UUID plus
    // ".dat"; the repair and recovery tests find archives without entries by this same naming.
    EXPECT_EQ(item->quarantineFilePath(), inQuarantine(item->uuid() + ".dat"));
    // entryNames giving nothing means the stored bytes do not parse as a ZIP, and the payload text
    // does not appear in them, so neither the container nor its content can be read as stored.
    EXPECT_FALSE(QuarantineZipArchive::entryNames(archive));
    EXPECT_FALSE(archive.contains("adware payload"));

    bool restored = false;
    // The restore goes through the reloaded catalog, not the one that added the item, which shows
    // that nothing the restore needs lives only in memory.
    console([&] { restored = reloaded.restoreItemFromQuarantine(item->uuid()); });
    ASSERT_TRUE(restored);
    EXPECT_EQ(readFile(path), QByteArray("adware payload\0binary", 21));
    EXPECT_EQ(modeOf(path) & 07777, 0640u);
    EXPECT_EQ(ExtendedFileAttributes::getDataValueForName(QStringLiteral("user.where"), path),
              "origin");
    // A successful restore consumes the archive, and the fresh load below shows that the saved
    // catalog no longer lists the entry either.
    EXPECT_FALSE(QFile::exists(item->quarantineFilePath()));
    // Status lines begin with a space and the tests match them whole, so the exact wording and
    // spacing are part of what is checked.
    EXPECT_TRUE(m_status.contains(" Restoring: " + item->uuid()));
    EXPECT_TRUE(m_status.contains(" Restored to: " + path));
    EXPECT_TRUE(QuarantineCatalog().quarantineItems().isEmpty());
}

// A folder's round trip: a nested file, a file at the top, an empty folder and a relative symbolic
// link all return, compared against a snapshot taken before the quarantine.
TEST_F(QuarantineCatalogTest, FolderRoundTripKeepsTreeEmptyFoldersAndLinks)
{
    const QString folder = original(QStringLiteral("Library/Helper"));
    writeFile(folder + "/bin/agent", "#!/bin/sh\n");
    writeFile(folder + "/top.plist", "<plist/>");
    ASSERT_TRUE(QDir().mkpath(folder + "/empty"));
    // The link's target is relative (bin/agent), so it has to be stored as text and not resolved,
    // or the restored link would point somewhere else.
    ASSERT_TRUE(QFile::link(QStringLiteral("bin/agent"), folder + "/agent-link"));
    ASSERT_EQ(::chmod(QFile::encodeName(folder + "/bin/agent").constData(), 0755), 0);
    const auto before = snapshot(folder);

    QuarantineCatalog catalog;
    // A non-empty folder is a folder item whatever the flag says.
    ASSERT_TRUE(catalog.addItemToQuarantine(folder, "Family", "Type", "none", false));
    EXPECT_TRUE(catalog.lastQuarantinedItem()->folder());
    EXPECT_FALSE(QFileInfo::exists(folder));

    // Files already back at the path are overwritten, not merged into.
    writeFile(folder + "/top.plist", "newer");
    // The top.plist written just above has to be replaced rather than kept beside the restored
    // one, or the snapshot comparison that follows would fail.
    ASSERT_TRUE(catalog.restoreItemFromQuarantine(catalog.lastQuarantinedItem()->uuid()));
    EXPECT_EQ(snapshot(folder), before);
    EXPECT_TRUE(QFileInfo(folder + "/agent-link").isSymLink());
    EXPECT_EQ(modeOf(folder + "/bin/agent") & 07777, 0755u);
}

// Nothing worth archiving means no entry and no catalog file. This covers an empty folder, a path
// that does not exist, and a folder that holds only a symbolic link.
TEST_F(QuarantineCatalogTest, EmptyFoldersAndMissingPathsAreNotAdded)
{
    const QString empty = original(QStringLiteral("Empty"));
    ASSERT_TRUE(QDir().mkpath(empty));
    const QString withLinkOnly = original(QStringLiteral("LinksOnly"));
    ASSERT_TRUE(QDir().mkpath(withLinkOnly));
    ASSERT_TRUE(QFile::link(QStringLiteral("/etc/hostname"), withLinkOnly + "/link"));

    QuarantineCatalog catalog;
    // The empty folder is gone after the refusal, while the links-only folder below keeps its
    // link: an empty folder is removed, but what a folder holds is not discarded.
    EXPECT_FALSE(catalog.addItemToQuarantine(empty, "F", "T", "none", true));
    EXPECT_FALSE(QFileInfo::exists(empty));
    EXPECT_FALSE(catalog.addItemToQuarantine(original("nothing-here"), "F", "T", "none", false));
    // A folder that holds only links counts as empty, but what it holds is not thrown away.
    EXPECT_FALSE(catalog.addItemToQuarantine(withLinkOnly, "F", "T", "none", true));
    EXPECT_TRUE(QFileInfo(withLinkOnly + "/link").isSymLink());
    EXPECT_TRUE(catalog.quarantineItems().isEmpty());
    // Every add failed, so no catalog.dat was written: a run that quarantines nothing leaves no
    // catalog file behind.
    EXPECT_FALSE(QFile::exists(inQuarantine("catalog.dat")));
}

// A delete removes the archive file and its entry and names the path it deleted; an unknown UUID
// is answered with false.
TEST_F(QuarantineCatalogTest, DeleteRemovesArchiveAndEntry)
{
    writeFile(original("a"), "a");
    writeFile(original("b"), "b");
    QuarantineCatalog catalog;
    ASSERT_TRUE(catalog.addItemToQuarantine(original("a"), "F", "T", "none", false));
    const QuarantineItemPtr first = catalog.lastQuarantinedItem();
    ASSERT_TRUE(catalog.addItemToQuarantine(original("b"), "F", "T", "none", false));
    const QuarantineItemPtr second = catalog.lastQuarantinedItem();

    bool deleted = false;
    console([&] { deleted = catalog.deleteItemFromQuarantine(first->uuid()); });
    EXPECT_TRUE(deleted);
    EXPECT_FALSE(QFile::exists(first->quarantineFilePath()));
    // Two spaces on each side of "Deleted:" are part of the expected status line.
    EXPECT_TRUE(m_status.contains("  Deleted:  " + first->quarantineFilePath()));

    EXPECT_FALSE(catalog.deleteItemFromQuarantine(QStringLiteral("no-such-uuid")));

    // An entry whose archive is gone: restore says no and keeps it, delete says no and drops it.
    ASSERT_TRUE(QFile::remove(second->quarantineFilePath()));
    // With the archive removed by hand, both restore and delete answer false, but they differ in
    // what they do to the entry; the fresh load at the end shows that the delete's drop was saved.
    bool restored = true;
    console([&] { restored = catalog.restoreItemFromQuarantine(second->uuid()); });
    EXPECT_FALSE(restored);
    // The failed restore prints a single empty status line and nothing more.
    EXPECT_EQ(m_status, QStringList {""});
    EXPECT_EQ(catalog.quarantineItems().size(), 1);
    EXPECT_FALSE(catalog.deleteItemFromQuarantine(second->uuid()));
    EXPECT_TRUE(QuarantineCatalog().quarantineItems().isEmpty());
}

// A damaged, foreign or hostile archive never costs its bytes: restore fails clearly, the file
// is kept in "Recovered Files" and nothing is written outside the destination.
TEST_F(QuarantineCatalogTest, BadArchivesFailClearlyAndAreKept)
{
    // Each case turns a valid archive into a bad one and gives the console text the restore must
    // print for it.
    struct Case
    {
        const char *name;
        std::function<QByteArray(const QByteArray &archive)> damage;
        const char *console;
    };
    // Refusals come at one of two stages, bytes that do not decipher and deciphered bytes that do
    // not unpack as a sound ZIP, and each stage has its own message.
    const char *undecipherable = " A quarantined file cannot be decrypted, and cannot be recovered";
    const char *unpackable = " A quarantined file cannot be unzipped, and cannot be recovered";
    const QList<Case> cases {
        {"flipped byte",
         [](QByteArray archive) {
             // Flipping one bit in the middle byte leaves the size unchanged, so the refusal
             // cannot rest on the length alone.
             archive[archive.size() / 2] = char(archive.at(archive.size() / 2) ^ 0x01);
             return archive;
         },
         undecipherable},
        {"truncated", [](const QByteArray &archive) { return archive.left(archive.size() - 7); },
         undecipherable},
        {"plain zip",
         [this](const QByteArray &) {
             // A readable ZIP that was never enciphered is refused at the deciphering stage, so a
             // plain archive dropped into the folder is never unpacked.
             return makeZip({{"installer.pkg", "plain"}});
         },
         undecipherable},
        {"zip slip",
         [this](const QByteArray &) {
             // Correctly enciphered, so only the unpacking checks can stop the entry whose name
             // climbs out of the destination with "..".
             return encipher(makeZip({{"ok.txt", "fine"}, {"../../escaped.txt", "out"}}));
         },
         unpackable},
        {"absolute name",
         [this](const QByteArray &) {
             // An absolute entry name is also refused at unpacking, and nothing may appear at that
             // absolute path.
             return encipher(makeZip({{"/tmp/absolute.txt", "out"}}));
         },
         unpackable},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = original(QStringLiteral("Downloads/installer.pkg"));
        writeFile(path, "payload");
        QuarantineCatalog catalog;
        ASSERT_TRUE(catalog.addItemToQuarantine(path, "F", "T", "none", false));
        const QuarantineItemPtr item = catalog.lastQuarantinedItem();
        // The damaged bytes are written back over the archive in place, so the catalog entry still
        // names a file and the restore reaches the damage.
        const QByteArray damaged = c.damage(readFile(item->quarantineFilePath()));
        writeFile(item->quarantineFilePath(), damaged);
        bool restored = true;
        console([&] { restored = catalog.restoreItemFromQuarantine(item->uuid()); });
        EXPECT_FALSE(restored);
        EXPECT_TRUE(m_status.contains(
            QStringLiteral(" %1:  %2").arg(c.console, item->quarantineFilePath())))
            << m_status.join('\n').toStdString();
        // Each path checked here is one that an escaping or partial unpack would have written,
        // relative to the destination, the original tree or the test base.
        EXPECT_FALSE(QFile::exists(path));
        EXPECT_FALSE(QFile::exists(m_base + "/escaped.txt"));
        EXPECT_FALSE(QFile::exists(original("escaped.txt")));
        EXPECT_FALSE(QFile::exists(original("Downloads/ok.txt")));
        EXPECT_FALSE(QFile::exists(original("Downloads/link")));
        // Kept out of the catalog's way: byte for byte, or deciphered when it still deciphers.
        EXPECT_FALSE(QFile::exists(item->quarantineFilePath()));
        // The damaged archive leaves the quarantine under its own name and goes into Recovered
        // Files; for the ZIP cases it may be kept already deciphered, which the check that follows
        // accepts.
        const QByteArray kept = readFile(recovered(item->uuid() + ".dat"));
        EXPECT_TRUE(kept == damaged
                    || kept == *AES256Cipher::AES256DecryptWithKey(damaged, RC4Encrypt::mainKey()));
        // The saved catalog no longer lists the entry: a bad archive is taken out of the catalog
        // rather than left there to fail again.
        EXPECT_TRUE(QuarantineCatalog().quarantineItems().isEmpty());
        // Recovered Files is emptied between cases so that each case's kept file is the only one
        // present.
        QDir(recovered()).removeRecursively();
    }
}

// A catalog that cannot be trusted is moved to Recovered Files byte for byte and the load starts
// empty, while the archives it described stay in place.
TEST_F(QuarantineCatalogTest, UnreadableCatalogsAreSetAsideNotReplaced)
{
    writeFile(original("a"), "a");
    QuarantineCatalog first;
    ASSERT_TRUE(first.addItemToQuarantine(original("a"), "F", "T", "none", false));
    const QString archive = first.lastQuarantinedItem()->quarantineFilePath();
    // The whole, valid catalog is saved so the owner and mode cases can write it back unchanged
    // and be refused for ownership or mode alone.
    const QByteArray whole = readFile(inQuarantine("catalog.dat"));

    struct Case
    {
        const char *name;
        std::function<void(const QString &)> spoil;
        // Marks the cases whose refusal depends on owner and mode checks; those cases run only
        // when the test runs as root.
        bool rootOnly;
    };
    const QList<Case> cases {
        {"truncated", [&](const QString &path) { writeFile(path, whole.left(whole.size() / 2)); },
         false},
        {"not a catalog", [&](const QString &path) { writeFile(path, "garbage"); }, false},
        {"writable by others",
         [&](const QString &path) {
             writeFile(path, whole);
             ::chmod(QFile::encodeName(path).constData(), 0666);
         },
         true},
        {"owned by a user",
         [&](const QString &path) {
             writeFile(path, whole);
             // A catalog owned by another uid is refused even though its bytes are whole.
             ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 4321, 4321), 0);
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.rootOnly && ::geteuid() != 0)
            continue;
        // Every case spoils the same path; each one has to write catalog.dat again, since the case
        // before moved it away.
        c.spoil(inQuarantine("catalog.dat"));
        const QByteArray spoiled = readFile(inQuarantine("catalog.dat"));
        std::unique_ptr<QuarantineCatalog> catalog;
        // The catalog is built inside console so that the error it reports while loading lands in
        // m_errors.
        console([&] { catalog = std::make_unique<QuarantineCatalog>(); });
        EXPECT_TRUE(catalog->quarantineItems().isEmpty());
        const QStringList reported
            = m_errors.filter(QStringLiteral("Error: The quarantine catalog"));
        // Exactly one report per load: the loader complains once, however many of its checks fail.
        ASSERT_EQ(reported.size(), 1) << m_errors.join('\n').toStdString();
        EXPECT_TRUE(reported.first().contains(inQuarantine("catalog.dat")));
        EXPECT_TRUE(reported.first().contains("set aside"));
        // The copy set aside equals what was spoiled, byte for byte.
        EXPECT_EQ(readFile(recovered("catalog.dat")), spoiled);
        // The archive of item "a" survives every case; setting the catalog aside deletes no
        // archive.
        EXPECT_TRUE(QFile::exists(archive));
        QDir(recovered()).removeRecursively();
    }
}

// confirmQuarantineItems tells whether catalog and folder agree; fixQuarantineCatalog drops only
// entries whose archive is gone and saves the result.
TEST_F(QuarantineCatalogTest, RepairDropsOnlyEntriesWhoseArchiveIsGone)
{
    writeFile(original("a"), "a");
    writeFile(original("b"), "b");
    QuarantineCatalog catalog;
    ASSERT_TRUE(catalog.addItemToQuarantine(original("a"), "F", "T", "none", false));
    const QuarantineItemPtr kept = catalog.lastQuarantinedItem();
    ASSERT_TRUE(catalog.addItemToQuarantine(original("b"), "F", "T", "none", false));
    const QuarantineItemPtr lost = catalog.lastQuarantinedItem();

    // With every archive present, both calls succeed and the repair changes nothing, as the count
    // of 2 shows.
    EXPECT_TRUE(catalog.confirmQuarantineItems(m_folder));
    EXPECT_TRUE(catalog.fixQuarantineCatalog(m_folder));
    EXPECT_EQ(catalog.quarantineItems().size(), 2);

    ASSERT_TRUE(QFile::remove(lost->quarantineFilePath()));
    EXPECT_FALSE(catalog.confirmQuarantineItems(m_folder));
    // The repair's answer is not checked here; what counts is the saved catalog, which is reloaded
    // below.
    catalog.fixQuarantineCatalog(m_folder);
    const QList<QuarantineItemPtr> left = QuarantineCatalog().quarantineItems();
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left.first()->uuid(), kept->uuid());
    EXPECT_TRUE(QFile::exists(kept->quarantineFilePath()));
}

// A catalog older than its archives (put back from a backup, or a removal cut short after the
// archive was written) strands nothing: the repair takes every archive without an entry into
// "Recovered Files", byte for byte, and names it; the entries the catalog has stay restorable.
TEST_F(QuarantineCatalogTest, RepairRecoversArchivesTheCatalogDoesNotDescribe)
{
    // Three items are quarantined, but the catalog is then rolled back to the copy taken after the
    // first, so two archives are left with no entry.
    writeFile(original("kept.txt"), "kept");
    // The length of 10 keeps the embedded NUL in the payload, so the recovered bytes are compared
    // whole.
    const QByteArray payload("lost\0bytes", 10);
    writeFile(original("lost.bin"), payload);
    writeFile(original("kit/inner/readme"), "folder item");
    QuarantineCatalog catalog;
    ASSERT_TRUE(catalog.addItemToQuarantine(original("kept.txt"), "F", "T", "none", false));
    const QString kept = catalog.lastQuarantinedItem()->uuid();
    // catalog.dat as it stood when only kept.txt had been added.
    const QByteArray olderCatalog = readFile(inQuarantine("catalog.dat"));
    ASSERT_TRUE(catalog.addItemToQuarantine(original("lost.bin"), "F", "T", "none", false));
    const QString lost = catalog.lastQuarantinedItem()->uuid();
    ASSERT_TRUE(catalog.addItemToQuarantine(original("kit"), "F", "T", "none", true));
    const QString kit = catalog.lastQuarantinedItem()->uuid();
    // Writing the older catalog back stands for one put back from a backup.
    writeFile(inQuarantine("catalog.dat"), olderCatalog);

    QuarantineCatalog rolledBack;
    // Every entry here still has its archive, so confirm fails only because the folder holds
    // archives the catalog does not list.
    EXPECT_FALSE(rolledBack.confirmQuarantineItems(m_folder));
    bool fixed = false;
    console([&] { fixed = rolledBack.fixQuarantineCatalog(m_folder); });
    EXPECT_TRUE(fixed);
    // A count line comes first, then one line for each recovered archive naming its UUID, the path
    // it was quarantined from and where it went, even though the catalog has no entry to give that
    // path.
    EXPECT_TRUE(
        m_status.contains(" The quarantine catalog has no entry for 2 quarantined item(s):"));
    for (const auto &[uuid, path] :
         {std::pair {lost, original("lost.bin")}, std::pair {kit, original("kit")}})
        EXPECT_TRUE(m_status.contains(QStringLiteral(" Recovered %1.dat (quarantined from %2) "
                                                     "into: %3")
                                          .arg(uuid, path, recovered(uuid))))
            << m_status.join('\n').toStdString();
    // A file item unpacks into a folder named by its UUID, and the file keeps its original name
    // inside it.
    EXPECT_EQ(readFile(recovered(lost + "/lost.bin")), payload);
    EXPECT_EQ(readFile(recovered(kit + "/inner/readme")), "folder item");
    // The orphans are moved out of the quarantine folder, so a second repair finds nothing to do.
    EXPECT_FALSE(QFile::exists(inQuarantine(lost + ".dat")));
    EXPECT_FALSE(QFile::exists(inQuarantine(kit + ".dat")));
    // After the repair, confirm succeeds: the catalog and the folder agree again.
    EXPECT_TRUE(rolledBack.confirmQuarantineItems(m_folder));

    ASSERT_EQ(rolledBack.quarantineItems().size(), 1);
    EXPECT_TRUE(rolledBack.restoreItemFromQuarantine(kept));
    EXPECT_EQ(readFile(original("kept.txt")), "kept");
}

// Files that only carry an archive's name are checked before anything reads them: a link, a
// folder, or (as root) a file someone else owns or may write is named and left where it is; a
// damaged or hostile archive is kept whole in "Recovered Files". Nothing is followed or deleted.
TEST_F(QuarantineCatalogTest, RepairChecksOrphansBeforeReadingThem)
{
    // The sound archive is a genuine one whose entry is rolled back and whose file is deleted; its
    // bytes are reused for the planted files, so only the check under test can refuse them.
    writeFile(original("entry"), "entry");
    writeFile(original("sound"), "sound");
    QuarantineCatalog catalog;
    ASSERT_TRUE(catalog.addItemToQuarantine(original("entry"), "F", "T", "none", false));
    const QByteArray catalogWithEntry = readFile(inQuarantine("catalog.dat"));
    ASSERT_TRUE(catalog.addItemToQuarantine(original("sound"), "F", "T", "none", false));
    const QString soundArchive = catalog.lastQuarantinedItem()->quarantineFilePath();
    const QByteArray sound = readFile(soundArchive);
    ASSERT_TRUE(QFile::remove(soundArchive));
    writeFile(inQuarantine("catalog.dat"), catalogWithEntry);
    // A copy of a genuine archive outside the quarantine folder, which the planted symbolic link
    // points at; its bytes must be unchanged at the end.
    const QString outside = m_base + "/outside.dat";
    writeFile(outside, sound);

    struct Case
    {
        // The UUIDs are well formed, so the name checks pass and the file-type, owner and mode
        // checks are what decide each case.
        const char *uuid;
        std::function<void(const QString &path)> plant;
        const char *report; // "" for an archive kept whole
        bool rootOnly;
    };
    // Gives a path to another uid and gid; it is used only in the root cases, since chown needs
    // root.
    const auto chown = [](const QString &path) {
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 4321, 4321), 0);
    };
    const QList<Case> cases {
        {"0A000000-0000-4000-8000-000000000001",
         [&](const QString &path) { ASSERT_TRUE(QFile::link(outside, path)); }, "a symbolic link",
         false},
        {"0A000000-0000-4000-8000-000000000002",
         [&](const QString &path) { ASSERT_TRUE(QDir().mkpath(path)); }, "not a regular file",
         false},
        {"0A000000-0000-4000-8000-000000000003",
         [&](const QString &path) {
             // A genuine archive owned by another user, refused for its owner though it would
             // decipher.
             writeFile(path, sound);
             chown(path);
         },
         "not owned by root", true},
        {"0A000000-0000-4000-8000-000000000004",
         [&](const QString &path) {
             // A copy of a genuine archive that anyone may write, refused for its mode.
             writeFile(path, sound);
             ::chmod(QFile::encodeName(path).constData(), 0666);
         },
         "writable by other users", true},
        {"0A000000-0000-4000-8000-000000000005",
         [&](const QString &path) { writeFile(path, "neither enciphered nor zipped"); }, "", false},
        {"0A000000-0000-4000-8000-000000000006",
         [&](const QString &path) {
             // It deciphers but holds an escaping entry; like the unreadable case, it is kept
             // whole rather than unpacked.
             writeFile(path, encipher(makeZip({{"ok.txt", "fine"}, {"../../escaped.txt", "x"}})));
         },
         "", false},
    };
    // Only the cases actually planted are checked; a run without root plants and checks four of
    // the six.
    QList<Case> planted;
    for (const Case &c : cases) {
        if (!c.rootOnly || ::geteuid() == 0) {
            c.plant(inQuarantine(QString(c.uuid) + ".dat"));
            planted.append(c);
        }
    }
    // A snapshot taken before the repair shows that refused names stay untouched, a planted
    // folder's contents included.
    const auto before = snapshot(m_folder);

    QuarantineCatalog rolledBack;
    EXPECT_FALSE(rolledBack.confirmQuarantineItems(m_folder));
    console([&] { EXPECT_TRUE(rolledBack.fixQuarantineCatalog(m_folder)); });
    const auto after = snapshot(m_folder);
    for (const Case &c : planted) {
        SCOPED_TRACE(c.uuid);
        const QString name = QString(c.uuid) + ".dat";
        // No case yields a recovered folder named by its UUID: refused files are not read, and bad
        // archives are kept whole, not unpacked.
        EXPECT_FALSE(QFileInfo::exists(recovered(c.uuid)));
        if (*c.report) {
            EXPECT_TRUE(m_status.contains(
                QStringLiteral(" Left %1 where it is: it was refused (%2)").arg(name, c.report)))
                << m_status.join('\n').toStdString();
            // Each snapshot key that starts with the planted name, which for the folder case
            // includes its own entries, must be present afterwards with its value unchanged.
            for (auto it = before.cbegin(); it != before.cend(); ++it) {
                if (it.key().startsWith(name)) {
                    EXPECT_TRUE(after.contains(it.key()));
                    EXPECT_EQ(after.value(it.key()), it.value());
                }
            }
        } else {
            EXPECT_TRUE(m_status.join('\n').contains(
                QStringLiteral(" Kept %1 whole in: %2 (").arg(name, recovered(name))))
                << m_status.join('\n').toStdString();
            EXPECT_TRUE(QFileInfo::exists(recovered(name)));
            EXPECT_FALSE(QFileInfo::exists(inQuarantine(name)));
        }
    }
    // The link was not followed: the file it points at still holds the genuine archive's bytes.
    EXPECT_EQ(readFile(outside), sound);
    EXPECT_FALSE(QFile::exists(m_base + "/escaped.txt"));
    EXPECT_FALSE(QFile::exists(recovered("escaped.txt")));
    // Only the one real entry remains, and the repair adds no entry for any orphan.
    ASSERT_EQ(rolledBack.quarantineItems().size(), 1);
}

// "-path" may name a folder full of a user's own files: nothing of theirs may move, vanish or
// change owner when the quarantine checks, repairs or migrates that folder. Root does not use
// such a folder at all.
TEST_F(QuarantineCatalogTest, UserFolderAsQuarantineLosesNothing)
{
    // The quarantine is pointed at a user's own folder, which is then filled with files that look
    // like quarantine files but are not.
    useFolder(m_mac.addUser(QStringLiteral("carol")));
    writeFile(m_folder + "/notes.dat", "notes");
    writeFile(m_folder + "/old-catalog.dat.bak", "backup");
    writeFile(m_folder + "/Documents/letter.txt", "letter");
    // Shaped like a UUID but one character short in its last group, so it must not be taken for an
    // archive.
    writeFile(m_folder + "/0BADF00D-0000-0000-0000-00000000000.dat", "almost a uuid");
    // The folder change is followed by MachineRoot::reload, as
    // DefaultFolderLiesBelowTheScannedMachine does after its settings change.
    MachineRoot::reload();
    // As root, the folder and one file in it are given to another uid, the case in which root must
    // neither use the folder nor take it over.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(m_folder).constData(), 4321, 4321), 0);
        ASSERT_EQ(::chown(QFile::encodeName(m_folder + "/notes.dat").constData(), 4321, 4321), 0);
    }
    const auto before = snapshot(m_folder);

    QuarantineCatalog catalog;
    catalog.confirmQuarantineItems(m_folder);
    catalog.fixQuarantineCatalog(m_folder);
    catalog.checkFilesInQuarantine();
    // migrateRecoveredQuarantineItems gives a value here only when running as root; the test ties
    // that outcome to the effective uid.
    console([&] {
        EXPECT_EQ(catalog.migrateRecoveredQuarantineItems(m_folder, m_folder).has_value(),
                  ::geteuid() == 0);
    });

    auto after = snapshot(m_folder);
    // The migration may create a Recovered Files folder; that one key is dropped, and everything
    // else must match the snapshot exactly.
    after.remove(QStringLiteral("Recovered Files/"));
    EXPECT_EQ(after, before);
    if (::geteuid() == 0) {
        // As root, the owner of the folder and of the user's file is still the other uid.
        EXPECT_EQ(statOf(m_folder + "/notes.dat").st_uid, 4321u);
        EXPECT_EQ(statOf(m_folder).st_uid, 4321u);
    }
}

// Migration once the catalog is gone: each .dat archive and each legacy .xml ZIP unpacks into a
// folder under Recovered Files named by its UUID, a file that cannot be read is moved there whole,
// and other names stay.
TEST_F(QuarantineCatalogTest, MigrationUnpacksEachArchiveIntoItsOwnFolderAndKeepsTheRest)
{
    writeFile(original("one/readme.txt"), "first");
    writeFile(original("two/readme.txt"), "second");
    QuarantineCatalog catalog;
    ASSERT_TRUE(catalog.addItemToQuarantine(original("one"), "F", "T", "none", true));
    const QString first = catalog.lastQuarantinedItem()->uuid();
    ASSERT_TRUE(catalog.addItemToQuarantine(original("two"), "F", "T", "none", true));
    const QString second = catalog.lastQuarantinedItem()->uuid();
    // A fixed, well-formed UUID for the legacy archive, so the name of its recovered folder is
    // known.
    const QString legacy = QStringLiteral("11111111-2222-3333-4444-555555555555");
    // The legacy form is a plain ZIP, never enciphered, under a UUID with the .xml extension.
    writeFile(inQuarantine(legacy + ".xml"), makeZip({{"legacy.txt", "old"}}));
    // The name is well formed, but the contents fit neither form, so the file is moved whole under
    // its own name.
    const QString garbage = QStringLiteral("66666666-7777-8888-9999-AAAAAAAAAAAA.dat");
    writeFile(inQuarantine(garbage), "neither enciphered nor zipped");
    // A name that is not UUID-shaped is left in the quarantine folder as it is.
    writeFile(inQuarantine("old-catalog.dat.bak"), "reserved");

    // The catalog is lost: everything it described comes back as plain files.
    catalog.deleteAllQuarantineContents();
    // The migration gives no value here, yet the checks below show it moved every archive, so a
    // missing value does not mean nothing moved.
    EXPECT_FALSE(catalog.migrateRecoveredQuarantineItems(m_folder, m_folder));
    EXPECT_EQ(readFile(recovered(first + "/readme.txt")), "first");
    EXPECT_EQ(readFile(recovered(second + "/readme.txt")), "second");
    EXPECT_EQ(readFile(recovered(legacy + "/legacy.txt")), "old");
    // The archive itself is not left beside its unpacked folder.
    EXPECT_FALSE(QFile::exists(recovered(first + ".dat")));
    EXPECT_EQ(readFile(recovered(garbage)), "neither enciphered nor zipped");
    EXPECT_EQ(readFile(inQuarantine("old-catalog.dat.bak")), "reserved");
    EXPECT_FALSE(QFile::exists(inQuarantine(first + ".dat")));
}

// A path is used for the removal only as far as it still leads to what was archived: the item's
// parent swapped for a link after archiving must not turn the removal outside the original tree.
TEST_F(QuarantineCatalogTest, AParentSwappedForALinkAfterArchivingDeletesNothingElsewhere)
{
    // The same names outside, where a link swapped in for the parent would lead a path-string
    // delete.
    const QString outside = m_base + "/outside";
    // A tree outside with the same relative names as the item, so a removal that followed the
    // swapped link would delete keep.txt.
    writeFile(outside + "/Victim/keep.txt", "keep me");
    const QString parent = original("Parent");
    writeFile(parent + "/Victim/inner.txt", "inner");
    // This runs after archiving and before removal: it moves the real parent aside and puts a link
    // to the outside tree at the parent's name.
    QuarantineCatalog::setBeforeRemovingOriginalHook([&](const QString &) {
        ASSERT_TRUE(QDir(parent).rename(parent, original("Parent.moved")));
        ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                            QFile::encodeName(parent).constData()),
                  0);
    });
    QuarantineCatalog catalog;
    const bool added = catalog.addItemToQuarantine(parent + "/Victim", "F", "T", "none", true);
    QuarantineCatalog::setBeforeRemovingOriginalHook({});
    // The add fails because the item is no longer reached where it was archived from.
    EXPECT_FALSE(added);
    EXPECT_EQ(readFile(outside + "/Victim/keep.txt"), "keep me");
    // The real item, reached through its moved parent, is also intact.
    EXPECT_EQ(readFile(original("Parent.moved/Victim/inner.txt")), "inner");
    // Whatever went may exist only in the archive now: the entry and archive stay.
    ASSERT_EQ(catalog.quarantineItems().size(), 1);
    EXPECT_TRUE(QFile::exists(catalog.lastQuarantinedItem()->quarantineFilePath()));
    // The saved catalog keeps the entry too, so what was archived can still be restored.
    EXPECT_EQ(QuarantineCatalog().quarantineItems().size(), 1);
}

// An archive carries a binding to its entry: after two archives' files are swapped, the restore
// refuses rather than put one item's bytes at another's path.
TEST_F(QuarantineCatalogTest, ArchivesAreBoundToTheirEntryAndRootTrustsOnlyItsOwn)
{
    writeFile(original("alice.txt"), "alice");
    writeFile(original("bob.txt"), "bob");
    QuarantineCatalog catalog;
    ASSERT_TRUE(catalog.addItemToQuarantine(original("alice.txt"), "F", "T", "none", false));
    const QuarantineItemPtr alice = catalog.lastQuarantinedItem();
    ASSERT_TRUE(catalog.addItemToQuarantine(original("bob.txt"), "F", "T", "none", false));
    const QuarantineItemPtr bob = catalog.lastQuarantinedItem();
    const QByteArray aliceArchive = readFile(alice->quarantineFilePath());
    const QByteArray bobArchive = readFile(bob->quarantineFilePath());
    // Each archive is written under the other's name; each is valid on its own.
    writeFile(alice->quarantineFilePath(), bobArchive);
    writeFile(bob->quarantineFilePath(), aliceArchive);
    bool restored = true;
    console([&] { restored = catalog.restoreItemFromQuarantine(alice->uuid()); });
    EXPECT_FALSE(restored);
    // The message names the binding mismatch, and neither original path receives a file.
    EXPECT_TRUE(m_status.join('\n').contains("the archive belongs to another catalog entry"));
    EXPECT_FALSE(QFile::exists(original("alice.txt")));
    EXPECT_FALSE(QFile::exists(original("bob.txt")));
    // Both stay in the quarantine for their own entries once put back.
    EXPECT_EQ(catalog.quarantineItems().size(), 2);
    writeFile(alice->quarantineFilePath(), aliceArchive);
    writeFile(bob->quarantineFilePath(), bobArchive);
    // As root the folder is 0700 and each of its files 0600, and an archive's owner and mode are
    // checked before it is read.
    if (::geteuid() == 0) {
        EXPECT_EQ(modeOf(m_folder) & 07777, 0700u);
        EXPECT_EQ(modeOf(alice->quarantineFilePath()) & 07777, 0600u);
        EXPECT_EQ(modeOf(inQuarantine("catalog.dat")) & 07777, 0600u);
        // An archive someone else owns or could write is refused unread and left in place.
        ASSERT_EQ(::chown(QFile::encodeName(bob->quarantineFilePath()).constData(), 4321, 4321), 0);
        // Owned by another uid, the archive is refused and stays in place, ready for when it is
        // given back.
        console([&] { restored = catalog.restoreItemFromQuarantine(bob->uuid()); });
        EXPECT_FALSE(restored);
        EXPECT_TRUE(m_status.join('\n').contains("not owned by root"));
        EXPECT_TRUE(QFile::exists(bob->quarantineFilePath()));
        ASSERT_EQ(::chown(QFile::encodeName(bob->quarantineFilePath()).constData(), 0, 0), 0);
        ::chmod(QFile::encodeName(bob->quarantineFilePath()).constData(), 0620);
        // Mode 0620 gives the group write access, and that alone is refused as writable by other
        // users.
        console([&] { restored = catalog.restoreItemFromQuarantine(bob->uuid()); });
        EXPECT_FALSE(restored);
        EXPECT_TRUE(m_status.join('\n').contains("writable by other users"));
        ::chmod(QFile::encodeName(bob->quarantineFilePath()).constData(), 0600);
    }
    // With owner and mode back, the same archive restores, so the refusals left it usable.
    EXPECT_TRUE(catalog.restoreItemFromQuarantine(bob->uuid()));
    EXPECT_EQ(readFile(original("bob.txt")), "bob");
}

// A symbolic link found as an item is archived as the link itself and comes back as that link; the
// file it points at is neither read nor removed.
TEST_F(QuarantineCatalogTest, AFindingThatIsALinkComesBackAsThatLink)
{
    writeFile(original("target/secret.txt"), "target stays");
    const QString link = original("shortcut");
    // The target text contains "..", so the stored text can be told apart from a resolved path.
    ASSERT_EQ(::symlink("/etc/../etc/hostname", QFile::encodeName(link).constData()), 0);
    QuarantineCatalog catalog;
    ASSERT_TRUE(catalog.addItemToQuarantine(link, "F", "T", "none", false));
    // After the quarantine nothing stands at the link's path.
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    ASSERT_TRUE(catalog.restoreItemFromQuarantine(catalog.lastQuarantinedItem()->uuid()));
    EXPECT_TRUE(S_ISLNK(modeOf(link)));
    // symLinkTarget resolves the path, so it is compared with the resolved form, while readlink
    // below reads the raw text.
    EXPECT_EQ(QFileInfo(link).symLinkTarget(),
              QFileInfo("/etc/../etc/hostname").absoluteFilePath());
    // One byte is held back, so the zeroed buffer always ends in a NUL for EXPECT_STREQ.
    char target[256] = {};
    ::readlink(QFile::encodeName(link).constData(), target, sizeof target - 1);
    EXPECT_STREQ(target, "/etc/../etc/hostname");
    EXPECT_EQ(readFile(original("target/secret.txt")), "target stays");
}

// When something newer stands at the item's path, it is moved into Recovered Files under its own
// name before the restored item takes the path, and the move is reported.
TEST_F(QuarantineCatalogTest, RestoreOntoAnOccupiedPathSetsTheNewerEntryAsideFirst)
{
    writeFile(original("doc.txt"), "quarantined");
    QuarantineCatalog catalog;
    ASSERT_TRUE(catalog.addItemToQuarantine(original("doc.txt"), "F", "T", "none", false));
    const QuarantineItemPtr item = catalog.lastQuarantinedItem();
    writeFile(original("doc.txt"), "newer work");
    bool restored = false;
    console([&] { restored = catalog.restoreItemFromQuarantine(item->uuid()); });
    EXPECT_TRUE(restored);
    EXPECT_EQ(readFile(original("doc.txt")), "quarantined");
    // The newer file keeps its base name in Recovered Files.
    EXPECT_EQ(readFile(recovered("doc.txt")), "newer work");
    EXPECT_TRUE(m_status.contains(QStringLiteral(" Existing item at %1 moved to: %2")
                                      .arg(original("doc.txt"), recovered("doc.txt"))))
        << m_status.join('\n').toStdString();
}

// A second run blocks on an exclusive flock of the quarantine folder, waits for the configured
// time and then fails with a named reason, leaving the item in place.
TEST_F(QuarantineCatalogTest, ASecondWriterWaitsForTheLockThenFailsClearly)
{
    writeFile(original("a.txt"), "a");
    QDir().mkpath(m_folder);
    // The lock is taken on the folder itself through an O_DIRECTORY handle, the same lock the
    // catalog waits on here.
    const int held = ::open(QFile::encodeName(m_folder).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // The wait is cut to 200 ms so the test does not sit out the default, and it is set back to
    // 30000 at the end.
    QuarantineCatalog::setLockWaitMilliseconds(200);
    QuarantineCatalog catalog;
    bool added = true;
    console(
        [&] { added = catalog.addItemToQuarantine(original("a.txt"), "F", "T", "none", false); });
    EXPECT_FALSE(added);
    EXPECT_TRUE(QFile::exists(original("a.txt")));
    EXPECT_TRUE(m_errors.join('\n').contains("The quarantine is in use by another run"))
        << m_errors.join('\n').toStdString();
    ::close(held);
    // Closing the handle released the lock, and the same add now succeeds.
    EXPECT_TRUE(catalog.addItemToQuarantine(original("a.txt"), "F", "T", "none", false));
    QuarantineCatalog::setLockWaitMilliseconds(30000);
}

// Root takes the folder and closes its own files to others; a file of the quarantine that is
// not root's is checked through its handle first and left as it is (giving it to root would make
// someone else's file root's). Deleting it unlinks its name and reads nothing.
TEST_F(QuarantineCatalogTest, RootClosesItsOwnFilesAndGivesNothingElseToRoot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to change owners";
    QuarantineCatalog catalog;
    QStringList archives;
    for (const QString name : {"a", "b", "c"}) {
        writeFile(original(name), name.toUtf8());
        ASSERT_TRUE(catalog.addItemToQuarantine(original(name), "F", "T", "none", false));
        archives.append(catalog.lastQuarantinedItem()->quarantineFilePath());
    }
    writeFile(inQuarantine("Notes/user.txt"), "user");
    writeFile(m_base + "/outside.txt", "outside");
    // A link inside the quarantine to a file outside it, which the pass must not follow.
    ASSERT_TRUE(QFile::link(m_base + "/outside.txt", inQuarantine("link")));
    for (const QString &path : {archives[0], inQuarantine("Notes"), inQuarantine("Notes/user.txt"),
                                m_base + "/outside.txt"})
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 4321, 4321), 0);
    // The folder is root's but has another group, which the pass sets to 0.
    ASSERT_EQ(::chown(QFile::encodeName(m_folder).constData(), 0, 4321), 0);
    // lchown gives the link itself another owner and leaves its target alone.
    ASSERT_EQ(::lchown(QFile::encodeName(inQuarantine("link")).constData(), 4321, 4321), 0);
    // archives[1] is root's but readable by its group and given another group; it is the file the
    // pass closes.
    ASSERT_EQ(::chmod(QFile::encodeName(archives[1]).constData(), 0640), 0);
    ASSERT_EQ(::chown(QFile::encodeName(archives[1]).constData(), 0, 4321), 0);

    // archives[0] still belongs to uid 4321 after this call, so the restore below meets the
    // ownership refusal.
    catalog.setPermissionsOfQuarantineFolder();
    EXPECT_EQ(statOf(m_folder).st_gid, 0u);
    EXPECT_EQ(statOf(archives[0]).st_uid, 4321u);
    EXPECT_EQ(statOf(archives[1]).st_gid, 0u);
    EXPECT_EQ(modeOf(archives[1]) & 07777, 0600u);
    EXPECT_EQ(statOf(m_base + "/outside.txt").st_uid, 4321u);
    EXPECT_EQ(statOf(inQuarantine("Notes")).st_uid, 4321u);
    EXPECT_EQ(statOf(inQuarantine("Notes/user.txt")).st_uid, 4321u);
    EXPECT_EQ(statOf(inQuarantine("link")).st_uid, 4321u);

    // The UUID is the first 36 characters of the archive's file name, the length of a UUID written
    // out with hyphens.
    const QString uuid = QFileInfo(archives[0]).fileName().left(36);
    bool done = true;
    console([&] { done = catalog.restoreItemFromQuarantine(uuid); });
    EXPECT_FALSE(done);
    EXPECT_TRUE(
        m_status.contains(" A quarantined file was refused (not owned by root):  " + archives[0]))
        << m_status.join('\n').toStdString();
    EXPECT_EQ(statOf(archives[0]).st_uid, 4321u);
    EXPECT_FALSE(QFileInfo::exists(original("a")));
    // Deleting a refused archive succeeds: its name is unlinked without being read, and the status
    // line says so.
    console([&] { done = catalog.deleteItemFromQuarantine(uuid); });
    EXPECT_TRUE(done);
    EXPECT_TRUE(
        m_status.contains("  Deleted:  " + archives[0] + " (unread: it was not owned by root)"))
        << m_status.join('\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(archives[0]));
    // The entry is gone from the catalog as well.
    EXPECT_EQ(catalog.findQuarantineItemByUUID(uuid), nullptr);
}

// A symbolic link placed at the destination after the quarantine is replaced by the restored file,
// and the link's target keeps its contents.
TEST_F(QuarantineCatalogTest, RestoreReplacesALinkAtTheDestination)
{
    const QString path = original("settings.plist");
    writeFile(path, "quarantined");
    QuarantineCatalog catalog;
    ASSERT_TRUE(catalog.addItemToQuarantine(path, "F", "T", "none", false));
    writeFile(m_base + "/victim.txt", "victim");
    ASSERT_TRUE(QFile::link(m_base + "/victim.txt", path));

    ASSERT_TRUE(catalog.restoreItemFromQuarantine(catalog.lastQuarantinedItem()->uuid()));
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_EQ(readFile(path), "quarantined");
    EXPECT_EQ(readFile(m_base + "/victim.txt"), "victim");
}

// checkDecryptQuarantineFile tries to decipher without changing the archive or the catalog and
// without leaving anything in the .Temp folder.
TEST_F(QuarantineCatalogTest, TrialDecipherLeavesArchiveAndEntry)
{
    writeFile(original("a"), "a");
    QuarantineCatalog catalog;
    ASSERT_TRUE(catalog.addItemToQuarantine(original("a"), "F", "T", "none", false));
    const QString archive = catalog.lastQuarantinedItem()->quarantineFilePath();
    const QByteArray bytes = readFile(archive);

    EXPECT_TRUE(catalog.checkDecryptQuarantineFile(archive));
    EXPECT_EQ(readFile(archive), bytes);
    EXPECT_EQ(QuarantineCatalog().quarantineItems().size(), 1);
    // The .Temp folder under the quarantine ends empty, so no scratch output outlives the trial.
    EXPECT_TRUE(QDir(inQuarantine(".Temp")).isEmpty());

    // The first 20 bytes alone do not decipher: the trial answers false and the cut file stays as
    // it was written.
    writeFile(archive, bytes.left(20));
    EXPECT_FALSE(catalog.checkDecryptQuarantineFile(archive));
    EXPECT_EQ(readFile(archive), bytes.left(20));
}

// Lookup rules: only regular, unhidden .dat files count as quarantine files, file paths match
// whatever their case, and a UUID matches only in its stored case.
TEST_F(QuarantineCatalogTest, FolderTestsAndLookUps)
{
    QuarantineCatalog catalog;
    EXPECT_FALSE(catalog.anyQuarantineFilesExist());
    EXPECT_FALSE(catalog.checkFilesInQuarantine());
    // A hidden .dat file and a folder whose name ends in .dat do not count as quarantine files.
    writeFile(inQuarantine(".hidden.dat"), "x");
    ASSERT_TRUE(QDir().mkpath(inQuarantine("sub.dat")));
    EXPECT_FALSE(catalog.anyQuarantineFilesExist());

    writeFile(original("Mixed/Case.app"), "a");
    ASSERT_TRUE(catalog.addItemToQuarantine(original("Mixed/Case.app"), "F", "T", "none", false));
    // "catalog.dat" itself counts as a ".dat" file, and is never matched by an entry.
    EXPECT_TRUE(catalog.anyQuarantineFilesExist());
    // checkFilesInQuarantine answers false both with the folder empty and with one item and its
    // archive present.
    EXPECT_FALSE(catalog.checkFilesInQuarantine());
    // The lookup by path ignores case: the path written with other letter cases finds the entry.
    EXPECT_TRUE(catalog.getQuarantineItemForFilePath(original("mixed/case.APP")));
    EXPECT_FALSE(catalog.getQuarantineItemForFilePath(original("other")));
    // The lookup by UUID does not: the lower-case form finds nothing.
    EXPECT_FALSE(catalog.findQuarantineItemByUUID(catalog.lastQuarantinedItem()->uuid().toLower()));

    const QVariantMap entry = catalog.quarantineContents().first();
    // Building an item from its map and back gives the same map, so the saved form holds every
    // field the item keeps.
    EXPECT_EQ(QuarantineItem(entry).dictionary(), entry);
    // The "folder" field is stored as a bool, false for this file item.
    EXPECT_EQ(entry.value("folder").toBool(), false);
}

// With no folder path set, the quarantine folder and its catalog lie below the scanned machine's
// root, not the host's.
TEST_F(QuarantineCatalogTest, DefaultFolderLiesBelowTheScannedMachine)
{
    settings().setQuarantineFolderPath({});
    // reload makes the cleared setting take effect before the path is computed.
    MachineRoot::reload();
    EXPECT_EQ(QuarantineCatalog::quarantineCatalogFolderPath(),
              m_mac.path("/Library/Application Support/com.tessaly.quarantine/"));
    EXPECT_EQ(QuarantineCatalog::quarantineCatalogFilePath(),
              m_mac.path("/Library/Application Support/com.tessaly.quarantine/catalog.dat"));
}

// Lower-level file operations: enciphering a loose file in place and back, refusing to decipher
// plain bytes, setting aside a damaged file, and deleting or rebuilding catalog.dat.
TEST_F(QuarantineCatalogTest, FileCipherAndCatalogFileOperations)
{
    writeFile(inQuarantine("loose.bin"), "loose bytes");
    QuarantineCatalog catalog;
    ASSERT_TRUE(catalog.encryptQuarantineFile(inQuarantine("loose.bin")));
    EXPECT_NE(readFile(inQuarantine("loose.bin")), "loose bytes");
    ASSERT_TRUE(catalog.decryptQuarantineFile(inQuarantine("loose.bin")));
    EXPECT_EQ(readFile(inQuarantine("loose.bin")), "loose bytes");
    // Bytes that are not enciphered fail to decipher and stay as they are.
    EXPECT_FALSE(catalog.decryptQuarantineFile(inQuarantine("loose.bin")));
    EXPECT_EQ(readFile(inQuarantine("loose.bin")), "loose bytes");

    // A damaged file of no known item is still taken out of the way, and kept.
    EXPECT_TRUE(catalog.deleteOnErrorfileByUUID(inQuarantine("loose.bin")));
    EXPECT_EQ(readFile(recovered("loose.bin")), "loose bytes");

    // The first delete removes catalog.dat; the second finds nothing to delete and answers false.
    EXPECT_TRUE(catalog.deleteQuarantineCatalogFile());
    EXPECT_FALSE(catalog.deleteQuarantineCatalogFile());
    writeFile(original("a"), "a");
    ASSERT_TRUE(catalog.addItemToQuarantine(original("a"), "F", "T", "none", false));
    // Adding the item wrote catalog.dat again; deleting the file leaves the in-memory list of one
    // entry as it was.
    EXPECT_TRUE(catalog.deleteQuarantineCatalogFile());
    EXPECT_EQ(catalog.quarantineItems().size(), 1);
    // With one archive in the folder and no catalog file, the rebuild answers false.
    EXPECT_FALSE(catalog.rebuildQuarantineCatalogFile(m_folder));
}

// A subfolder of the item replaced by a link to a folder outside must not lead the restore
// outside: the link gives way to a real folder, and the outside folder stays empty.
TEST_F(QuarantineCatalogTest, RestoreNeverWritesThroughALinkedSubfolder)
{
    const QString folder = original("Plugin");
    writeFile(folder + "/sub/payload", "quarantined");
    QuarantineCatalog catalog;
    ASSERT_TRUE(catalog.addItemToQuarantine(folder, "F", "T", "none", true));
    const QString outside = m_base + "/outside";
    ASSERT_TRUE(QDir().mkpath(outside));
    // The item's folder is made again so that the link can be placed inside it before the restore.
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::link(outside, folder + "/sub"));

    ASSERT_TRUE(catalog.restoreItemFromQuarantine(catalog.lastQuarantinedItem()->uuid()));
    EXPECT_FALSE(QFileInfo(folder + "/sub").isSymLink());
    EXPECT_EQ(readFile(folder + "/sub/payload"), "quarantined");
    EXPECT_TRUE(QDir(outside).isEmpty());
}

// The catalog lies on a disk others may write: an entry whose UUID is not a UUID names no
// archive, so restoring, repairing or deleting it touches nothing outside the quarantine folder,
// while the genuine entries beside it still restore and delete one by one.
TEST_F(QuarantineCatalogTest, AnEntryWhoseUuidIsNoUuidNamesNothing)
{
    const QString outside = m_base + "/outside";
    // Four names that are not UUIDs: one that walks outside with "..", one absolute, one padded
    // with zeros, and one with the right shape but a character that is not hex at the end.
    const QStringList hostile {QStringLiteral("../outside/victim"), outside + "/absolute",
                               QStringLiteral("../outside/victim-000000000000000000"),
                               QStringLiteral("0BADF00D-0000-0000-0000-00000000000G")};
    writeFile(original("kept"), "kept");
    writeFile(original("dropped"), "dropped");
    QuarantineCatalog catalog;
    ASSERT_TRUE(catalog.addItemToQuarantine(original("kept"), "F", "T", "none", false));
    const QString kept = catalog.lastQuarantinedItem()->uuid();
    ASSERT_TRUE(catalog.addItemToQuarantine(original("dropped"), "F", "T", "none", false));
    const QString dropped = catalog.lastQuarantinedItem()->uuid();

    for (const QString &uuid : hostile) {
        SCOPED_TRACE(uuid.toStdString());
        QDir(outside).removeRecursively();
        // The path that would be built from the bad UUID, created with known content so that any
        // read or delete through it shows in the snapshot.
        const QString victim = QDir(m_folder).filePath(uuid + ".dat");
        writeFile(victim, "not the quarantine's");
        const auto before = snapshot(outside);
        QList<QuarantineItemPtr> items = catalog.quarantineItems();
        // A hostile entry with only path, UUID and folder fields is appended and saved, standing
        // for a catalog edited by someone else.
        items.append(std::make_shared<QuarantineItem>(
            QVariantMap {{"filePath", original("hostile")}, {"uuid", uuid}, {"folder", false}}));
        catalog.setQuarantineItems(items);
        ASSERT_TRUE(catalog.save());

        bool answer = true;
        console([&] { answer = catalog.restoreItemFromQuarantine(uuid); });
        EXPECT_FALSE(answer);
        // The restore refuses on the UUID's form before touching any file.
        EXPECT_TRUE(
            m_status.contains("  A quarantine entry was refused: its UUID is not valid:  " + uuid))
            << m_status.join('\n').toStdString();
        // The bad entry counts as one without an archive, so confirm fails and the repair then
        // drops it.
        EXPECT_FALSE(catalog.confirmQuarantineItems(m_folder));
        catalog.fixQuarantineCatalog(m_folder);
        // With the entry already dropped by the repair, the delete finds nothing and answers
        // false.
        console([&] { answer = catalog.deleteItemFromQuarantine(uuid); });
        EXPECT_FALSE(answer);
        EXPECT_FALSE(catalog.findQuarantineItemByUUID(uuid));
        // The outside tree is exactly as it was before each case.
        EXPECT_EQ(snapshot(outside), before);
        EXPECT_FALSE(QFileInfo::exists(original("hostile")));
    }

    // Both genuine entries are still saved after all four hostile cases.
    ASSERT_EQ(QuarantineCatalog().quarantineItems().size(), 2);
    EXPECT_TRUE(catalog.restoreItemFromQuarantine(kept));
    EXPECT_EQ(readFile(original("kept")), "kept");
    console([&] { EXPECT_TRUE(catalog.deleteItemFromQuarantine(dropped)); });
    EXPECT_FALSE(QFileInfo::exists(original("dropped")));
    EXPECT_TRUE(QuarantineCatalog().quarantineItems().isEmpty());
    // A stray file that only looks like an archive stays where it is.
    EXPECT_EQ(QDir(m_folder).entryList(QDir::Files),
              QStringList({hostile.last() + ".dat", "catalog.dat"}));
}

// What a file had when it was quarantined comes back with it: its group and its immutable flag,
// which the quarantine lifts and changes before the original is removed.
TEST_F(QuarantineCatalogTest, AFileComesBackWithItsGroupAndImmutableFlag)
{
    // Changing owners and setting the immutable flag need root, and the flag also needs a file
    // system that keeps it; without either the test is skipped.
    if (::geteuid() != 0)
        GTEST_SKIP() << "owners and the immutable flag are root's to set";
    const QString path = original("Library/frozen.plist");
    writeFile(path, "frozen");
    // The owner and group differ from root's, so the restore has to set both explicitly.
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 4321, 4322), 0);
    // A false answer when setting the flag means the file system keeps no immutable flag, and the
    // test skips.
    const auto setImmutable = [&](bool on) { return testsupport::setImmutable(path, on); };
    if (!setImmutable(true))
        GTEST_SKIP() << "the file system keeps no immutable flag";

    QuarantineCatalog catalog;
    ASSERT_TRUE(catalog.addItemToQuarantine(path, "F", "T", "none", false));
    EXPECT_FALSE(QFileInfo::exists(path));
    ASSERT_TRUE(catalog.restoreItemFromQuarantine(catalog.lastQuarantinedItem()->uuid()));
    // isFileLocked reads the immutable flag back from the restored file.
    EXPECT_TRUE(Utility::isFileLocked(path));
    // The flag is cleared before the remaining checks, since an immutable file cannot be removed
    // when the test's tree is cleaned up.
    setImmutable(false);
    EXPECT_EQ(statOf(path).st_uid, 4321u);
    EXPECT_EQ(statOf(path).st_gid, 4322u);
    EXPECT_EQ(readFile(path), "frozen");
}

// The flag and group are changed only on the entry that was archived, through the folder it was
// found in: a user who swaps a folder on the item's path for a link to root's folder changes
// nothing of root's, and an item that stays where it is gets back what was changed.
TEST_F(QuarantineCatalogTest, FlagAndGroupChangeOnlyTheArchivedItemAndComeBackWhenItStays)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "owners and the immutable flag are root's to set";
    // A root-owned, immutable file kept outside the user's tree, the target of the swap below.
    const QString rootsFile = m_base + "/root-only/target";
    writeFile(rootsFile, "root's");
    ASSERT_EQ(::chmod(QFile::encodeName(rootsFile).constData(), 0640), 0);
    if (!testsupport::setImmutable(rootsFile, true))
        GTEST_SKIP() << "the file system keeps no immutable flag";
    // Clears the flag and both hooks however the test ends; an immutable file could not be removed
    // afterwards.
    const auto unfreeze = qScopeGuard([&] {
        testsupport::setImmutable(rootsFile, false);
        QuarantineCatalog::setAfterMeasuringHook({});
        QuarantineCatalog::setBeforeRemovingOriginalHook({});
    });
    const QString evil = original("Users/alice/Evil");
    writeFile(evil + "/target", "alice's");
    // After measuring, the item's parent folder is renamed and a link to root's folder, owned by
    // another uid, is put at its name, so a change of flag or group made by path would land on
    // root's file.
    QuarantineCatalog::setAfterMeasuringHook([&](const QString &) {
        ASSERT_TRUE(QDir().rename(evil, evil + ".real"));
        ASSERT_TRUE(QFile::link(QFileInfo(rootsFile).path(), evil));
        ASSERT_EQ(::lchown(QFile::encodeName(evil).constData(), 65534, 65534), 0);
    });
    QuarantineCatalog catalog;
    console([&] { catalog.addItemToQuarantine(evil + "/target", "F", "T", "none", false); });
    // Root's file keeps its flag, group 0 and contents.
    EXPECT_TRUE(Utility::isFileLocked(rootsFile));
    EXPECT_EQ(statOf(rootsFile).st_gid, 0u);
    EXPECT_EQ(readFile(rootsFile), "root's");
    QuarantineCatalog::setAfterMeasuringHook({});

    // A folder item that changed while archived stays, with its own group and flag again.
    const QString folder = original("Library/Frozen");
    writeFile(folder + "/agent", "agent");
    // The folder item has its own owner, group and immutable flag, and the quarantine changes the
    // flag and the group on the way.
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 4321, 4322), 0);
    ASSERT_TRUE(testsupport::setImmutable(folder, true));
    const auto thaw = qScopeGuard([&] { testsupport::setImmutable(folder, false); });
    QuarantineCatalog::setBeforeRemovingOriginalHook(
        [&](const QString &) { writeFile(folder + "/appeared", "new"); });
    bool added = true;
    console([&] { added = catalog.addItemToQuarantine(folder, "F", "T", "none", true); });
    EXPECT_FALSE(added);
    EXPECT_EQ(readFile(folder + "/appeared"), "new");
    // The folder that stayed gets back its flag and its group.
    EXPECT_TRUE(Utility::isFileLocked(folder));
    EXPECT_EQ(statOf(folder).st_gid, 4322u);
}

// A file item's archive is unpacked among its user's other files: one that holds more than the
// file itself is refused whole and kept, and unpacking never replaces what is in its way.
TEST_F(QuarantineCatalogTest, RestoringReplacesNoOtherEntryOfTheUser)
{
    const QString agents = original("Library/LaunchAgents");
    writeFile(agents + "/com.evil.plist", "evil");
    QuarantineCatalog catalog;
    ASSERT_TRUE(catalog.addItemToQuarantine(agents + "/com.evil.plist", "F", "T", "none", false));
    const QuarantineItemPtr item = catalog.lastQuarantinedItem();
    // The binding is read from the genuine archive, so a crafted archive can be sealed to the same
    // entry.
    const QByteArray archive = QFile::encodeName(item->quarantineFilePath());
    QByteArray binding;
    {
        FileDescriptor fd(::open(archive.constData(), O_RDONLY | O_CLOEXEC));
        const auto sealed = QuarantineSealedFile::open(fd.get(), nullptr);
        ASSERT_TRUE(sealed);
        // The binding is copied out before the handle is closed at the end of the block.
        binding = sealed->binding();
    }
    // A ZIP holding the file item's own entry plus a second one named for a file beside it in the
    // user's folder.
    const QByteArray crafted = makeZip({{"com.evil.plist", "evil"}, {"victim.plist", "taken"}});
    {
        // The old archive is unlinked and a new one is created exclusively with mode 0600 and
        // sealed with the real binding, so only the unpacking checks can refuse it.
        ASSERT_EQ(::unlink(archive.constData()), 0);
        FileDescriptor fd(::open(archive.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        const auto sealed = QuarantineSealedFile::create(fd.get(), binding, nullptr);
        ASSERT_TRUE(sealed && sealed->write(0, crafted.constData(), crafted.size())
                    && sealed->finish());
    }
    // The user's own file, which the crafted second entry would overwrite.
    writeFile(agents + "/victim.plist", "the user's");
    bool restored = true;
    console([&] { restored = catalog.restoreItemFromQuarantine(item->uuid()); });
    EXPECT_FALSE(restored);
    EXPECT_EQ(readFile(agents + "/victim.plist"), "the user's");
    // Not even the item's own file is written: the archive is refused whole.
    EXPECT_FALSE(QFileInfo::exists(agents + "/com.evil.plist"));
    EXPECT_TRUE(QFileInfo::exists(item->quarantineFilePath()));
    EXPECT_EQ(QuarantineCatalog().quarantineItems().size(), 1);
    EXPECT_TRUE(m_status.join('\n').contains("other entries than the file itself"))
        << m_status.join('\n').toStdString();

    // Whatever stands in an entry's way stays as it is: a file, a link, a link for a folder.
    const QString out = m_base + "/out";
    // Three obstacles in the destination: a file, a link to it, and a link to a folder through
    // which an entry would be written.
    writeFile(out + "/file", "kept");
    ASSERT_TRUE(QFile::link(out + "/file", out + "/link"));
    ASSERT_TRUE(QFile::link(m_base, out + "/folder"));
    // Each ZIP holds one entry whose name meets one obstacle, and unzipData must fail and give an
    // error.
    for (const QByteArray name : {"file", "link", "folder/file"}) {
        QString error;
        EXPECT_FALSE(QuarantineZipArchive::unzipData(makeZip({{name, "new"}}), out, &error))
            << name.constData();
        EXPECT_FALSE(error.isEmpty());
    }
    EXPECT_EQ(readFile(out + "/file"), "kept");
    // The obstacles are unchanged afterwards: the file keeps its content, and both links still
    // point where they did.
    EXPECT_EQ(QFileInfo(out + "/link").symLinkTarget(), out + "/file");
    EXPECT_EQ(QFileInfo(out + "/folder").symLinkTarget(), m_base);
}

// An entry is held to the size it states: one that inflates to far more stops at once, before
// it fills the disk, and is named for what it is.
TEST_F(QuarantineCatalogTest, AnEntryLongerThanItStatesStopsAtItsStatedSize)
{
    // 32 MiB of one repeated byte deflates to very little, so the ZIP is small while its entry
    // inflates far past the disk below.
    QByteArray zip = makeZip({{"bomb", QByteArray(32 << 20, 'A')}});
    // Finds a header by its signature and overwrites the four-byte size field at the given offset
    // from it with 10, little-endian.
    const auto stateTenBytes = [&](const QByteArray &signature, int offset) {
        const qsizetype at = zip.indexOf(signature);
        ASSERT_GE(at, 0);
        const char ten[4] = {10, 0, 0, 0};
        zip.replace(at + offset, 4, QByteArray(ten, 4));
    };
    // In a ZIP local file header the uncompressed size lies 22 bytes after the signature, and in a
    // central directory header 24 bytes after it; both are set to 10, so the headers agree with
    // each other.
    stateTenBytes(QByteArray("PK\x03\x04", 4), 22);
    stateTenBytes(QByteArray("PK\x01\x02", 4), 24);
    // A small tmpfs (size "1m") is the destination, so an entry inflated past its stated size
    // would fill it.
    const SmallTmpfs disk(m_base + "/out", QStringLiteral("1m"));
    QString error;
    EXPECT_FALSE(QuarantineZipArchive::unzipData(zip, m_base + "/out", &error));
    // The error names the entry and the size it states; unpacking stops as soon as more than that
    // comes out.
    EXPECT_EQ(error, "the entry \"bomb\" holds more than the 10 bytes it states");
    // Nothing is left in the destination, not even a partial or hidden file.
    EXPECT_EQ(
        QDir(m_base + "/out").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList());
}

// A restore whose files cannot fit on the disk they go to is refused before anything moves:
// what stands at the item's path stays there and the item stays in the quarantine.
TEST_F(QuarantineCatalogTest, ARestoreThatCannotFitOnTheDiskChangesNothing)
{
    const QString folder = original("Library/Big");
    // 3 MiB of random bytes does not compress, so the files take the full 3145728 bytes the
    // message reports.
    QByteArray noise(3 << 20, Qt::Uninitialized);
    QRandomGenerator(11).fillRange(reinterpret_cast<quint32 *>(noise.data()),
                                   noise.size() / sizeof(quint32));
    writeFile(folder + "/noise.bin", noise);
    QuarantineCatalog catalog;
    ASSERT_TRUE(catalog.addItemToQuarantine(folder, "F", "T", "none", true));
    const QuarantineItemPtr item = catalog.lastQuarantinedItem();

    // A 2 MiB tmpfs mounted over Library after the quarantine, so the restore's 3 MiB cannot fit.
    const SmallTmpfs disk(original("Library"), QStringLiteral("2m"));
    if (!disk.mounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here";
    // A file at the item's path that a refused restore must neither set aside nor replace.
    writeFile(folder + "/mine.txt", "mine");
    bool restored = true;
    console([&] { restored = catalog.restoreItemFromQuarantine(item->uuid()); });
    EXPECT_FALSE(restored);
    EXPECT_EQ(readFile(folder + "/mine.txt"), "mine");
    EXPECT_FALSE(QFileInfo::exists(folder + "/noise.bin"));
    EXPECT_TRUE(QFileInfo::exists(item->quarantineFilePath()));
    EXPECT_EQ(QuarantineCatalog().quarantineItems().size(), 1);
    EXPECT_TRUE(m_status.join('\n').contains(
        " Not restored, kept in the quarantine: its files take 3145728 bytes and the disk it "
        "goes to has "))
        << m_status.join('\n').toStdString();
}

// A file with hard links in a folder item is stored once and comes back with its links.
TEST_F(QuarantineCatalogTest, HardLinksInAFolderComeBackAsLinksOfOneFile)
{
    const QString folder = original(QStringLiteral("Library/Linked"));
    writeFile(folder + "/a/data.bin", "shared bytes");
    writeFile(folder + "/single.txt", "single");
    // Two more hard links to data.bin, one in the same folder and one in another, each made after
    // its folder exists.
    for (const char *link : {"/a/second", "/b/third"}) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(folder + link).path()));
        ASSERT_EQ(::link(QFile::encodeName(folder + "/a/data.bin").constData(),
                         QFile::encodeName(folder + link).constData()),
                  0);
    }
    const auto before = snapshot(folder);

    QuarantineCatalog catalog;
    ASSERT_TRUE(catalog.addItemToQuarantine(folder, "F", "T", "none", true));
    ASSERT_FALSE(QFileInfo::exists(folder));
    ASSERT_TRUE(catalog.restoreItemFromQuarantine(catalog.lastQuarantinedItem()->uuid()));
    EXPECT_EQ(snapshot(folder), before);
    const struct stat data = statOf(folder + "/a/data.bin");
    // Three names share one inode again, so the file was stored once and linked twice on the
    // restore.
    EXPECT_EQ(data.st_nlink, 3u);
    EXPECT_EQ(statOf(folder + "/a/second").st_ino, data.st_ino);
    EXPECT_EQ(statOf(folder + "/b/third").st_ino, data.st_ino);
    // A file with a single link comes back alone.
    EXPECT_EQ(statOf(folder + "/single.txt").st_nlink, 1u);
}

// A hard link entry must name an earlier plain file of the same archive, never itself, a
// folder, a symbolic link or a later entry.
TEST_F(QuarantineCatalogTest, HardLinkEntriesNamingNoEarlierFileRefuseTheArchive)
{
    // Builds the extra field that makes an entry a hard link to the named entry: a two-byte tag,
    // then a two-byte little-endian length covering the name plus the byte before it, then that
    // byte and the name.
    const auto linkTo = [](const QByteArray &name) {
        QByteArray field("\x48\x4c", 2);
        field.append(char((name.size() + 1) & 0xff));
        field.append(char((name.size() + 1) >> 8));
        return field + '\1' + name;
    };
    // In each archive the hard-link entry names no earlier plain file: a name that is missing, its
    // own name, a later file, a folder, a symbolic link, or another link.
    const QList<QList<ZipEntry>> refused {
        {{"link", {}, S_IFREG | 0644, linkTo("missing")}},
        {{"link", {}, S_IFREG | 0644, linkTo("link")}},
        {{"link", {}, S_IFREG | 0644, linkTo("data")}, {"data", "bytes"}},
        {{"dir/", {}, S_IFDIR | 0755}, {"link", {}, S_IFREG | 0644, linkTo("dir/")}},
        {{"sym", "data", S_IFLNK | 0777}, {"link", {}, S_IFREG | 0644, linkTo("sym")}},
        {{"data", "bytes"},
         {"one", {}, S_IFREG | 0644, linkTo("data")},
         {"two", {}, S_IFREG | 0644, linkTo("one")}},
    };
    for (const QList<ZipEntry> &entries : refused) {
        QString error;
        // entryNames already refuses the archive, so a listing never passes what unpacking would
        // refuse.
        EXPECT_FALSE(QuarantineZipArchive::entryNames(makeZip(entries), &error))
            << entries.first().name.constData();
        EXPECT_TRUE(error.contains("names no earlier file")) << error.toStdString();
        // unzipData refuses as well, and the destination is never created.
        EXPECT_FALSE(QuarantineZipArchive::unzipData(makeZip(entries), m_base + "/out", &error));
    }
    EXPECT_FALSE(QFileInfo::exists(m_base + "/out"));

    // The same form pointing at an earlier plain file, from another folder, unpacks to a second
    // name for one inode.
    const QByteArray sound
        = makeZip({{"data", "bytes"}, {"sub/link", {}, S_IFREG | 0600, linkTo("data")}});
    QString error;
    ASSERT_TRUE(QuarantineZipArchive::unzipData(sound, m_base + "/out", &error))
        << error.toStdString();
    EXPECT_EQ(readFile(m_base + "/out/sub/link"), "bytes");
    EXPECT_EQ(statOf(m_base + "/out/sub/link").st_ino, statOf(m_base + "/out/data").st_ino);
}

// An archive is written into the quarantine folder as it is made, bounded only by the disk:
// when the disk fills, the item stays whole where it is, the console says why and nothing of
// the unfinished archive is left. Zeros take little room: what fits is quarantined.
TEST_F(QuarantineCatalogTest, AnItemWhoseArchiveDoesNotFitOnTheDiskStaysInPlace)
{
    // A 2 MiB tmpfs mounted over the quarantine folder itself, so writing the archive runs out of
    // space.
    const SmallTmpfs disk(m_folder, QStringLiteral("2m"));
    if (!disk.mounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here";
    // A new tmpfs is open to everyone (1777), which root's quarantine never is.
    ASSERT_EQ(::chmod(QFile::encodeName(m_folder).constData(), 0700), 0);
    const QString folder = original(QStringLiteral("Library/Large"));
    // 3 MiB of random data cannot compress below 2 MiB, while the 8 MiB of zeros deflates to far
    // less.
    QByteArray noise(3 << 20, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(noise.data()),
                                  noise.size() / sizeof(quint32));
    writeFile(folder + "/noise.bin", noise);
    writeFile(folder + "/zeros.bin", QByteArray(8 << 20, '\0'));

    QuarantineCatalog catalog;
    bool added = true;
    console([&] { added = catalog.addItemToQuarantine(folder, "F", "T", "none", true); });
    EXPECT_FALSE(added);
    EXPECT_EQ(readFile(folder + "/noise.bin"), noise);
    EXPECT_TRUE(catalog.quarantineItems().isEmpty());
    // Not even a hidden partial archive is left behind.
    EXPECT_EQ(QDir(m_folder).entryList(QDir::Files | QDir::Hidden), QStringList());
    ASSERT_EQ(m_errors.size(), 1) << m_errors.join('\n').toStdString();
    EXPECT_EQ(m_errors.first(),
              "Error: Not removed: " + folder
                  + ": could not archive it: could not write the archive: No space left on "
                    "device");

    // Without the random file the compressed zeros fit, and the same item is quarantined and
    // restored on the same small disk.
    QFile::remove(folder + "/noise.bin");
    console([&] { added = catalog.addItemToQuarantine(folder, "F", "T", "none", true); });
    ASSERT_TRUE(added) << m_errors.join('\n').toStdString();
    ASSERT_TRUE(catalog.restoreItemFromQuarantine(catalog.lastQuarantinedItem()->uuid()));
    EXPECT_EQ(readFile(folder + "/zeros.bin"), QByteArray(8 << 20, '\0'));
}

// An item's files are measured before any byte of them is read: past the limit the item stays
// in place, whatever little its archive would take. A file with several hard links in the item
// counts once; a link counts nothing, being archived as a link.
TEST_F(QuarantineCatalogTest, AnItemWhoseFilesHoldMoreThanTheLimitStaysInPlaceUnread)
{
    constexpr qint64 limit = qint64(1) << 20;
    // The limit is process-wide, and the guard below sets it back when the test ends.
    QuarantineItemSize::setFileDataLimit(limit);
    const auto restoreLimit = qScopeGuard(
        [] { QuarantineItemSize::setFileDataLimit(QuarantineItemSize::defaultFileDataLimit); });
    // Truncating an empty file upward makes it sparse: its size counts toward the limit though no
    // block is written.
    const auto sparseFile = [this](const QString &path, qint64 size) {
        writeFile(path, {});
        ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), size), 0);
    };
    const QString single = original(QStringLiteral("Library/hollow.bin"));
    // A single file one byte over the limit.
    sparseFile(single, limit + 1);
    const QString spread = original(QStringLiteral("Library/Spread"));
    // Half the limit plus half the limit and one byte: over the limit only in sum, across folders.
    sparseFile(spread + "/a.bin", limit / 2);
    sparseFile(spread + "/deep/er/b.bin", limit / 2 + 1);

    QuarantineCatalog catalog;
    for (const auto &[item, folder] : {std::pair {single, false}, std::pair {spread, true}}) {
        bool added = true;
        console([&] { added = catalog.addItemToQuarantine(item, "F", "T", "none", folder); });
        EXPECT_FALSE(added) << item.toStdString();
        ASSERT_EQ(m_errors.size(), 1) << m_errors.join('\n').toStdString();
        EXPECT_EQ(m_errors.first(),
                  "Error: Not removed: " + item
                      + ": could not archive it: its files hold more than the quarantine keeps"
                        " (1 MiB)");
    }
    // The files keep their sizes; they were neither shortened nor read into an archive.
    EXPECT_EQ(QFileInfo(single).size(), limit + 1);
    EXPECT_EQ(QFileInfo(spread + "/deep/er/b.bin").size(), limit / 2 + 1);
    EXPECT_TRUE(catalog.quarantineItems().isEmpty());
    EXPECT_EQ(QDir(m_folder).entryList(QDir::Files | QDir::Hidden), QStringList());

    const QString kit = original(QStringLiteral("Library/Kit"));
    // 5/8 of the limit, or 655360 bytes: counted twice for its two links it would come to 1310720
    // and pass the limit, while counted once it stays below.
    const QByteArray data(limit * 5 / 8, 'k');
    writeFile(kit + "/sub/data.bin", data);
    ASSERT_EQ(::link(QFile::encodeName(kit + "/sub/data.bin").constData(),
                     QFile::encodeName(kit + "/again.bin").constData()),
              0);
    // The link points at the oversized file, but it is archived as a link, so its target's size is
    // not counted.
    ASSERT_EQ(::symlink(QFile::encodeName(single).constData(),
                        QFile::encodeName(kit + "/hollow").constData()),
              0);
    bool added = false;
    console([&] { added = catalog.addItemToQuarantine(kit, "F", "T", "none", true); });
    ASSERT_TRUE(added) << m_errors.join('\n').toStdString();
    ASSERT_TRUE(catalog.restoreItemFromQuarantine(catalog.lastQuarantinedItem()->uuid()));
    EXPECT_EQ(readFile(kit + "/again.bin"), data);
    EXPECT_EQ(statOf(kit + "/again.bin").st_ino, statOf(kit + "/sub/data.bin").st_ino);
    EXPECT_TRUE(S_ISLNK(modeOf(kit + "/hollow")));
}

// Its user may grow a file once the item was measured (a sparse terabyte costs no disk): the
// hash and the archive each stop at the limit, the item stays whole where it is and nothing is
// kept of it.
TEST_F(QuarantineCatalogTest, AFileThatGrowsAfterTheMeasurementIsNotReadOnAndStaysInPlace)
{
    constexpr qint64 limit = qint64(1) << 20;
    // 1 TiB, made sparse by truncate, so growing to it costs no disk.
    constexpr qint64 grown = qint64(1) << 40;
    QuarantineItemSize::setFileDataLimit(limit);
    const auto restore = qScopeGuard([] {
        QuarantineItemSize::setFileDataLimit(QuarantineItemSize::defaultFileDataLimit);
        QuarantineCatalog::setAfterMeasuringHook({});
    });
    const QString single = original(QStringLiteral("Library/grows.bin"));
    writeFile(single, "small");
    const QString folder = original(QStringLiteral("Library/Grows"));
    writeFile(folder + "/kept.txt", "kept");
    writeFile(folder + "/sub/grows.bin", "small");
    const QString expected = QStringLiteral(
        ": could not archive it: it changed while it was archived: its files came to more than "
        "the quarantine keeps (1 MiB)");

    QuarantineCatalog catalog;
    for (const auto &[item, grows, isFolder] :
         {std::tuple {single, single, false},
          std::tuple {folder, folder + "/sub/grows.bin", true}}) {
        // Once the item is measured, the file is truncated upward to 1 TiB, past what was
        // measured.
        QuarantineCatalog::setAfterMeasuringHook([&grows = grows](const QString &) {
            ASSERT_EQ(::truncate(QFile::encodeName(grows).constData(), grown), 0);
        });
        bool added = true;
        console([&] { added = catalog.addItemToQuarantine(item, "F", "T", "none", isFolder); });
        EXPECT_FALSE(added) << item.toStdString();
        ASSERT_EQ(m_errors.size(), 1) << m_errors.join('\n').toStdString();
        EXPECT_EQ(m_errors.first(), "Error: Not removed: " + item + expected);
        // The file keeps its grown size: it was neither shrunk nor removed.
        EXPECT_EQ(QFileInfo(grows).size(), grown);
    }
    EXPECT_EQ(readFile(folder + "/kept.txt"), "kept");
    EXPECT_TRUE(catalog.quarantineItems().isEmpty());
    EXPECT_EQ(QDir(m_folder).entryList(QDir::Files | QDir::Hidden), QStringList());

    // The archive on its own reads no further either.
    QString error;
    // zipFile on its own stops at the limit and gives the same reason the add reported.
    EXPECT_FALSE(QuarantineZipArchive::zipFile(single, &error));
    // The expected error is the add's message without its ": could not archive it: " prefix.
    EXPECT_EQ(error, expected.mid(QStringLiteral(": could not archive it: ").size()));
    EXPECT_FALSE(QuarantineZipArchive::zipFolderContents(folder, &error));
}

// Archives made by earlier versions (one sealed to its entry, one enciphered whole without a
// binding) still decipher and unpack with everything their entries keep.
TEST_F(QuarantineCatalogTest, ArchivesOfEarlierVersionsStillUnpack)
{
    // Two fixed archives from the test data folder, each copied in under its UUID.
    const QString sealed = QStringLiteral("D7B4B59B-BC59-460B-AC3A-1E9D8E8A9A3C");
    const QString unbound = QStringLiteral("F5A89B88-6DD0-46EF-A607-9CFE3F0D4F72");
    const QString data = qEnvironmentVariable("TESSALY_TEST_DATA") + "/quarantine/";
    for (const QString &uuid : {sealed, unbound})
        ASSERT_TRUE(QFile::copy(data + uuid + ".dat", inQuarantine(uuid + ".dat")));

    QuarantineCatalog catalog;
    // No catalog lists them, so recoverArchivesWithoutEntries unpacks each into Recovered Files
    // under its UUID.
    console([&] { catalog.recoverArchivesWithoutEntries(m_folder); });
    const QString kit = recovered(sealed);
    EXPECT_EQ(readFile(kit + "/a.txt"), "hello\n") << m_status.join('\n').toStdString();
    EXPECT_EQ(modeOf(kit + "/a.txt") & 07777, 0640u);
    // The stored modification time comes back in whole seconds.
    EXPECT_EQ(statOf(kit + "/a.txt").st_mtime, 981173045);
    EXPECT_EQ(ExtendedFileAttributes::getDataValueForName("user.note", kit + "/a.txt"), "kept");
    EXPECT_EQ(readFile(kit + "/sub/b.bin"), QByteArray("\x00\x01+inary\xff", 10));
    EXPECT_TRUE(QFileInfo(kit + "/sub/empty").isDir());
    EXPECT_EQ(QFileInfo(kit + "/link").symLinkTarget(), kit + "/a.txt");
    EXPECT_EQ(readFile(recovered(unbound) + "/a.txt"), "hello\n");
}

// The entry counts where the ZIP format needs its 64-bit forms: each archive restores whole.
TEST_F(QuarantineCatalogTest, ItemsAtTheZipEntryLimitsRestoreWhole)
{
    // Empty files named by number; across the rounds their count crosses 65535, the largest count
    // a 16-bit ZIP field holds.
    const QString folder = original(QStringLiteral("Library/node_modules"));
    ASSERT_TRUE(QDir().mkpath(folder));
    qint64 made = 0;
    const auto fillTo = [&](qint64 count) {
        for (; made < count; ++made) {
            const QByteArray name = QFile::encodeName(folder + QStringLiteral("/%1").arg(made));
            // close(open(...)) makes an empty file; close answering 0 also shows the open
            // succeeded, since closing -1 fails.
            ASSERT_EQ(::close(::open(name.constData(), O_WRONLY | O_CREAT, 0644)), 0);
        }
    };
    QuarantineCatalog catalog;
    // One below, at, and one above the 16-bit boundary; files are added between rounds, so the
    // same folder grows.
    for (const qint64 count : {65534, 65535, 65536}) {
        SCOPED_TRACE(count);
        fillTo(count);
        ASSERT_NO_FATAL_FAILURE(quarantineAndRestore(catalog, folder));
        EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), count);
    }
}

// A file of exactly 4 GiB (sparse: no disk is spent) is quarantined and comes back whole.
TEST_F(QuarantineCatalogTest, AFourGibibyteFileRestoresWhole)
{
    // 4 GiB is 2^32 bytes, one past the largest size a 32-bit ZIP field holds.
    constexpr qint64 size = qint64(4) << 30;
    const QString path = original(QStringLiteral("Library/disk.img"));
    writeFile(path, {});
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Seeking near the end and writing four bytes leaves the file sparse with a known tail to
    // check.
    ASSERT_TRUE(file.seek(size - 4));
    file.write("tail");
    file.close();

    QuarantineCatalog catalog;
    ASSERT_NO_FATAL_FAILURE(quarantineAndRestore(catalog, path, false));
    EXPECT_EQ(QFileInfo(path).size(), size);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ASSERT_TRUE(file.seek(size - 4));
    EXPECT_EQ(file.read(4), "tail");
}

// Whole seconds of any year come back, before 1970 too; a FIFO is made again and a socket is
// named, not made; neither keeps the folder in place.
TEST_F(QuarantineCatalogTest, FarDatesFifosAndSocketsComeBack)
{
    const QString folder = original(QStringLiteral("Library/Helper Kit"));
    writeFile(folder + "/future.txt", "2040");
    writeFile(folder + "/past.txt", "1960");
    // Sets both access and modification times to the given whole seconds.
    const auto setTime = [](const QString &path, time_t seconds) {
        const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    };
    // A time past what a signed 32-bit count of seconds can hold.
    setTime(folder + "/future.txt", 2222121600);
    // A negative time, before 1970.
    setTime(folder + "/past.txt", -315619200);
    // A FIFO with mode 0640, which must be made again with that mode.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + "/pipe").constData(), 0640), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = QFile::encodeName(folder + "/helper.sock");
    // sun_path is a fixed-size array, and the path must fit in it together with its terminating
    // NUL.
    ASSERT_LT(socketPath.size(), qsizetype(sizeof address.sun_path));
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    // bind creates the socket's entry in the folder, and closing the listener leaves that entry in
    // place.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ::close(listener);

    QuarantineCatalog catalog;
    ASSERT_NO_FATAL_FAILURE(quarantineAndRestore(catalog, folder));
    EXPECT_EQ(statOf(folder + "/future.txt").st_mtime, 2222121600);
    EXPECT_EQ(statOf(folder + "/past.txt").st_mtime, -315619200);
    EXPECT_EQ(readFile(folder + "/past.txt"), "1960");
    EXPECT_TRUE(S_ISFIFO(modeOf(folder + "/pipe")));
    EXPECT_EQ(modeOf(folder + "/pipe") & 07777, 0640u);
    // entryExists looks at the name itself, so nothing at all stands at the socket's path after
    // the restore.
    EXPECT_FALSE(SafeFileMove::entryExists(folder + "/helper.sock"));
    EXPECT_TRUE(m_status.contains(" Not restored: helper.sock is a socket and was not made again"))
        << m_status.join('\n').toStdString();
}

// What another program writes into an item once it was read is not archived, so it is not
// removed either: the console says the item changed and stays partly in place; the rest is in
// the quarantine, and restoring it sets the newer entries aside, never over them.
TEST_F(QuarantineCatalogTest, WhatChangesWhileAnItemIsArchivedStaysInPlace)
{
    const QString folder = original(QStringLiteral("Library/Busy Kit"));
    writeFile(folder + "/kept/untouched.txt", "archived");
    writeFile(folder + "/changed.txt", "before");
    const auto restoreHook
        = qScopeGuard([] { QuarantineCatalog::setBeforeRemovingOriginalHook({}); });
    // Before removal, a new file appears in an archived subfolder and an archived file is
    // rewritten with different, longer content.
    QuarantineCatalog::setBeforeRemovingOriginalHook([&](const QString &) {
        writeFile(folder + "/kept/new.txt", "written meanwhile");
        writeFile(folder + "/changed.txt", "after, and longer");
    });

    QuarantineCatalog catalog;
    bool added = true;
    console([&] { added = catalog.addItemToQuarantine(folder, "F", "T", "none", true); });
    EXPECT_FALSE(added);
    EXPECT_EQ(m_errors,
              QStringList {"Error: Not removed whole: " + folder
                           + ": it changed while it was archived; what changed is left "
                             "in place, the rest is quarantined"});
    EXPECT_EQ(readFile(folder + "/kept/new.txt"), "written meanwhile");
    EXPECT_EQ(readFile(folder + "/changed.txt"), "after, and longer");
    // The untouched file was removed, so the item was quarantined in part.
    EXPECT_FALSE(QFileInfo::exists(folder + "/kept/untouched.txt"));
    ASSERT_EQ(catalog.quarantineItems().size(), 1);

    // Cleared before the restore, so nothing more is written into the item while it comes back.
    QuarantineCatalog::setBeforeRemovingOriginalHook({});
    bool restored = false;
    console([&] {
        restored = catalog.restoreItemFromQuarantine(catalog.lastQuarantinedItem()->uuid());
    });
    ASSERT_TRUE(restored) << m_status.join('\n').toStdString();
    EXPECT_EQ(readFile(folder + "/kept/untouched.txt"), "archived");
    // The archived content of changed.txt is back at its path.
    EXPECT_EQ(readFile(folder + "/changed.txt"), "before");
    // The file written meanwhile goes into Recovered Files under the item's folder name and its
    // own relative path.
    EXPECT_EQ(readFile(recovered("Busy Kit/kept/new.txt")), "written meanwhile");
}

// An item with more entries than the quarantine keeps stays in place, unread.
TEST_F(QuarantineCatalogTest, AnItemWithMoreEntriesThanTheLimitStaysInPlace)
{
    // Only entries below the item count: a, sub and sub/b make 3 and pass, and adding sub/c makes
    // 4, which is refused.
    QuarantineItemSize::setEntryLimit(3);
    const auto restoreLimit = qScopeGuard(
        [] { QuarantineItemSize::setEntryLimit(QuarantineItemSize::defaultEntryLimit); });
    const QString folder = original(QStringLiteral("Library/Crowd"));
    writeFile(folder + "/a", "a");
    writeFile(folder + "/sub/b", "b");
    QuarantineCatalog catalog;
    bool added = false;
    console([&] { added = catalog.addItemToQuarantine(folder, "F", "T", "none", true); });
    ASSERT_TRUE(added) << m_errors.join('\n').toStdString();
    ASSERT_TRUE(catalog.restoreItemFromQuarantine(catalog.lastQuarantinedItem()->uuid()));

    writeFile(folder + "/sub/c", "c");
    console([&] { added = catalog.addItemToQuarantine(folder, "F", "T", "none", true); });
    EXPECT_FALSE(added);
    EXPECT_EQ(m_errors,
              QStringList {"Error: Not removed: " + folder
                           + ": could not archive it: it holds more entries than the "
                             "quarantine keeps (3)"});
    EXPECT_EQ(readFile(folder + "/sub/c"), "c");
}

// Restore runs as root in users' folders: a folder on the way to the item swapped for a link
// once the item is unpacked leads nothing there. The item and everything in it took their
// owners and modes through the handles that wrote them, and the same names behind the link
// keep theirs.
TEST_F(QuarantineCatalogTest, AFolderSwappedForALinkAfterUnpackingLeadsNoAttributesElsewhere)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "owners are root's to set";
    const QString library = original(QStringLiteral("Users/alice/Library"));
    const QString victim = m_base + QStringLiteral("/victim");
    // Sets uid and gid to the same number, then the mode.
    const auto own = [](const QString &path, uid_t uid, mode_t mode) {
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), uid, uid), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    };
    writeFile(library + "/Kit/read-only/agent.plist", "agent");
    // Mode 02750 includes the set-group-id bit, which has to come back on the restored file.
    own(library + "/Kit/read-only/agent.plist", 501, 02750);
    // 0500 leaves the folder without write access for its owner, while the file inside it still
    // has to be written on the restore.
    own(library + "/Kit/read-only", 501, 0500);
    own(library + "/Kit", 501, 0750);
    writeFile(library + "/helper.bin", "helper");
    own(library + "/helper.bin", 501, 0640);
    // A root-owned tree at victim with the same relative names, which a restore that followed the
    // link would change.
    for (const QString &name :
         {QStringLiteral("Kit/read-only/agent.plist"), QStringLiteral("helper.bin")}) {
        writeFile(victim + '/' + name, "root's");
        own(victim + '/' + name, 0, 0600);
    }
    own(victim + "/Kit/read-only", 0, 0700);
    own(victim + "/Kit", 0, 0700);

    QuarantineCatalog catalog;
    QStringList uuids;
    for (const auto &[name, folder] : {std::pair {QStringLiteral("Kit"), true},
                                       std::pair {QStringLiteral("helper.bin"), false}}) {
        ASSERT_TRUE(catalog.addItemToQuarantine(library + '/' + name, "F", "T", "none", folder));
        uuids.append(catalog.lastQuarantinedItem()->uuid());
    }
    const auto restoreHook = qScopeGuard([] { QuarantineCatalog::setAfterUnpackingHook({}); });
    // After unpacking, the Library folder is moved aside and a link to victim is put in its place.
    QuarantineCatalog::setAfterUnpackingHook([&](const QString &) {
        ASSERT_TRUE(QDir().rename(library, library + ".moved"));
        ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(),
                            QFile::encodeName(library).constData()),
                  0);
    });
    for (const QString &uuid : std::as_const(uuids)) {
        bool restored = false;
        console([&] { restored = catalog.restoreItemFromQuarantine(uuid); });
        EXPECT_TRUE(restored) << m_status.join('\n').toStdString();
        // Between items the link is removed and Library moved back, so each restore meets the swap
        // anew.
        ASSERT_EQ(::unlink(QFile::encodeName(library).constData()), 0);
        ASSERT_TRUE(QDir().rename(library + ".moved", library));
    }

    const auto ownerAndMode = [](const QString &path) {
        const struct stat info = statOf(path);
        return std::pair {info.st_uid, info.st_mode & 07777};
    };
    // victim's entries keep root's owner and their 0600 or 0700 modes, while the Library moved
    // back holds the user's owners and modes, 02750 included.
    const QList<std::tuple<QString, uid_t, mode_t>> expected {
        {victim + "/Kit", 0, 0700},
        {victim + "/Kit/read-only", 0, 0700},
        {victim + "/Kit/read-only/agent.plist", 0, 0600},
        {victim + "/helper.bin", 0, 0600},
        {library + "/Kit", 501, 0750},
        {library + "/Kit/read-only", 501, 0500},
        {library + "/Kit/read-only/agent.plist", 501, 02750},
        {library + "/helper.bin", 501, 0640},
    };
    for (const auto &[path, uid, mode] : expected)
        EXPECT_EQ(ownerAndMode(path), std::pair(uid, mode)) << path.toStdString();
    EXPECT_EQ(readFile(library + "/Kit/read-only/agent.plist"), "agent");
    EXPECT_EQ(readFile(victim + "/helper.bin"), "root's");
}

// A folder whose entries an archive lists apart (not depth first) is entered again after it
// was finished: what is written into it then lands, and it ends with its entry's mode and time.
TEST_F(QuarantineCatalogTest, AFolderEnteredAgainEndsWithItsOwnModeAndTime)
{
    // Kit's entries lie on both sides of Other/x, so Kit's folder is entered again after Other's
    // entry, with Kit's mode of 0500 already recorded.
    const QByteArray zip = makeZip({{"Kit/", {}, S_IFDIR | 0500},
                                    {"Other/x", "x"},
                                    {"Kit/y", "y"},
                                    {"Kit/sub/", {}, S_IFDIR | 0550},
                                    {"Other/z", "z"}});
    const QString target = m_base + QStringLiteral("/unpacked");
    QString error;
    ASSERT_TRUE(QuarantineZipArchive::unzipData(zip, target, &error)) << error.toStdString();
    EXPECT_EQ(readFile(target + "/Kit/y"), "y");
    EXPECT_EQ(readFile(target + "/Other/z"), "z");
    EXPECT_EQ(modeOf(target + "/Kit") & 07777, 0500u);
    EXPECT_EQ(modeOf(target + "/Kit/sub") & 07777, 0550u);
    // The archive's date, not the time "y" and "sub" were written.
    EXPECT_EQ(statOf(target + "/Kit").st_mtime, statOf(target + "/Kit/y").st_mtime);
}

// A run stopped while writing an archive leaves it unfinished under its own name; the next run
// that takes the lock to write removes it, and only such files of its own.
TEST_F(QuarantineCatalogTest, UnfinishedArchivesOfAStoppedRunGoWhenTheLockIsTaken)
{
    // An upper-case UUID without braces, the form archive names take.
    const auto uuid = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); };
    // The only kind of leftover removed: a regular file of this process's user named with a dot, a
    // UUID and ".dat.partial".
    const QString left = "." + uuid() + ".dat.partial";
    const QString outside = m_base + QStringLiteral("/outside.dat");
    writeFile(outside, "not ours");
    writeFile(inQuarantine(left), "half an archive");
    const QString linked = "." + uuid() + ".dat.partial";
    // A link with a partial-archive name; the file outside that it points at must survive.
    ASSERT_TRUE(QFile::link(outside, inQuarantine(linked)));
    const QString folder = "." + uuid() + ".dat.partial";
    // A folder with a partial-archive name, holding an entry; it is kept.
    ASSERT_TRUE(QDir().mkpath(inQuarantine(folder + "/inside")));
    QStringList kept {linked,
                      folder,
                      "." + uuid() + ".xml.partial",
                      uuid() + ".dat.partial",
                      ".not-a-uuid.dat.partial",
                      "." + uuid() + ".dat.partial.bak"};
    // The first two names are the link and the folder made above; the rest are files whose names
    // differ in the extension, the leading dot, the UUID or a trailing suffix.
    for (const QString &name : kept.mid(2))
        writeFile(inQuarantine(name), "other");
    if (::geteuid() == 0) {
        // As root, a partial archive owned by another user is also left in place.
        const QString others = "." + uuid() + ".dat.partial";
        writeFile(inQuarantine(others), "another user's");
        ASSERT_EQ(::chown(QFile::encodeName(inQuarantine(others)).constData(), 501, 501), 0);
        kept.append(others);
    }

    writeFile(original("a"), "a");
    QuarantineCatalog catalog;
    // Adding an item takes the lock for writing, and that is when the leftover goes.
    ASSERT_TRUE(catalog.addItemToQuarantine(original("a"), "F", "T", "none", false));
    EXPECT_FALSE(SafeFileMove::entryExists(inQuarantine(left)));
    for (const QString &name : std::as_const(kept))
        EXPECT_TRUE(SafeFileMove::entryExists(inQuarantine(name))) << name.toStdString();
    EXPECT_EQ(readFile(outside), "not ours");
    EXPECT_TRUE(QFileInfo::exists(inQuarantine(folder + "/inside")));
}

// A removal that fails leaves the program as it was: the change of group it makes on the way
// clears set-id bits and capabilities, and both come back with the group.
TEST_F(QuarantineCatalogTest, AnItemThatStaysKeepsItsSetIdBitsAndCapabilities)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "owners, capabilities and the immutable flag are root's to set";
    const QString folder = original("Library/Locked");
    const QString path = folder + "/helper";
    writeFile(path, "program");
    const QByteArray encoded = QFile::encodeName(path);
    ASSERT_EQ(::chown(encoded.constData(), 4321, 4322), 0);
    // 06755 sets both the set-user-id and the set-group-id bits.
    ASSERT_EQ(::chmod(encoded.constData(), 06755), 0);
    // cap_net_raw, permitted and effective (version 2 of the attribute).
    const quint32 capability[5] = {0x02000001, 1u << 13, 0, 0, 0};
    // The file system may refuse the capability attribute, so its checks run only if setting it
    // succeeded.
    const bool withCapability
        = ::setxattr(encoded.constData(), "security.capability", capability, sizeof capability, 0)
        == 0;
    // The locked folder keeps the item from being removed.
    if (!testsupport::setImmutable(folder, true))
        GTEST_SKIP() << "the file system keeps no immutable flag";

    QuarantineCatalog catalog;
    bool added = true;
    // The immutable folder makes the removal fail after the group change has already been made.
    console([&] { added = catalog.addItemToQuarantine(path, "F", "T", "none", false); });
    // The folder is unlocked first, so the item can be checked and the tree cleaned up.
    testsupport::setImmutable(folder, false);
    EXPECT_FALSE(added);
    // Both set-id bits survive, and so does the original group.
    EXPECT_EQ(statOf(path).st_mode & 07777, 06755u);
    EXPECT_EQ(statOf(path).st_gid, 4322u);
    if (withCapability) {
        quint32 kept[5] = {};
        EXPECT_EQ(::getxattr(encoded.constData(), "security.capability", kept, sizeof kept),
                  ssize_t(sizeof kept));
        // The capability attribute comes back byte for byte.
        EXPECT_EQ(std::memcmp(kept, capability, sizeof kept), 0);
    }
}
