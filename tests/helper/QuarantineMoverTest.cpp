/*
 * Checks the root helper's move of findings into a caller's removal folder. ReportedFindings keeps
 * each uid's latest scan, and UninstallLists adds the paths of installed lists and manifests.
 * QuarantineMover moves only the paths that one of these allows and returns every path it did not
 * move. QuarantineMoverTest runs as root over a FakeMac tree whose removal folder belongs to
 * caller. CarriedMountTest adds stalled FUSE mounts made by plainUser, and uses per-thread mount
 * views and CarriedMountCheck to show that a rename never leaves her file system inside the
 * removal folder. Other tests cover refused program folders, login items and the wording of the
 * log.
 */
#include "helper/QuarantineMover.h"

#include "FakeMac.h"
#include "QtPrinters.h"
#include "StalledFuseMount.h"
#include "TestBuses.h"
#include "base/Logger.h"
#include "engine/AdwareFileRemovalAction.h"
#include "engine/AdwareLoginRemovalAction.h"
#include "engine/LoginItems.h"
#include "helper/CarriedMountCheck.h"
#include "helper/ReportedFindings.h"
#include "helper/UninstallLists.h"
#include "platform/FileDescriptor.h"
#include "platform/PropertyList.h"
#include "platform/SafeFileMove.h"
#include "platform/ThreadMountView.h"
#include "platform/UserMounts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <atomic>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <latch>
#include <optional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>

namespace {
constexpr uid_t caller = 4242;
constexpr uid_t otherCaller = 4343;
// The uid that the stalled mounts are made as, and the uid that the log lines name.
constexpr uid_t plainUser = 65534;

// Builds one group with one file action that holds every path, plus one login action per (name,
// user) pair, all named "Evil". With an empty path list it still holds a file action, just with no
// files.
AdwareDetectionGroupPtr groupWith(const QStringList &paths,
                                  const QList<QPair<QString, QString>> &loginItems = {})
{
    auto group = std::make_shared<AdwareDetectionGroup>("Evil", "adware");
    auto files = std::make_shared<AdwareFileRemovalAction>("Evil");
    files->setAdwareFiles(paths);
    group->appendAdware(files);
    for (const auto &[name, user] : loginItems) {
        auto login = std::make_shared<AdwareLoginRemovalAction>("Evil", name);
        login->setAdwareUsers({user});
        group->appendAdware(login);
    }
    return group;
}

void chownPath(const QString &path, uid_t owner)
{
    // lchown changes the link itself and not its target; the owner and the group are both set to
    // the same number.
    ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), owner, owner), 0);
}

class QuarantineMoverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!runningAsRoot())
            GTEST_SKIP() << "moves on behalf of another uid need root";
        // The caller must reach its removal folder through the fixture's private folder.
        ::chmod(QFile::encodeName(QFileInfo(m_mac.root()).path()).constData(), 0755);
        // The folder is made by root and then handed to caller;
        // TheRemovalFolderMustBeTheCallersRealFolder shows that a folder still owned by root is
        // refused.
        m_folder = m_mac.makeFolder("/Users/alice/.Trash/Tessaly Removals");
        chownPath(m_folder, caller);
        m_agent = m_mac.writeFile("/Users/alice/Library/Evil/agent", "evil");
    }

    QStringList move(uid_t uid, const QStringList &paths, const QList<QVariantMap> &items = {})
    {
        // Each call builds a fresh mover over the shared findings and m_lists, which was built
        // from an empty folder list, so only recorded findings can move.
        return QuarantineMover(m_findings, m_lists).move(uid, paths, m_folder, items);
    }

    QStringList removalFolderEntries() const
    {
        // QDir::System is included so that links and special files that land in the folder are
        // counted too.
        return QDir(m_folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    }

    FakeMac m_mac;
    ReportedFindings m_findings;
    UninstallLists m_lists {QStringList {}};
    QString m_folder;
    QString m_agent;
};

