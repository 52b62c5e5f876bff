#include "ImmutableFlag.h"
#include "KavoTestSupport.h"
#include "OwnedFolder.h"
#include "TestMount.h"

#include <QDirIterator>
#include <QScopeGuard>

#include <sys/stat.h>

// Root keeps its quarantine only where root alone may write: no one else can rename, replace or
// add a name there. What that leaves to refuse is little, and refusing it costs nothing kept.
namespace {

QString rulesFor(const QStringList &paths)
{
    QString items;
    for (const QString &path : paths)
        items += QStringLiteral("<item type=\"path\">%1</item>").arg(path);
    return QStringLiteral(R"(<zelkmsigs version="2.0.1" modified="2026-12-01"><adware name="A">%1
        </adware></zelkmsigs>)")
        .arg(items);
}

// Every name below the folder with its owner, mode, link count and bytes (a link's target).
QStringList treeState(const QString &folder)
{
    QStringList state;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info
        {
        };
        ::lstat(QFile::encodeName(path).constData(), &info);
        QByteArray content;
        if (S_ISLNK(info.st_mode)) {
            content = QFile::encodeName(QFile::symLinkTarget(path));
        } else if (S_ISREG(info.st_mode)) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                content = file.readAll().toHex();
        }
        state.append(QStringLiteral("%1 %2:%3 %4 %5 %6")
                         .arg(path)
                         .arg(info.st_uid)
                         .arg(info.st_gid)
                         .arg(info.st_mode, 0, 8)
                         .arg(info.st_nlink)
                         .arg(QString::fromLatin1(content)));
    }
    state.sort();
    return state;
}

struct stat statOf(const QString &path)
{
    struct stat info
    {
    };
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info;
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class QuarantineTrustCmdTest : public KavoMachineTest
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "kavo removes and manages the quarantine as root only";
        KavoMachineTest::SetUp();
        base = QFileInfo(quarantineDisk.path()).canonicalFilePath();
    }

    // A folder below the test's disk with that owner and mode.
    QString folder(const QString &relative, uid_t owner, mode_t mode) const
    {
        return makeOwnedFolder(base + "/" + relative, owner, mode);
    }

    // Quarantines the files (Mac paths, each written with its name as its bytes) and answers
    // their host paths with the UUIDs the list gives them.
    QMap<QString, QString> quarantine(const QStringList &macPaths)
    {
        for (const QString &path : macPaths)
            mac.writeFile(path, path.toUtf8());
        installRules(rulesFor(macPaths));
        const KavoOutput removal = kavo({"scan", "-remove", "-noreboot"});
        EXPECT_EQ(removal.exitCode, 0) << removal.err.toStdString();
        QMap<QString, QString> uuids;
        for (const auto &[uuid, path] : listedEntries(kavo({"quarantine", "-list"}).out))
            uuids.insert(path, uuid);
        EXPECT_EQ(uuids.size(), macPaths.size());
        return uuids;
    }

    QString archiveOf(const QString &uuid) const { return quarantineFolder + uuid + ".dat"; }

    QString base;
};

} // namespace

// "-path" names a folder root may keep its quarantine in only when it and every folder above it
// are root's and closed to others; a sticky folder counts only above a folder of root's. Any
// other is refused, saying why, and the settings and the folder stay as they were.
TEST_F(QuarantineTrustCmdTest, RootKeepsItsQuarantineOnlyWhereRootAloneWrites)
{
    const QString sticky = folder("sticky", 0, 01777);
    const QString hers = folder("sticky/hers", 4321, 0755);
    folder("sticky/hers/q", 0, 0700);
    folder("open", 0, 0777);
    const QString group = folder("group", 0, 0770);
    const QString roots = folder("sticky/roots", 0, 0755);
    struct Case
    {
        QString path;
        QString why;
    };
    const QList<Case> refused {
        {hers + "/q", hers + " belongs to uid 4321, not to root"},
        {hers + "/new", hers + " belongs to uid 4321, not to root"},
        {base + "/open/q", base + "/open may be written by other users"},
        {group, group + " may be written by other users"},
        {sticky,
         sticky
             + " may be written by other users (a sticky folder counts only above a folder of "
               "root's)"},
    };
    for (const Case &row : refused) {
        SCOPED_TRACE(row.path.toStdString());
        const KavoOutput run = kavo({"quarantine", "-path", row.path, "-list"});
        EXPECT_EQ(run.exitCode, 2) << run.out.toStdString();
        EXPECT_TRUE(run.err.contains(
            errorLine("The quarantine folder was not changed: run as root, the quarantine is kept "
                      "only where root alone may write, and "
                      + row.why
                      + ". Name a folder that only root may write, and every folder above it "
                        "too.")))
            << run.err.toStdString();
        EXPECT_FALSE(run.out.contains("Quarantine List:")) << run.out.toStdString();
        EXPECT_EQ(settingsFolder(), quarantineFolder);
    }
    EXPECT_FALSE(QFileInfo::exists(hers + "/new"));
    EXPECT_EQ(QDir(hers + "/q").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());

    // Below /tmp-like folders, root's own folders serve, whether there or made now. A folder
    // made now is closed to others; one that was there (say /etc) keeps its mode.
    const QList<std::pair<QString, mode_t>> served {{roots, 0755}, {roots + "/made", 0700}};
    for (const auto &[path, mode] : served) {
        SCOPED_TRACE(path.toStdString());
        const KavoOutput run = kavo({"quarantine", "-path", path, "-list"});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_TRUE(run.out.contains("Quarantine List:\n  <no files in quarantine>\n"))
            << run.out.toStdString();
        EXPECT_EQ(settingsFolder(), path);
        EXPECT_EQ(statOf(path).st_mode & 07777, mode);
    }
}

