#include "ImmutableFlag.h"
#include "QuarantineTestSupport.h"
#include "quarantine/QuarantineInterruption.h"

#include <QDirIterator>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <atomic>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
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
// the quarantine; what a killed restore left under its temporary names (marked as its own) in
// the folders it restores to goes with the next restore there, a folder it was putting together
// included, while an entry that merely has a name of that form stays: root's own file, a link,
// a second name of a marked file.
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

    // Leftovers of a killed run, marked as a restore marks them, and entries that only look so.
    const auto markAsLeftover = [](const QString &path) {
        const char *name = ::geteuid() == 0 ? "trusted.com.tessaly.restore-leftover"
                                            : "user.com.tessaly.restore-leftover";
        ASSERT_EQ(::lsetxattr(QFile::encodeName(path).constData(), name, "1", 1, 0), 0);
    };
    writeFile(folder + "/.agent.bin.restore-3k9x0a", large.left(1000));
    markAsLeftover(folder + "/.agent.bin.restore-3k9x0a");
    writeFile(folder + "/.Bundle.app.restore-7q/Contents/payload", "part");
    markAsLeftover(folder + "/.Bundle.app.restore-7q");
    writeFile(folder + "/.payload.restore-zz", "root's own file");
    ASSERT_EQ(
        ::symlink("/etc/hostname", QFile::encodeName(folder + "/.link.restore-1").constData()), 0);
    writeFile(folder + "/.notes.restore-2024", "hers, under a name of that form");
    writeFile(folder + "/.notes.restore-", "no digits: not a temporary name");
    writeFile(folder + "/.marked.restore-5", "a marked file with a second name");
    markAsLeftover(folder + "/.marked.restore-5");
    ASSERT_EQ(::link(QFile::encodeName(folder + "/.marked.restore-5").constData(),
                     QFile::encodeName(folder + "/.second.restore-6").constData()),
              0);
    QStringList kept {".notes.restore-",     ".payload.restore-zz", ".link.restore-1",
                      ".notes.restore-2024", ".marked.restore-5",   ".second.restore-6"};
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

// Ctrl+C while a folder item is written leaves the disk as it was: nothing of the item (it is
// put together under a temporary name), no folder made on its way, and what stood at its path
// is back there; the item stays in the quarantine and comes back whole later.
TEST_F(QuarantineRestoreTest, AStoppedFolderRestoreLeavesTheDiskAsItWas)
{
    const QString bundle = original("Users/dana/Library/Kit/Bundle.app");
    QByteArray large(64 << 20, Qt::Uninitialized);
    QRandomGenerator(5).fillRange(reinterpret_cast<quint32 *>(large.data()),
                                  large.size() / sizeof(quint32));
    writeFile(bundle + "/Contents/a-first", "first");
    writeFile(bundle + "/Contents/b-large", large);
    writeFile(bundle + "/Contents/c-last", "last");
    QuarantineCatalog catalog;
    ASSERT_TRUE(catalog.addItemToQuarantine(bundle, "F", "T", "none", true));
    const QuarantineItemPtr item = catalog.lastQuarantinedItem();
    ASSERT_TRUE(QDir(original("Users/dana/Library/Kit")).removeRecursively());
    writeFile(original("Users/dana/Library/notes"), "hers");

    // Stopped once the first file is written, wherever it is written.
    std::atomic<bool> done {false};
    std::thread stopper([&] {
        while (!done) {
            QDirIterator it(original("Users/dana/Library"), {"a-first"}, QDir::Files | QDir::Hidden,
                            QDirIterator::Subdirectories);
            if (it.hasNext()) {
                QuarantineInterruption::requestStop();
                return;
            }
            std::this_thread::yield();
        }
    });
    const auto clearStop = qScopeGuard([] { QuarantineInterruption::reset(); });
    bool restored = true;
    console([&] { restored = catalog.restoreItemFromQuarantine(item->uuid()); });
    done = true;
    stopper.join();
    if (restored) {
        GTEST_SKIP() << "the restore ended before it could be stopped";
    }
    EXPECT_TRUE(m_status.contains(" Not restored, kept in the quarantine: the command was "
                                  "interrupted:  "
                                  + bundle))
        << m_status.join('\n').toStdString();
    EXPECT_EQ(QDir(original("Users/dana/Library"))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList {"notes"});
    EXPECT_TRUE(QFileInfo::exists(item->quarantineFilePath()));

    QuarantineInterruption::reset();
    console([&] { restored = catalog.restoreItemFromQuarantine(item->uuid()); });
    ASSERT_TRUE(restored) << m_status.join('\n').toStdString();
    EXPECT_EQ(readFile(bundle + "/Contents/a-first"), "first");
    EXPECT_TRUE(readFile(bundle + "/Contents/b-large") == large);
    EXPECT_EQ(readFile(bundle + "/Contents/c-last"), "last");
}