TEST_F(QuarantineMoverTest, MovesOnlyReportedPathsAndAnswersOnlyThisRequestsFailures)
{
    const QString bobsFile = m_mac.writeFile("/Users/bob/Documents/private", "bob's");
    const QString gone = m_mac.path("/Users/alice/Library/Evil/gone");
    m_findings.record(caller, {groupWith({m_agent, gone})});

    // bobsFile was never reported and gone is reported but missing, so both come back as failures,
    // in the order of the request; only m_agent moves.
    EXPECT_EQ(move(caller, {bobsFile, m_agent, gone}), QStringList({bobsFile, gone}));
    EXPECT_TRUE(QFile::exists(bobsFile));
    EXPECT_FALSE(QFile::exists(m_agent));
    EXPECT_EQ(removalFolderEntries(), QStringList {"agent"});

    EXPECT_TRUE(move(caller, {}).isEmpty()) << "the earlier request's failures are not answered";

    const QString second = m_mac.writeFile("/Users/alice/Library/Evil/second", "evil");
    m_findings.record(caller, {groupWith({second})});
    // The finding was recorded for caller, so otherCaller is refused. The next line shows that a
    // spelling with "//" and "./" matches the recorded path once it is cleaned.
    EXPECT_EQ(move(otherCaller, {second}), QStringList {second}) << "reported to another uid";
    EXPECT_TRUE(QFile::exists(second));
    EXPECT_EQ(move(caller, {m_mac.path("/Users/alice/Library//Evil/./second")}), QStringList {});
    EXPECT_FALSE(QFile::exists(second));
}

TEST_F(QuarantineMoverTest, TheRemovalFolderMustBeTheCallersRealFolder)
{
    m_findings.record(caller, {groupWith({m_agent})});
    const QString rootsFolder = m_mac.makeFolder("/Users/alice/.Trash/root's");
    const QString linked = m_mac.makeLink(m_folder, "/Users/alice/.Trash/linked");
    // Three folders are tried: one owned by root, a link to the real removal folder, and one that
    // does not exist. Each is refused, and the whole request comes back.
    for (const QString &folder : {rootsFolder, linked, m_mac.path("/Users/alice/.Trash/none")}) {
        EXPECT_EQ(QuarantineMover(m_findings, m_lists).move(caller, {m_agent}, folder, {}),
                  QStringList {m_agent})
            << folder.toStdString();
        EXPECT_TRUE(QFile::exists(m_agent));
    }
    EXPECT_TRUE(removalFolderEntries().isEmpty());
}