// A quarantine folder stored in settings.dat that has come to lie in a user's folder is not used
// at all: she could have renamed root's catalog aside (as here), and a repair would unpack every
// archive for her to read. Each command stops with the reason and how to move the quarantine, and
// a removal moves nothing.
TEST_F(QuarantineTrustCmdTest, AStoredFolderOthersMayWriteStopsEveryCommandTouchingNothing)
{
    const QMap<QString, QString> items = quarantine({"/Library/Evil/agent.bin"});
    ASSERT_EQ(items.size(), 1);
    const QString uuid = items.first();
    const QString home = folder("home/carol", 4321, 0755);
    const QString moved = home + "/quarantine";
    ASSERT_EQ(::rename(QFile::encodeName(quarantineFolder.chopped(1)).constData(),
                       QFile::encodeName(moved).constData()),
              0);
    ASSERT_EQ(::rename(QFile::encodeName(moved + "/catalog.dat").constData(),
                       QFile::encodeName(home + "/catalog.aside").constData()),
              0);
    quarantineFolder = moved;
    writeSettings();
    const QStringList before = treeState(home);

    // A removal moves nothing there either.
    const QString other = mac.writeFile("/Library/Evil/other.bin", "other");
    installRules(rulesFor({"/Library/Evil/other.bin"}));
    for (const QStringList &arguments :
         {QStringList {"quarantine", "-list"}, QStringList {"quarantine", "-restoreall"},
          QStringList {"quarantine", "-restore", uuid}, QStringList {"quarantine", "-deleteall"},
          QStringList {"quarantine", "-delete", uuid},
          QStringList {"scan", "-remove", "-noreboot"}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const KavoOutput run = kavo(arguments);
        // A removal that moved nothing leaves its threats: status 1, as on a read-only disk.
        EXPECT_EQ(run.exitCode, arguments.first() == "scan" ? 1 : 2) << run.out.toStdString();
        EXPECT_TRUE(run.err.contains(errorLine(
            "The quarantine folder " + moved
            + " is not used: run as root, the quarantine is kept only where root alone may write, "
              "and "
            + home
            + " belongs to uid 4321, not to root. To move it, name a folder only root may write "
              "with -path, or use -resetpath for the disk's default folder.")))
            << run.err.toStdString();
        EXPECT_EQ(treeState(home), before);
    }
    EXPECT_FALSE(QFileInfo::exists(mac.path("/Library/Evil/agent.bin")));
    EXPECT_EQ(contentOf(other), "other");
}

// A backup of root's quarantine made with hard links (cp -al) is root's own doing: the catalog
// and the archives, each now under two names in folders only root writes, are still taken.
TEST_F(QuarantineTrustCmdTest, ARootHardLinkBackupLeavesTheQuarantineUsable)
{
    const QMap<QString, QString> items
        = quarantine({"/Library/Evil/one.bin", "/Library/Evil/two.bin"});
    ASSERT_EQ(items.size(), 2);
    const QString backup = base + "/backup";
    ASSERT_EQ(QProcess::execute("/bin/cp", {"-al", quarantineFolder.chopped(1), backup}), 0);
    ASSERT_EQ(statOf(quarantineFolder + "catalog.dat").st_nlink, 2u);

    KavoOutput run = kavo({"quarantine", "-list"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(listedEntries(run.out).size(), 2) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("Items in quarantine: 2\n")) << run.out.toStdString();
    run = kavo({"quarantine", "-restoreall"});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("\n  Items restored: 2\n")) << run.out.toStdString();
    for (const QString &path : items.keys())
        EXPECT_EQ(contentOf(path), QFileInfo(path).fileName().prepend("/Library/Evil/").toUtf8());
    EXPECT_TRUE(QFileInfo::exists(backup + "/catalog.dat"));
    for (const QString &uuid : items)
        EXPECT_TRUE(QFileInfo::exists(backup + "/" + uuid + ".dat"));
}

// Deleting an entry unlinks its archive's name and reads nothing, so an archive that fails a
// check (a link, another user's file) goes too, and the words say what was there; one that
// cannot be unlinked stays with its entry, said as such, never as missing.
TEST_F(QuarantineTrustCmdTest, DeletingUnlinksTheArchivesNameWhateverStandsThere)
{
    const QMap<QString, QString> items = quarantine(
        {"/Library/Evil/linked.bin", "/Library/Evil/hers.bin", "/Library/Evil/kept.bin"});
    ASSERT_EQ(items.size(), 3);
    const QString linked = archiveOf(items.value(mac.path("/Library/Evil/linked.bin")));
    const QString hers = archiveOf(items.value(mac.path("/Library/Evil/hers.bin")));
    const QString kept = archiveOf(items.value(mac.path("/Library/Evil/kept.bin")));
    const QString victim = folder("victim", 4321, 0755) + "/notes.txt";
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("her notes");
    }
    ASSERT_TRUE(QFile::remove(linked));
    ASSERT_TRUE(QFile::link(victim, linked));
    ASSERT_EQ(::chown(QFile::encodeName(hers).constData(), 4321, 4321), 0);
    if (!testsupport::setAppendOnly(kept, true))
        GTEST_SKIP() << "no append-only flag on this file system";
    const auto clear = qScopeGuard([&] { testsupport::setAppendOnly(kept, false); });

    const KavoOutput run = kavo({"quarantine", "-deleteall"});
    EXPECT_EQ(run.exitCode, 2) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("  Deleted:  " + linked + " (unread: it was a symbolic link)\n"))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("  Deleted:  " + hers + " (unread: it was not owned by root)\n"))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("  An error occurred deleting the file (it could not be deleted: "
                                 "Operation not permitted):  "
                                 + kept + "\n"))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("  Not deleted, kept in the quarantine:  { uuid = "
                                 + QFileInfo(kept).fileName().left(36)))
        << run.out.toStdString();
    EXPECT_FALSE(run.out.contains("File Missing")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("\n  Items deleted: 2\n")) << run.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(linked) || QFileInfo(linked).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(hers));
    EXPECT_TRUE(QFileInfo::exists(kept));
    EXPECT_EQ(contentOf(victim), "her notes");
    EXPECT_EQ(listedEntries(kavo({"quarantine", "-list"}).out).size(), 1);
}