// A restore that fails after what stood at the item's path was moved aside puts that back.
TEST_F(QuarantineRestoreTest, AFailedRestorePutsBackWhatStoodAtThePath)
{
    const QString bundle = original("Kit/Bundle.app");
    writeFile(bundle + "/Contents/payload", "payload");
    QuarantineCatalog catalog;
    ASSERT_TRUE(catalog.addItemToQuarantine(bundle, "F", "T", "none", true));
    const QuarantineItemPtr item = catalog.lastQuarantinedItem();
    writeFile(bundle + "/mine.txt", "the user's own since");
    QuarantineCatalog::setAfterUnpackingHook({});
    QuarantineInterruption::requestStop();
    const auto clearStop = qScopeGuard([] { QuarantineInterruption::reset(); });
    bool restored = true;
    console([&] { restored = catalog.restoreItemFromQuarantine(item->uuid()); });
    EXPECT_FALSE(restored);
    EXPECT_EQ(readFile(bundle + "/mine.txt"), "the user's own since");
    EXPECT_FALSE(QFileInfo::exists(bundle + "/Contents"));
    EXPECT_TRUE(m_status.contains(" Existing item moved back to: " + bundle))
        << m_status.join('\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(recovered("Bundle.app")));
}

// A folder above the item that is there again but is no longer its recorded owner's (hers was
// deleted, another user made one of that name) takes no item: it stays in the quarantine, saying
// why, and comes back once the folder is hers again.
TEST_F(QuarantineRestoreTest, AFolderOfAnotherOwnerTakesNoItem)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to change owners";
    const QString shared = original("Users/Shared");
    const QString hers = shared + "/hers";
    const QString agent = hers + "/Evil/agent.bin";
    writeFile(agent, "her secret");
    ASSERT_EQ(QProcess::execute("/bin/chown", {"-R", "4321:4321", hers}), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(hers).constData(), 0700), 0);
    QuarantineCatalog catalog;
    ASSERT_TRUE(catalog.addItemToQuarantine(agent, "F", "T", "none", false));
    const QuarantineItemPtr item = catalog.lastQuarantinedItem();
    ASSERT_TRUE(QDir(hers).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(hers + "/Evil"));
    ASSERT_EQ(QProcess::execute("/bin/chown", {"-R", "5555:5555", hers}), 0);

    bool restored = true;
    console([&] { restored = catalog.restoreItemFromQuarantine(item->uuid()); });
    EXPECT_FALSE(restored);
    EXPECT_TRUE(m_status.contains(" Not restored, kept in the quarantine: the folder " + hers
                                  + " belongs to user 5555, and to user 4321 when the item was "
                                    "quarantined:  "
                                  + agent))
        << m_status.join('\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(agent));
    EXPECT_TRUE(QFileInfo::exists(item->quarantineFilePath()));

    ASSERT_EQ(QProcess::execute("/bin/chown", {"-R", "4321:4321", hers}), 0);
    console([&] { restored = catalog.restoreItemFromQuarantine(item->uuid()); });
    EXPECT_TRUE(restored) << m_status.join('\n').toStdString();
    EXPECT_EQ(readFile(agent), "her secret");
}