TEST_F(QuarantineMoverTest, AParentSwappedForALinkMovesNothingOutsideTheFinding)
{
    const QString outside = m_mac.scratch() + "/outside";
    QDir().mkpath(outside);
    QFile victim(outside + "/agent");
    ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
    victim.write("not yours");
    victim.close();
    m_findings.record(caller, {groupWith({m_agent})});

    // Swapped between the scan and the move: the walk refuses the link.
    const QString parent = QFileInfo(m_agent).path();
    // The parent is set aside and a link to `outside` takes its place, so the reported path now
    // leads to victim.
    ASSERT_TRUE(QDir().rename(parent, parent + ".real"));
    ASSERT_TRUE(QFile::link(outside, parent));
    EXPECT_EQ(move(caller, {m_agent}), QStringList {m_agent});
    EXPECT_TRUE(QFile::exists(victim.fileName()));
    EXPECT_TRUE(removalFolderEntries().isEmpty());

    // Swapped back and forth while moves run: only the real finding may ever arrive.
    ASSERT_TRUE(QFile::remove(parent));
    ASSERT_TRUE(QDir().rename(parent + ".real", parent));
    std::atomic<bool> stop = false;
    // Swaps the parent for the link and back in a tight loop, so each move races against a swap.
    std::thread swapper([&] {
        const QByteArray real = QFile::encodeName(parent);
        const QByteArray aside = QFile::encodeName(parent + ".real");
        const QByteArray target = QFile::encodeName(outside);
        while (!stop) {
            if (::rename(real.constData(), aside.constData()) == 0) {
                ::symlink(target.constData(), real.constData());
                ::unlink(real.constData());
                ::rename(aside.constData(), real.constData());
            }
        }
    });
    // There are 200 rounds. Each round first recreates the agent through a folder opened without
    // following links and with O_NOFOLLOW, so a round that meets the link writes nothing.
    for (int round = 0; round < 200; ++round) {
        // Made again without following the link either, so the test never writes outside.
        FileDescriptor folder(SafeFileMove::openFolderNoFollow(parent));
        if (folder.valid()) {
            FileDescriptor agent(
                ::openat(folder.get(), "agent", O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
            if (agent.valid()) {
                ASSERT_EQ(::write(agent.get(), "evil", 4), 4);
            }
        }
        move(caller, {m_agent});
    }
    stop = true;
    swapper.join();
    // After the race, victim still holds its own bytes, and every entry in the removal folder
    // holds "evil", so nothing from outside was moved.
    ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
    EXPECT_EQ(victim.readAll(), QByteArray("not yours"));
    for (const QString &entry : removalFolderEntries()) {
        QFile moved(m_folder + "/" + entry);
        ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
        EXPECT_EQ(moved.readAll(), QByteArray("evil")) << entry.toStdString();
    }
}

// A user's mount outside the request's view at or below an entry keeps the entry where it is; one
// above it, or beside it under a longer name, does not. The caller's log says why in one line,
// whatever she named her folders.
TEST_F(QuarantineMoverTest, AnEntryWithAUsersMountAtOrBelowItStays)
{
    struct Case
    {
        QString entry;
        QByteArray mountPoint;
        bool stays;
    };
    const QString library = m_mac.makeFolder("/Users/alice/Library");
    const QByteArray libraryBytes = QFile::encodeName(library);
    // The six cases are: a mount exactly at the entry, one deeper below it, one below an unclean
    // spelling (mkpath made the cleaned path), one under a name with a newline and a raw 0xff
    // byte, a sibling whose name only begins like the entry's, and one above the entry. The first
    // four keep their entry.
    const QList<Case> cases {
        {"/At", libraryBytes + "/At", true},
        {"/Below", libraryBytes + "/Below/deep/m", true},
        {"/.//Unclean", libraryBytes + "/Unclean/m", true},
        {"/Odd\nName", libraryBytes + "/Odd\nName/\xff\nFORGED", true},
        {"/Beside", libraryBytes + "/Beside2", false},
        {"/Inside/entry", libraryBytes + "/Inside", false},
    };
    const QString logPath = m_mac.scratch() + "/log.txt";
    // For the rest of the test, this thread's log goes to logPath.
    const Logger::ThreadScope log(std::make_shared<Logger>(logPath));
    for (const Case &test : cases) {
        const QString path = library + test.entry;
        SCOPED_TRACE(path.toStdString());
        const QString made = QDir::cleanPath(path);
        ASSERT_TRUE(QDir().mkpath(made));
        m_findings.record(caller, {groupWith({path})});
        // A mount by uid 65534 at the case's point, given to the mover as its host mount table in
        // place of the real one.
        const UserMounts::Mount hers {7, 0, 65534, test.mountPoint};
        EXPECT_EQ(QuarantineMover(m_findings, m_lists, {hers}).move(caller, {path}, m_folder, {}),
                  test.stays ? QStringList {path} : QStringList {});
        EXPECT_EQ(QFileInfo::exists(made), test.stays);
    }
    QFile written(logPath);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(written.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4) << lines.join('\n').toStdString();
    const QString at = library + "/At";
    EXPECT_TRUE(lines[0].endsWith("Not moved: " + at
                                  + ": a file system that uid 65534 mounted lies at " + at
                                  + " and would go along into the removal folder"))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(" lies at " + library + "/Below/deep/m "));
    // The newline and the 0xff byte are logged as the escapes \n and \xff, so the forged text
    // stays inside a single line.
    EXPECT_TRUE(lines[3].contains("Not moved: " + library + "/Odd\\nName: "));
    EXPECT_TRUE(lines[3].contains(" lies at " + library + "/Odd\\nName/\\xff\\nFORGED "))
        << lines[3].toStdString();
}

TEST_F(QuarantineMoverTest, PathsOfTheInstalledUninstallListsNeedNoScan)
{
    const QString listFolder = m_mac.scratch() + "/resources";
    QDir().mkpath(listFolder);
    const QString helperFile = m_mac.writeFile("/Library/PrivilegedHelperTools/old-helper");
    QFile list(listFolder + "/UninstallGardwellFiles.txt");
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    // The list has a line starting with ';' and an empty line before the path; neither stops the
    // path from counting.
    list.write("; old helper\n\n" + helperFile.toUtf8() + "\n");
    list.close();
    ::chmod(QFile::encodeName(list.fileName()).constData(), 0644);

    const UninstallLists lists({listFolder});
    // No finding was recorded, so the path moves only because the installed list names it.
    EXPECT_TRUE(
        QuarantineMover(m_findings, lists).move(caller, {helperFile}, m_folder, {}).isEmpty());
    EXPECT_FALSE(QFile::exists(helperFile));

    // A list that someone else may change counts for nothing.
    const QString again = m_mac.writeFile("/Library/PrivilegedHelperTools/old-helper");
    ::chmod(QFile::encodeName(list.fileName()).constData(), 0666);
    // At mode 0666 any user could rewrite the list, so this UninstallLists ignores it and the path
    // comes back as a failure.
    const UninstallLists writable({listFolder});
    EXPECT_EQ(QuarantineMover(m_findings, writable).move(caller, {again}, m_folder, {}),
              QStringList {again});
}

TEST_F(QuarantineMoverTest, LoginItemsAreDeletedOnlyFromTheirOwnersListWhenReported)
{
    const QVariantMap list {{"SessionItems",
                             QVariantMap {{"CustomListItems",
                                           QVariantList {QVariantMap {{"Name", "Evil"}},
                                                         QVariantMap {{"Name", "Other"}}}}}}};
    const QString alices
        = m_mac.path("/Users/alice/Library/Preferences/com.apple.loginitems.plist");
    const QString bobs = m_mac.path("/Users/bob/Library/Preferences/com.apple.loginitems.plist");
    m_mac.makeFolder("/Users/alice/Library/Preferences");
    m_mac.makeFolder("/Users/bob/Library/Preferences");
    ASSERT_TRUE(PropertyList::write(alices, list, PropertyList::Format::Binary));
    ASSERT_TRUE(PropertyList::write(bobs, list, PropertyList::Format::Binary));
    m_findings.record(caller, {groupWith({}, {{"Evil", "alice"}})});

    // Three items are requested. Evil for alice comes with plistFilePath pointing at bob's list,
    // Other for alice was never reported, and Evil for bob was reported for alice only. The only
    // deletion is Evil from alice's own list, so the given plistFilePath is not used.
    move(caller, {},
         {{{"name", "Evil"}, {"user", "alice"}, {"plistFilePath", bobs}},
          {{"name", "Other"}, {"user", "alice"}},
          {{"name", "Evil"}, {"user", "bob"}}});
    QStringList left;
    for (const LoginItemEntry &entry : LoginItems::enumerateLoginItems())
        left.append(entry.user() + ":" + entry.name());
    // The lists are read in no fixed order, so they are sorted before the comparison.
    left.sort();
    EXPECT_EQ(left, QStringList({"alice:Other", "bob:Evil", "bob:Other"}));
}

TEST(ReportedFindings, KeepsEachUidsLatestScan)
{
    ReportedFindings findings;
    findings.record(caller, {groupWith({"/m/Users/alice/a", "/m/Users/bob/b"}, {{"Evil", "bob"}})});
    // A cleaned spelling matches. The parent folder, another uid and the empty path do not.
    EXPECT_TRUE(findings.isReportedPath(caller, "/m/Users//alice/./a"));
    EXPECT_FALSE(findings.isReportedPath(caller, "/m/Users/alice"));
    EXPECT_FALSE(findings.isReportedPath(otherCaller, "/m/Users/alice/a"));
    EXPECT_TRUE(findings.isReportedLoginItem(caller, "Evil", "bob"));
    EXPECT_FALSE(findings.isReportedLoginItem(caller, "Evil", "alice"));
    EXPECT_FALSE(findings.isReportedPath(caller, ""));

    // Recording again replaces the uid's earlier scan instead of adding to it, so an empty record
    // clears both paths and login items.
    findings.record(caller, {});
    EXPECT_FALSE(findings.isReportedPath(caller, "/m/Users/alice/a"));
    EXPECT_FALSE(findings.isReportedLoginItem(caller, "Evil", "bob"));
}
} // namespace