// An archive that cannot be removed once its item is back (append-only) stays, said so with
// exit status 2, and its entry stays marked restored: no later command unpacks it again as an
// orphan, and a restore once it can go removes it without bringing the item back twice.
TEST_F(QuarantineTrustCmdTest, AnArchiveThatOutlivesItsRestoreIsNeverUnpackedAgain)
{
    const QMap<QString, QString> items = quarantine({"/Library/Evil/agent.bin"});
    ASSERT_EQ(items.size(), 1);
    const QString item = items.firstKey();
    const QString archive = archiveOf(items.first());
    if (!testsupport::setAppendOnly(archive, true))
        GTEST_SKIP() << "no append-only flag on this file system";
    const auto clear = qScopeGuard([&] { testsupport::setAppendOnly(archive, false); });

    KavoOutput run = kavo({"quarantine", "-restoreall"});
    EXPECT_EQ(run.exitCode, 2) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(" Restored to: " + item + "\n")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(" The archive of the restored item could not be removed "
                                 "(Operation not permitted); it stays in the quarantine, marked "
                                 "restored:  "
                                 + archive + "\n"))
        << run.out.toStdString();
    EXPECT_EQ(contentOf(item), "/Library/Evil/agent.bin");

    run = kavo({"quarantine", "-list"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_FALSE(run.out.contains("no entry for")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("        State: restored; its archive could not be removed and "
                                 "stays until it can be\n"))
        << run.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(quarantineFolder + "Recovered Files/" + items.first()));

    ASSERT_TRUE(testsupport::setAppendOnly(archive, false));
    ASSERT_TRUE(QFile::remove(item));
    run = kavo({"quarantine", "-restoreall"});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(" Restored earlier to " + item
                                 + "; its archive is removed now:  " + archive + "\n"))
        << run.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(archive));
    EXPECT_FALSE(QFileInfo::exists(item));
    EXPECT_TRUE(kavo({"quarantine", "-list"}).out.contains("<no files in quarantine>"));
}

