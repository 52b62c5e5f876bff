#include "ImmutableFlag.h"
#include "QuarantineTestSupport.h"
#include "quarantine/QuarantineInterruption.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <sys/stat.h>
#include <unistd.h>

// How an item comes back when things get in its way: folders deleted since, a catalog that
// cannot be saved, a restore stopped part way or killed.
using QuarantineRestoreTest = QuarantineFixture;

// Folders deleted after the quarantine are made again by the restore with the owner and mode
// recorded for them, or (entries of earlier versions) like the nearest folder above that exists:
// in a user's folder they are hers, never root's and closed to her.
TEST_F(QuarantineRestoreTest, FoldersMadeAgainAreTheirOwnersAsTheyWere)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to change owners";
    const QString user = original("carol");
    const QString support = user + "/Library/Application Support";
    const QString agent = support + "/Evil/agent.bin";
    writeFile(agent, "agent");
    ASSERT_EQ(QProcess::execute("/bin/chown", {"-R", "4321:4322", user}), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(user + "/Library").constData(), 0750), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(support).constData(), 0711), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(support + "/Evil").constData(), 0755), 0);
    QuarantineCatalog catalog;
    for (const bool recorded : {true, false}) {
        SCOPED_TRACE(recorded ? "recorded" : "not recorded");
        ASSERT_TRUE(catalog.addItemToQuarantine(agent, "F", "T", "none", false));
        if (!recorded) {
            catalog.lastQuarantinedItem()->setParentFolders({});
            ASSERT_TRUE(catalog.save());
        }
        ASSERT_TRUE(QDir(support).removeRecursively());
        bool restored = false;
        console([&] {
            restored = catalog.restoreItemFromQuarantine(catalog.lastQuarantinedItem()->uuid());
        });
        ASSERT_TRUE(restored) << m_status.join('\n').toStdString();
        for (const QString &made : {support, support + "/Evil"}) {
            SCOPED_TRACE(made.toStdString());
            EXPECT_EQ(statOf(made).st_uid, 4321u);
            EXPECT_EQ(statOf(made).st_gid, 4322u);
            EXPECT_EQ(modeOf(made) & 07777, !recorded ? 0750u : made == support ? 0711u : 0755u);
        }
        EXPECT_EQ(readFile(agent), "agent");
        EXPECT_EQ(statOf(agent).st_uid, 4321u);
    }
}

// Failures that keep the item say why and where it stays: a catalog that cannot be saved keeps
// the original in place and names the reason; a restore stopped part way keeps the item in the
// quarantine, and it comes back once what was in the way is gone.
TEST_F(QuarantineRestoreTest, FailuresThatKeepTheItemSayWhyAndWhereItStays)
{
    writeFile(original("Docs/first.bin"), "first");
    writeFile(original("second.bin"), "second");
    QuarantineCatalog catalog;
    ASSERT_TRUE(catalog.addItemToQuarantine(original("Docs/first.bin"), "F", "T", "none", false));
    const QuarantineItemPtr first = catalog.lastQuarantinedItem();
    if (testsupport::setImmutable(inQuarantine("catalog.dat"), true)) {
        bool added = true;
        console([&] {
            added = catalog.addItemToQuarantine(original("second.bin"), "F", "T", "none", false);
        });
        testsupport::setImmutable(inQuarantine("catalog.dat"), false);
        EXPECT_FALSE(added);
        EXPECT_EQ(readFile(original("second.bin")), "second");
        ASSERT_EQ(m_errors.size(), 1) << m_errors.join('\n').toStdString();
        EXPECT_TRUE(m_errors.first().startsWith("Error: Not removed: " + original("second.bin")
                                                + ": the quarantine could not record it: the "
                                                  "catalog "
                                                + inQuarantine("catalog.dat")
                                                + " could not be written: "))
            << m_errors.first().toStdString();
        EXPECT_EQ(catalog.quarantineItems().size(), 1);
    }

    ASSERT_TRUE(QDir().rmdir(original("Docs")));
    writeFile(original("Docs"), "a file where the folder was");
    bool restored = true;
    console([&] { restored = catalog.restoreItemFromQuarantine(first->uuid()); });
    EXPECT_FALSE(restored);
    const QString status = m_status.join('\n');
    EXPECT_TRUE(status.contains(" Not restored, kept in the quarantine: ")) << status.toStdString();
    EXPECT_FALSE(status.contains("cannot be recovered")) << status.toStdString();
    EXPECT_TRUE(QFileInfo::exists(first->quarantineFilePath()));
    ASSERT_TRUE(QFile::remove(original("Docs")));
    console([&] { restored = catalog.restoreItemFromQuarantine(first->uuid()); });
    EXPECT_TRUE(restored) << m_status.join('\n').toStdString();
    EXPECT_EQ(readFile(original("Docs/first.bin")), "first");
}