TEST_F(QuarantineMoverTest, TheInstalledApplicationMayBeMovedForUninstall)
{
    const QString prefix = m_mac.scratch() + "/prefix";
    const QString bundle = prefix + "/share/tessaly";
    QDir().mkpath(bundle);
    QDir().mkpath(prefix + "/bin");
    const auto write = [](const QString &path) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    };
    write(prefix + "/bin/kavo");
    const QString stranger = m_mac.writeFile("/Users/alice/Documents/notes.txt");
    QFile manifest(bundle + "/InstallManifest.txt");
    ASSERT_TRUE(manifest.open(QIODevice::WriteOnly));
    // The manifest names the installed program and also a user's file outside the prefix.
    manifest.write((prefix + "/bin/kavo\n" + stranger + "\n").toUtf8());
    manifest.close();

    const UninstallLists lists({bundle});
    const QuarantineMover mover(m_findings, lists);
    // Only the folder and the programs below the prefix: a manifest line elsewhere counts not.
    EXPECT_EQ(mover.move(caller, {prefix + "/bin/kavo", bundle, stranger}, m_folder, {}),
              QStringList {stranger});
    EXPECT_FALSE(QFile::exists(bundle));
    EXPECT_FALSE(QFile::exists(prefix + "/bin/kavo"));
    EXPECT_TRUE(QFile::exists(stranger));
}