// A view an administrator made of a user's folder may show it as root's: through an idmapped bind
// mount (her uid shown as 0) she could rename root's catalog and read what the archives hold;
// through an overlay whose lower layer is hers, what she adds shows in root's folder. Named with
// -path, neither is stored; stored, each stops every command, touching nothing. An overlay of
// root's own folders keeps a quarantine as well as any folder.
TEST_F(QuarantineTrustCmdTest, ViewsOfAUsersFolderAreRefusedAndRootsOverlayServes)
{
    const QMap<QString, QString> items = quarantine({"/Library/Evil/agent.bin"});
    ASSERT_EQ(items.size(), 1);
    const QString hers = folder("hers", 4321, 0755);
    const QString view = folder("view", 0, 0755);
    const QString overlaid = folder("overlaid", 0, 0755);
    const QString served = folder("served", 0, 0755);
    const TestMount idmapped = TestMount::idmappedBind(hers, view, 4321);
    if (!idmapped.made())
        GTEST_SKIP() << idmapped.why().toStdString();
    const TestMount overlay
        = TestMount::overlay({hers}, folder("upper", 0, 0755), folder("work", 0, 0700), overlaid);
    const TestMount rootsOverlay = TestMount::overlay(
        {folder("roots", 0, 0755)}, folder("upper2", 0, 0755), folder("work2", 0, 0700), served);
    if (!overlay.made() || !rootsOverlay.made())
        GTEST_SKIP() << overlay.why().toStdString() << rootsOverlay.why().toStdString();

    const QString idmappedWhy
        = view + " lies on an idmapped mount, which may show another user's files as root's";
    const QString overlayWhy = overlaid + " lies on an overlay mount of " + hers + ", and " + hers
        + " belongs to uid 4321, not to root";
    for (const auto &[path, why] :
         {std::pair {view + "/q", idmappedWhy}, std::pair {overlaid + "/q", overlayWhy}}) {
        SCOPED_TRACE(path.toStdString());
        const KavoOutput run = kavo({"quarantine", "-path", path, "-list"});
        EXPECT_EQ(run.exitCode, 2) << run.out.toStdString();
        EXPECT_TRUE(run.err.contains(
            errorLine("The quarantine folder was not changed: run as root, the quarantine is kept "
                      "only where root alone may write, and "
                      + why
                      + ". Name a folder that only root may write, and every folder above it "
                        "too.")))
            << run.err.toStdString();
        EXPECT_EQ(settingsFolder(), quarantineFolder);
    }
    EXPECT_EQ(treeState(hers), QStringList());

    // Root's quarantine moved into her folder and stored as the view of it.
    ASSERT_EQ(QProcess::execute("/bin/cp", {"-a", quarantineFolder.chopped(1), hers + "/q"}), 0);
    ASSERT_EQ(QProcess::execute("/bin/chown", {"-R", "4321:4321", hers + "/q"}), 0);
    quarantineFolder = view + "/q";
    writeSettings();
    const QStringList before = treeState(hers);
    installRules(rulesFor({"/Library/Evil/other.bin"}));
    const QString other = mac.writeFile("/Library/Evil/other.bin", "other");
    for (const QStringList &arguments :
         {QStringList {"quarantine", "-list"}, QStringList {"quarantine", "-restoreall"},
          QStringList {"quarantine", "-deleteall"}, QStringList {"scan", "-remove", "-noreboot"}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const KavoOutput run = kavo(arguments);
        EXPECT_EQ(run.exitCode, arguments.first() == "scan" ? 1 : 2) << run.out.toStdString();
        EXPECT_TRUE(run.err.contains(errorLine(
            "The quarantine folder " + quarantineFolder
            + " is not used: run as root, the quarantine is kept only where root alone may write, "
              "and "
            + idmappedWhy
            + ". To move it, name a folder only root may write with -path, or use -resetpath for "
              "the disk's default folder.")))
            << run.err.toStdString();
        EXPECT_EQ(treeState(hers), before);
    }
    EXPECT_EQ(contentOf(other), "other");
    EXPECT_FALSE(QFileInfo::exists(items.firstKey()));

    const KavoOutput moved = kavo({"quarantine", "-path", served + "/q", "-list"});
    EXPECT_EQ(moved.exitCode, 0) << moved.err.toStdString();
    EXPECT_EQ(settingsFolder(), served + "/q");
    const KavoOutput removal = kavo({"scan", "-remove", "-noreboot"});
    EXPECT_EQ(removal.exitCode, 0) << removal.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(other));
    EXPECT_EQ(listedEntries(kavo({"quarantine", "-list"}).out).size(), 1);
}