// A restore that is stopped leaves nothing of the file it was writing, and the item stays in
// the quarantine; what a killed restore left under its temporary names in the folders it
// restores to goes with the next restore there, while a user's file of such a name stays.
TEST_F(QuarantineRestoreTest, AStoppedRestoreLeavesNothingAndTheNextOneRemovesLeftovers)
{
    const QString folder = original("Library/Agents");
    QByteArray large(4 << 20, Qt::Uninitialized);
    QRandomGenerator(3).fillRange(reinterpret_cast<quint32 *>(large.data()),
                                  large.size() / sizeof(quint32));
    writeFile(folder + "/agent.bin", large);
    writeFile(folder + "/Bundle.app/Contents/payload", large);
    QuarantineCatalog catalog;
    ASSERT_TRUE(catalog.addItemToQuarantine(folder + "/agent.bin", "F", "T", "none", false));
    const QuarantineItemPtr file = catalog.lastQuarantinedItem();
    ASSERT_TRUE(catalog.addItemToQuarantine(folder + "/Bundle.app", "F", "T", "none", true));
    const QuarantineItemPtr bundle = catalog.lastQuarantinedItem();

    QuarantineInterruption::requestStop();
    const auto clearStop = qScopeGuard([] { QuarantineInterruption::reset(); });
    bool restored = true;
    console([&] { restored = catalog.restoreItemFromQuarantine(file->uuid()); });
    EXPECT_FALSE(restored);
    EXPECT_TRUE(m_status.contains(" Not restored, kept in the quarantine: the command was "
                                  "interrupted:  "
                                  + folder + "/agent.bin"))
        << m_status.join('\n').toStdString();
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
    EXPECT_TRUE(QFileInfo::exists(file->quarantineFilePath()));
    QuarantineInterruption::reset();

    // Leftovers of a killed run: ours (this user's, under a temporary name) and a user's own.
    writeFile(folder + "/.agent.bin.restore-3k9x0a", large.left(1000));
    writeFile(folder + "/.payload.restore-zz", "part");
    ASSERT_EQ(
        ::symlink("/etc/hostname", QFile::encodeName(folder + "/.link.restore-1").constData()), 0);
    writeFile(folder + "/.notes.restore-mine", "hers, under a name of that form");
    writeFile(folder + "/.notes.restore-", "no digits: not a temporary name");
    QStringList kept {".notes.restore-"};
    if (::geteuid() == 0) {
        ASSERT_EQ(
            ::chown(QFile::encodeName(folder + "/.notes.restore-mine").constData(), 4321, 4321), 0);
        kept.append(".notes.restore-mine");
    }
    ASSERT_TRUE(catalog.restoreItemFromQuarantine(bundle->uuid()));
    ASSERT_TRUE(catalog.restoreItemFromQuarantine(file->uuid()));
    kept.append({"Bundle.app", "agent.bin"});
    kept.sort();
    EXPECT_EQ(
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
        kept);
    EXPECT_EQ(readFile(folder + "/agent.bin"), large);
    EXPECT_EQ(readFile(folder + "/Bundle.app/Contents/payload"), large);
}