// A reported path that is, holds or lies inside the quarantine, the program's own data or the
// removal folder itself is answered as a failure and nothing of it moves.
TEST_F(QuarantineMoverTest, FindingsNeverTakeTheProgramsOwnFolders)
{
    const QString quarantined
        = m_mac.writeFile("/Library/Application Support/com.tessaly.quarantine/catalog.dat", "c");
    const QString data = m_mac.writeFile("/Library/Application Support/Tessaly/Data/state", "s");
    // The refused paths are: the folders that hold the program folders, up to the user's home and
    // the .Trash that holds the removal folder; the quarantine and data folders themselves; and
    // files inside them.
    const QStringList refused {
        m_mac.path("/Library/Application Support"),
        m_mac.path("/Library/Application Support/com.tessaly.quarantine"),
        quarantined,
        m_mac.path("/Library/Application Support/Tessaly"),
        data,
        m_mac.path("/Users/alice/.Trash"),
        m_mac.path("/Users/alice"),
    };
    for (const QString &path : refused) {
        SCOPED_TRACE(path.toStdString());
        m_findings.record(caller, {groupWith({path})});
        EXPECT_EQ(move(caller, {path}), QStringList {path});
        EXPECT_TRUE(QFileInfo::exists(path));
        EXPECT_TRUE(removalFolderEntries().isEmpty());
    }
    EXPECT_TRUE(QFileInfo::exists(quarantined));
    EXPECT_TRUE(QFileInfo::exists(data));

    // A neighbour whose name only begins like the quarantine's is an ordinary finding.
    const QString neighbour
        = m_mac.writeFile("/Library/Application Support/com.tessaly.quarantine-helper", "n");
    m_findings.record(caller, {groupWith({neighbour})});
    // The name is compared as a whole component, so "-helper" after the quarantine's name is not
    // inside it.
    EXPECT_TRUE(move(caller, {neighbour}).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(neighbour));
}

namespace {
// Her mounts at or below a folder, from the calling thread's table: never looked for in the
// folder itself, where a dead server would hold the test.
QStringList hersAtOrBelow(const QString &folder)
{
    QStringList points;
    const QByteArray bytes = QFile::encodeName(folder);
    // isAtOrAbove(folder, point) keeps the points equal to the folder or below it, and only those
    // mounted by plainUser. The list is sorted so that a comparison with one expected point is
    // stable.
    const UserMounts table = UserMounts::current();
    for (const UserMounts::Mount &mount : table.mounts()) {
        if (mount.mountedBy == plainUser && UserMounts::isAtOrAbove(bytes, mount.mountPoint))
            points.append(QFile::decodeName(mount.mountPoint));
    }
    points.sort();
    return points;
}

// The names in a folder, read without looking at any entry (one may be her dead mount).
QStringList namesIn(const QString &folder)
{
    QStringList names;
    // Uses only opendir and readdir, with no stat, so a stalled mount among the entries cannot
    // block. A folder that cannot be read gives a marker name, so it never looks empty.
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return {QStringLiteral("(unreadable)")};
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(QFile::decodeName(name));
    }
    ::closedir(dir);
    return names;
}

// The view of a move thread in the helper: her mounts in the fixture left out, those made after
// it unseen.
ThreadMountView::Choice hidingHersBelow(const QString &root)
{
    return ThreadMountView::Choice::othersMounts(caller, root);
}

QString readAll(const QString &path)
{
    QFile file(path);
    // Returns an empty string if the file cannot be opened, so the contains() checks simply fail.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
} // namespace

class CarriedMountTest : public QuarantineMoverTest
{
protected:
    void SetUp() override
    {
        QuarantineMoverTest::SetUp();
        // Stops if the base SetUp already skipped, so no probe mount is tried without root.
        if (IsSkipped())
            return;
        // The probe is mounted and then released when this scope ends; it only tells whether
        // stalled FUSE mounts can be made here.
        const StalledFuseMount probe(m_mac.makeFolder("/probe"), plainUser);
        if (!probe.mounted())
            GTEST_SKIP() << probe.why().toStdString();
    }
    void TearDown() override
    {
        // One carried along anyway is detached where it went; its server is gone by now.
        for (const QString &point : hersAtOrBelow(m_mac.root()))
            ::umount2(QFile::encodeName(point).constData(), MNT_DETACH);
    }
};

// Her mount made on the reported folder once the move's view was taken: the view does not show
// it, the table the move was checked on does not hold it, and the rename carries it along
// outside the view. The folder is put back with her mount, and the answer and the logs say so.
TEST_F(CarriedMountTest, AMountMadeAfterTheViewGoesBackWithItsEntry)
{
    const QString evil = m_mac.makeFolder("/Users/alice/Library/Glimmerbar");
    m_findings.record(caller, {groupWith({evil})});
    const QString logPath = m_mac.scratch() + "/log.txt";
    // viewTaken lets the mount be made only after the view exists, and mounted lets the move start
    // only after the mount exists. So neither the view nor its host table holds her mount.
    std::latch viewTaken(1);
    std::latch mounted(1);
    QString viewError;
    QStringList failed;
    std::thread mover([&] {
        const ThreadMountView view(hidingHersBelow(m_mac.root()));
        viewError = view.error();
        viewTaken.count_down();
        mounted.wait();
        const Logger::ThreadScope log(std::make_shared<Logger>(logPath));
        failed = QuarantineMover(m_findings, m_lists, view.hostMounts())
                     .move(caller, {evil}, m_folder, {});
    });
    viewTaken.wait();
    std::optional<StalledFuseMount> hers;
    // The optional keeps her mount alive past the asserts until the end of the test.
    hers.emplace(evil, plainUser);
    mounted.count_down();
    mover.join();
    ASSERT_TRUE(hers->mounted()) << hers->why().toStdString();
    ASSERT_TRUE(viewError.isEmpty()) << viewError.toStdString();

    // The entry is answered as a failure, her mount is back at evil, and the removal folder has no
    // names in it.
    EXPECT_EQ(failed, QStringList {evil});
    EXPECT_EQ(hersAtOrBelow(m_mac.root()), QStringList {evil});
    EXPECT_TRUE(namesIn(m_folder).isEmpty()) << namesIn(m_folder).join(' ').toStdString();
    const QString written = readAll(logPath);
    EXPECT_TRUE(written.contains("Not moved: " + evil
                                 + ": a file system that uid 65534 mounted "
                                   "went along to "
                                 + m_folder
                                 + "/Glimmerbar in the removal "
                                   "folder; the entry is back where it was"))
        << written.toStdString();
}

// She mounts and unmounts a dead file system below the reported folder while moves of it run,
// each in a view of its own taken a little before: her mount is at her place or gone after each
// move, never in the removal folder, and a move that leaves the folder is answered as a failure.
TEST_F(CarriedMountTest, AMountToggledBelowAMovedFolderNeverStaysInTheRemovalFolder)
{
    const QString evil = m_mac.path("/Users/alice/Library/Glimmerbar");
    const QString sub = evil + "/sub";
    std::atomic<bool> stop = false;
    // Mounts at sub for 20 ms, then leaves it unmounted for 10 ms, round after round.
    std::thread toggler([&] {
        using namespace std::chrono_literals;
        while (!stop) {
            {
                const StalledFuseMount hers(sub, plainUser);
                std::this_thread::sleep_for(20ms);
            }
            std::this_thread::sleep_for(10ms);
        }
    });
    // Stops and joins the toggler on every exit from the test, before `evil` and the fixture go
    // away.
    const auto stopped = qScopeGuard([&] {
        stop = true;
        toggler.join();
    });
    int moved = 0;
    int notMoved = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        SCOPED_TRACE(attempt);
        // Never a look at `sub`, which may be her dead mount.
        ::mkdir(QFile::encodeName(evil).constData(), 0755);
        ::mkdir(QFile::encodeName(sub).constData(), 0755);
        m_findings.record(caller, {groupWith({evil})});
        std::thread mover([&] {
            const ThreadMountView view(hidingHersBelow(m_mac.root()));
            // A delay of 0 to 24 ms, taken from the attempt number, shifts each move to a
            // different point in the toggler's cycle.
            std::this_thread::sleep_for(std::chrono::milliseconds(attempt % 25));
            // A view that could not be taken counts as not moved, and no move is tried.
            const QStringList failed = view.error().isEmpty()
                ? QuarantineMover(m_findings, m_lists, view.hostMounts())
                      .move(caller, {evil}, m_folder, {})
                : QStringList {evil};
            (failed.isEmpty() ? moved : notMoved) += 1;
            // The entry must still be at its place exactly when the move is answered as a failure.
            EXPECT_NE(SafeFileMove::entryExists(evil), failed.isEmpty());
        });
        mover.join();
        // Any carried mount is detached and the folder is emptied, so the next attempt starts with
        // an empty removal folder.
        const QStringList carried = hersAtOrBelow(m_folder);
        EXPECT_TRUE(carried.isEmpty()) << carried.join(' ').toStdString();
        for (const QString &point : carried)
            ::umount2(QFile::encodeName(point).constData(), MNT_DETACH);
        for (const QString &name : namesIn(m_folder))
            QDir(m_folder + "/" + name).removeRecursively();
    }
    // The counts are only recorded as properties; a run where every move fails still passes.
    RecordProperty("moved", moved);
    RecordProperty("notMoved", notMoved);
}

// An entry that cannot be put back (her old name taken meanwhile) stays in the removal folder,
// but her file system does not: it is detached there, from the host's namespace, by a thread in
// a view that never saw it.
TEST_F(CarriedMountTest, AMountThatCannotGoBackIsDetachedWhereItWent)
{
    const QString landed = m_mac.makeFolder("/Users/alice/.Trash/Tessaly Removals/Glimmerbar");
    const QString inner = m_mac.makeFolder("/Users/alice/.Trash/Tessaly Removals/Glimmerbar/in");
    const QString logPath = m_mac.scratch() + "/log.txt";
    std::latch viewTaken(1);
    std::latch mounted(1);
    QString refusal;
    QString stranded;
    std::thread mover([&] {
        const ThreadMountView view(hidingHersBelow(m_mac.root()));
        viewTaken.count_down();
        mounted.wait();
        const Logger::ThreadScope log(std::make_shared<Logger>(logPath));
        // The check is made for the entry's original path. stranded() is then called as if putting
        // the entry back had failed with "File exists".
        CarriedMountCheck check(m_mac.path("/Users/alice/Library/Glimmerbar"));
        refusal = check.refusal(landed);
        if (!refusal.isEmpty())
            stranded = check.stranded(landed, "File exists");
    });
    viewTaken.wait();
    // The inner one first, then one over the folder that holds it.
    const StalledFuseMount below(inner, plainUser);
    const StalledFuseMount outer(landed, plainUser);
    mounted.count_down();
    mover.join();
    ASSERT_TRUE(outer.mounted() && below.mounted());

    EXPECT_FALSE(refusal.isEmpty());
    EXPECT_EQ(stranded, "the user's file system was detached there");
    // The inner mount and the outer mount are both gone from the table, not only the one on
    // landed.
    EXPECT_TRUE(hersAtOrBelow(m_mac.root()).isEmpty())
        << hersAtOrBelow(m_mac.root()).join(' ').toStdString();
    EXPECT_TRUE(readAll(logPath).contains(
        "; the entry could not be put back (File exists); that file system was detached there"))
        << readAll(logPath).toStdString();
}

TEST(CarriedMountCheck, AMountPointIsShownEscapedAndCut)
{
    EXPECT_EQ(CarriedMountCheck::shownPoint("/a/\xff\nb"), "/a/\\xff\\nb");
    // Escaping 5000 newlines would give 10000 characters; the shown point is cut to at most 700
    // and ends in "...".
    const QString longPoint = CarriedMountCheck::shownPoint(QByteArray(5000, '\n'));
    EXPECT_TRUE(longPoint.endsWith("..."));
    EXPECT_LE(longPoint.size(), 700);
    EXPECT_FALSE(longPoint.contains('\n'));
}

// A host table that cannot be read tells nothing of what went along: the entry goes back.
TEST(CarriedMountCheck, AnUnreadableTableKeepsTheEntryWhereItWas)
{
    FakeMac mac;
    const QString folder = mac.makeFolder("/Users/alice/.Trash/Tessaly Removals");
    const QString evil = mac.makeFolder("/Users/alice/Library/Glimmerbar");
    const QString logPath = mac.scratch() + "/log.txt";
    const Logger::ThreadScope log(std::make_shared<Logger>(logPath));
    // Reading with descriptor -1 always fails, so the check gets no table after the rename.
    CarriedMountCheck check(evil, [] { return UserMounts::read(-1); });
    // The scope installs the check for moves made while it lives, so moveIntoFolder consults it.
    const SafeFileMove::RenameCheck::Scope scope(check);
    QString error;
    // The move reports failure, the folder is back where it was, and the removal folder is empty.
    EXPECT_FALSE(SafeFileMove::moveIntoFolder(evil, folder, "Glimmerbar", nullptr, &error));
    EXPECT_TRUE(QFileInfo(evil).isDir());
    EXPECT_TRUE(namesIn(folder).isEmpty());
    EXPECT_TRUE(readAll(logPath).contains("Not moved: " + evil
                                          + ": the host's mount table could not be read after "
                                            "the move (the mount table cannot be read: "))
        << readAll(logPath).toStdString();
}
