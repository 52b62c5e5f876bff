#include "KavoTestSupport.h"
#include "LocalHttpsServer.h"
#include "StalledFuseMount.h"
#include "platform/FileDescriptor.h"

#include <QRandomGenerator>
#include <QScopeGuard>

#include <sys/file.h>
#include <sys/stat.h>

namespace {
const QString quarantineUsage = QStringLiteral(
    "Usage:\n  quarantine [[-path <quarantine_path>] | [-resetpath]]\n\t[-list] \n\t[-restoreall] "
    "\n\t[-restore:<UUID>,<UUID>] \n\t[-restore <UUID>,<UUID>] \n\t[-restore=<UUID>,<UUID>] "
    "\n\t[-deleteall] \n\n");

class QuarantineCmdTest : public KavoMachineTest
{
protected:
    void SetUp() override
    {
        KavoMachineTest::SetUp();
        installRules(R"(<zelkmsigs version="2.0.1" modified="2026-12-01"><adware name="A">
            <item type="path">/Absent</item></adware></zelkmsigs>)");
    }
    static QString folderLine(const QString &folder)
    {
        return "\nQuarantine folder path:\n  " + folder + "\n\n";
    }
};
} // namespace

TEST_F(QuarantineCmdTest, WithoutAnActionShowsTheFolderAndTheUsage)
{
    for (const QStringList &arguments :
         {QStringList {"quarantine"}, QStringList {"quarantine", "-foo:bar"},
          QStringList {"quarantine", "stray"}}) {
        const KavoOutput run = kavo(arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_TRUE(run.out.endsWith(folderLine(quarantineFolder) + quarantineUsage))
            << run.out.toStdString();
    }
    KavoOutput run = kavo({"quarantine", "-list", "-help"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_FALSE(run.out.contains("Quarantine folder path:"));
    EXPECT_TRUE(run.out.endsWith(quarantineUsage));

    run = kavo({"quarantine", "-restorelist"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");

    // A plain word that follows no option is passed over.
    run = kavo({"quarantine", "-list", "stray"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out.contains("Quarantine List:\n  <no files in quarantine>\n"))
        << run.out.toStdString();
}

TEST_F(QuarantineCmdTest, OptionErrorsPrintTheUsage)
{
    struct Case
    {
        QStringList arguments;
        QString error;
    };
    const QList<Case> cases {
        {{"quarantine", "-x"}, "Invalid parameter: -x"},
        {{"quarantine", "-path", "relative/folder", "-list"},
         "The quarantine folder was not changed: relative/folder is not an absolute path."},
        {{"quarantine", "-path", "/srv/q", "-resetpath"},
         "Cannot use the -path and -resetpath parameters together"},
        {{"quarantine", "-path"}, "No path provided for the -path parameter."},
        {{"quarantine", "-path", "-list"}, "No path provided for the -path parameter."},
        {{"quarantine", "-path="}, "No path provided for the -path parameter."},
    };
    for (const Case &row : cases) {
        const KavoOutput run = kavo(row.arguments);
        EXPECT_EQ(run.exitCode, 2) << row.arguments.join(' ').toStdString();
        EXPECT_EQ(run.err, errorLine(row.error)) << row.arguments.join(' ').toStdString();
        EXPECT_TRUE(run.out.endsWith(quarantineUsage)) << run.out.toStdString();
    }
    EXPECT_EQ(settingsFolder(), quarantineFolder);

    writeSettings(QDateTime::currentDateTimeUtc().addSecs(-5));
    const KavoOutput expired = kavo({"quarantine", "-list"});
    EXPECT_EQ(expired.err,
              errorLine("The current rules have expired.  Please update your rules "
                        "before scanning."));
}

TEST_F(QuarantineCmdTest, PathIsTakenAsGiven)
{
    const QString folder = quarantineDisk.path() + "/my-folder_1 (new)";
    KavoOutput run = kavo({"quarantine", "-path", folder});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.endsWith(folderLine(folder))) << run.out.toStdString();
    EXPECT_EQ(settingsFolder(), folder);

    // The option after the path is an option, not more path.
    const QString other = quarantineDisk.path() + "/x:y";
    run = kavo({"quarantine", "-path=" + other, "-list"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(settingsFolder(), other);
    EXPECT_TRUE(run.out.contains(folderLine(other)
                                 + "Quarantine List:\n  <no files in "
                                   "quarantine>\n"))
        << run.out.toStdString();

    // A relative folder that exists is kept as its absolute path.
    ASSERT_TRUE(QDir(work.path()).mkpath("here"));
    run = kavo({"quarantine", "-path", "here"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(settingsFolder(), QFileInfo(work.filePath("here")).canonicalFilePath());

    run = kavo({"quarantine", "-resetpath"});
    const QString standard = mac.path("/Library/Application Support/com.tessaly.quarantine/");
    EXPECT_TRUE(run.out.endsWith(folderLine(standard))) << run.out.toStdString();
    // The default is stored as no folder, so it follows the machine of each run.
    EXPECT_EQ(settingsFolder(), "");
    EXPECT_TRUE(QFileInfo(standard).isDir());
}

TEST_F(QuarantineCmdTest, UuidTokensAreCheckedAndCounted)
{
    KavoOutput run = kavo({"quarantine", "-restore:ABC, sh!ort", "-restore=" + QString(35, 'A')});
    // Nothing of what was asked was restored.
    EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("  UUID is invalid:  ABC\n  UUID is invalid:  short\n"
                                 "  UUID is invalid:  "
                                 + QString(35, 'A') + "\n"))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("\n  Items restored: 0\n\n  Items failed to restore: 3\n"));
    EXPECT_TRUE(scanLog().contains("  UUID is invalid:  ABC"));

    // A well-formed UUID that the catalog does not hold fails to delete.
    run = kavo({"quarantine", "-delete", "00000000-0000-0000-0000-000000000000"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.out.contains("\n  Items deleted: 0\n\n  Items failed to delete: 1\n"))
        << run.out.toStdString();

    run = kavo({"quarantine", "-deleteall"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.contains("\nDelete results:\n\n  Quarantine Catalog does not exist\n"
                                 "  <no files in quarantine>\n"))
        << run.out.toStdString();
}

TEST_F(QuarantineCmdTest, RulesAreCheckedBeforeAndAfterThePrivilegeTest)
{
    LocalHttpsServer server;
    mac.setProductSetting("Network/UpdateServiceURL", server.baseURL());
    mac.setProductSetting("Network/ExtraCAFile", server.caFile());
    mac.setProductSetting("Network/ProbeHost", "127.0.0.1");
    mac.setProductSetting("Tokens/Installation", "inst-7f3c9a1e");
    server.setRoute("/api/v1/updates/manifest.json", LocalHttpsServer::json(226, "{}"));
    // A folder where the rule file belongs: invalid, and the bundled copy cannot replace it.
    ASSERT_TRUE(QFile::remove(installedRules()));
    ASSERT_TRUE(QDir().mkpath(installedRules() + "/in-the-way"));

    const KavoOutput run = kavo({"quarantine", "-help"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Both checks find the rules invalid and ask the update service.
    EXPECT_EQ(server.requests("/api/v1/updates/manifest.json").size(), 2);
    EXPECT_EQ(run.out.count("Updating rules failed."), 2) << run.out.toStdString();
}

// A relative folder in the settings file would follow the working folder: it is refused as
// "-path" refuses it, and the default folder is used instead.
TEST_F(QuarantineCmdTest, ARelativeFolderInTheSettingsIsRefused)
{
    quarantineFolder = QStringLiteral("relative/quarantine");
    writeSettings();
    const KavoOutput run = kavo({"quarantine", "-list"});
    const QString standard = mac.path("/Library/Application Support/com.tessaly.quarantine/");
    EXPECT_TRUE(run.err.contains("The quarantine folder relative/quarantine in "
                                 + QFileInfo(work.filePath("settings.dat")).absoluteFilePath()
                                 + " is not an absolute path; the default folder " + standard
                                 + " is used."))
        << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(folderLine(standard))) << run.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(work.filePath("relative")));
}

// A catalog that cannot be trusted is not an empty quarantine: listing it says why and fails.
TEST_F(QuarantineCmdTest, AListOfARefusedCatalogSaysWhyAndFails)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the catalog is refused for root";
    ASSERT_TRUE(QDir().mkpath(quarantineFolder));
    const QString catalog = quarantineFolder + "catalog.dat";
    QFile file(catalog);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(KeyedArchiver::archivedData(QVariant(QVariantList {})));
    file.close();
    ASSERT_EQ(::chown(QFile::encodeName(catalog).constData(), 4321, 4321), 0);

    const KavoOutput run = kavo({"quarantine", "-list"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains("The quarantine catalog was refused: " + catalog
                                 + " is not owned by root"))
        << run.err.toStdString();
    EXPECT_FALSE(run.out.contains("<no files in quarantine>")) << run.out.toStdString();
}

// A catalog put back from before the last removal leaves that removal's archive without an
// entry. Listing says what the repair did with it and its bytes come back whole; "-deleteall"
// does not claim an empty quarantine over it.
TEST_F(QuarantineCmdTest, AnArchiveARolledBackCatalogLostIsRecoveredAndSaidSo)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "kavo removes and manages the quarantine as root only";
    const auto rulesFor = [](const QString &path) {
        return QStringLiteral(R"(<zelkmsigs version="2.0.1" modified="2026-12-01"><adware name="A">
            <item type="path">%1</item></adware></zelkmsigs>)")
            .arg(path);
    };
    const QByteArray payload("second\0payload", 14);
    for (const QString &action : {QStringLiteral("-list"), QStringLiteral("-deleteall")}) {
        SCOPED_TRACE(action.toStdString());
        QDir(quarantineFolder).removeRecursively();
        const QString first = mac.writeFile("/Library/Evil/first.bin", "first");
        const QString second = mac.writeFile("/Library/Evil/second.bin", payload);
        installRules(rulesFor("/Library/Evil/first.bin"));
        ASSERT_EQ(kavo({"scan", "-remove", "-noreboot"}).exitCode, 0);
        QFile catalog(quarantineFolder + "catalog.dat");
        ASSERT_TRUE(catalog.open(QIODevice::ReadOnly));
        const QByteArray olderCatalog = catalog.readAll();
        catalog.close();
        const QStringList firstArchives = QDir(quarantineFolder).entryList({"*-*.dat"});
        installRules(rulesFor("/Library/Evil/second.bin"));
        ASSERT_EQ(kavo({"scan", "-remove", "-noreboot"}).exitCode, 0);
        ASSERT_FALSE(QFile::exists(second));
        QStringList archives = QDir(quarantineFolder).entryList({"*-*.dat"});
        for (const QString &name : firstArchives)
            archives.removeAll(name);
        ASSERT_EQ(archives.size(), 1);
        const QString uuid = archives.first().left(36);
        ASSERT_TRUE(catalog.open(QIODevice::WriteOnly | QIODevice::Truncate));
        catalog.write(olderCatalog);
        catalog.close();

        const KavoOutput run = kavo({"quarantine", action});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        const QString recovered = quarantineFolder + "Recovered Files/" + uuid;
        EXPECT_TRUE(run.out.contains(" The quarantine catalog has no entry for 1 quarantined "
                                     "item(s):\n Recovered "
                                     + uuid + ".dat (quarantined from " + second
                                     + ") into: " + recovered + "\n"))
            << run.out.toStdString();
        EXPECT_TRUE(scanLog().contains(" Recovered " + uuid + ".dat"));
        QFile back(recovered + "/second.bin");
        ASSERT_TRUE(back.open(QIODevice::ReadOnly));
        EXPECT_EQ(back.readAll(), payload);
        // What another user's item held is for root alone to look at.
        EXPECT_EQ(QFileInfo(recovered).permissions(),
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                      | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
        EXPECT_FALSE(QFile::exists(quarantineFolder + uuid + ".dat"));
        if (action == "-list")
            EXPECT_TRUE(run.out.contains("Path: " + first + "\n")
                        && run.out.contains("Items in quarantine: 1\n"))
                << run.out.toStdString();
        else
            EXPECT_TRUE(run.out.contains("\n  Items deleted: 1\n")) << run.out.toStdString();
        // Repaired once, the folder needs no more repair.
        EXPECT_FALSE(kavo({"quarantine", "-list"}).out.contains("no entry for"));
    }
}

namespace {
// The mode bits of a folder, or -1 when it cannot be examined.
int modeOf(const QString &path)
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}
} // namespace

// Earlier versions stored the default quarantine folder of the machine named when the settings
// were first saved, so a removal from another disk went into that one, or onto the host. The
// default follows the machine named now, and every command that makes it makes it 0700.
TEST_F(QuarantineCmdTest, TheDefaultFolderFollowsTheMachineNamedNow)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "kavo removes and manages the quarantine as root only";
    QTemporaryDir diskB;
    const QString rootB = QFileInfo(diskB.path()).canonicalFilePath();
    ASSERT_TRUE(QDir().mkpath(rootB + "/Users/Shared"));
    const QString tail = QStringLiteral("/Library/Application Support/com.tessaly.quarantine/");
    const QString defaultA = mac.root() + tail;
    const QString defaultB = rootB + tail;
    const bool hostHadOne = QFileInfo::exists(tail);
    installRules(R"(<zelkmsigs version="2.0.1" modified="2026-12-01"><adware name="A">
        <item type="path">/Library/Evil/agent.bin</item></adware></zelkmsigs>)");
    const auto onB = [&](const QStringList &arguments) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TESSALY_ROOT", rootB);
        return runBounded(work.path(), kavoProgram, arguments, environment, 300000);
    };
    const auto expectOnlyOnB = [&] {
        EXPECT_TRUE(QFileInfo(defaultB).isDir());
        EXPECT_EQ(modeOf(defaultB), 0700);
        EXPECT_FALSE(QFileInfo::exists(defaultA));
        if (!hostHadOne) {
            EXPECT_FALSE(QFileInfo::exists(tail));
        }
    };
    // The settings file holds disk A's default (saved while A was named) or, as written now, no
    // folder. (The host's default, saved without TESSALY_ROOT, is read in-process: run here, an
    // old program would put the quarantine on this host.)
    for (const QString &stored : {defaultA, QString()}) {
        SCOPED_TRACE(stored.toStdString());
        QDir(rootB + "/Library").removeRecursively();
        const QString agent = rootB + "/Library/Evil/agent.bin";
        ASSERT_TRUE(QDir().mkpath(rootB + "/Library/Evil"));
        QFile file(agent);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        quarantineFolder = stored;
        writeSettings();

        KavoOutput run = onB({"scan", "-remove", "-noreboot"});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(agent));
        EXPECT_TRUE(QFileInfo::exists(defaultB + "catalog.dat"));
        expectOnlyOnB();
        run = onB({"quarantine", "-list"});
        EXPECT_TRUE(run.out.contains(folderLine(defaultB))) << run.out.toStdString();
        EXPECT_TRUE(run.out.contains("Path: " + agent + "\n")) << run.out.toStdString();
    }

    // The quarantine commands that make the folder make it on B too.
    for (const QString &action : {QStringLiteral("-list"), QStringLiteral("-resetpath")}) {
        SCOPED_TRACE(action.toStdString());
        QDir(rootB + "/Library").removeRecursively();
        quarantineFolder = defaultA;
        writeSettings();
        const KavoOutput run = onB({"quarantine", action});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_TRUE(run.out.contains(folderLine(defaultB))) << run.out.toStdString();
        expectOnlyOnB();
    }

    // A folder named with "-path" stays as given, even one of the default's form.
    ASSERT_EQ(kavo({"quarantine", "-path", defaultA}).exitCode, 0);
    EXPECT_TRUE(onB({"quarantine"}).out.contains(folderLine(defaultA)));
}

namespace {
// Runs a program with no disk named, in a private mount namespace whose "/" is a memory file
// system holding this host's top-level folders (bound) but no "Library" and no "Users": whatever
// the program makes at the top of "/" lands there and vanishes with the namespace, never on this
// host. Standard error ends with "MADE /Library" when the program made it. Nothing (with why)
// when the namespace cannot be made here.
std::optional<KavoOutput> runWithNoDiskNamed(const QString &workingDirectory,
                                             const QStringList &arguments, QString *why)
{
    // clang-format off
    static const QString script = QStringLiteral(R"sh(
new=$1; work=$2; shift 2
mount -t tmpfs -o mode=0755 tessaly-host "$new" || exit 90
for entry in /* /.[!.]*; do
  name=${entry#/}
  case "$name" in Library|Users) continue;; esac
  if [ -L "$entry" ]; then
    ln -s "$(readlink "$entry")" "$new/$name" || exit 90
  elif [ -d "$entry" ]; then
    mkdir "$new/$name" || exit 90
    mount --rbind "$entry" "$new/$name" || exit 90
  elif [ -e "$entry" ]; then
    : > "$new/$name" || exit 90
    mount --bind "$entry" "$new/$name" || exit 90
  fi
done
echo "NAMESPACE READY" >&2
chroot "$new" /bin/sh -c 'cd "$1" && shift && exec "$@"' sh "$work" "$@"
status=$?
if [ -e "$new/Library" ]; then echo "MADE /Library" >&2; fi
exit $status
)sh");
    // clang-format on
    QTemporaryDir newRoot;
    if (!newRoot.isValid()) {
        *why = QStringLiteral("no temporary folder");
        return std::nullopt;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("TESSALY_ROOT"));
    const KavoOutput run = runBounded(workingDirectory, QStringLiteral("/usr/bin/unshare"),
                                      QStringList {"--mount", "--propagation", "private", "/bin/sh",
                                                   "-c", script, "sh", newRoot.path(),
                                                   workingDirectory, QStringLiteral(TESSALY_KAVO)}
                                          + arguments,
                                      environment, 300000);
    if (!run.err.contains("NAMESPACE READY\n")) {
        *why = run.err;
        return std::nullopt;
    }
    return run;
}
} // namespace

// Without TESSALY_ROOT (sudo drops it) the default quarantine folder would be made on this host
// and listed empty: every command that would make or use it stops with the scan's error for a
// root that is no macOS disk. A folder named with "-path" is used as before.
TEST_F(QuarantineCmdTest, WithNoDiskNamedTheDefaultFolderIsNeitherMadeNorUsed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "kavo manages the quarantine as root only";
    quarantineFolder.clear();
    writeSettings();
    const QString uuid = QStringLiteral("0E6B2F4A-7C1D-4E8B-9A3F-5D2C1B0A9E8F");
    const QList<QStringList> commands {{"quarantine", "-list"},
                                       {"quarantine", "-restoreall"},
                                       {"quarantine", "-resetpath"},
                                       {"quarantine", "-deleteall"},
                                       {"quarantine", "-restore", uuid},
                                       {"quarantine", "-delete", uuid},
                                       {"quarantine", "-path", "/bad|path", "-list"}};
    for (const QStringList &arguments : commands) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        QString why;
        const std::optional<KavoOutput> run = runWithNoDiskNamed(work.path(), arguments, &why);
        if (!run)
            GTEST_SKIP() << "no private mount namespace here: " << why.toStdString();
        EXPECT_EQ(run->exitCode, 2) << run->out.toStdString();
        EXPECT_TRUE(run->err.contains(errorLine(
            "/ is no macOS system disk: it has no \"Users\" folder. Name the folder where the "
            "disk is mounted in TESSALY_ROOT, also through sudo (for example: sudo "
            "TESSALY_ROOT=/mnt/macos kavo scan).")))
            << run->err.toStdString();
        EXPECT_FALSE(run->err.contains("MADE /Library")) << run->err.toStdString();
        EXPECT_FALSE(run->out.contains("<no files in quarantine>")) << run->out.toStdString();
    }

    const QString named = work.filePath("named quarantine");
    QString why;
    const std::optional<KavoOutput> run
        = runWithNoDiskNamed(work.path(), {"quarantine", "-path", named, "-list"}, &why);
    ASSERT_TRUE(run.has_value()) << why.toStdString();
    EXPECT_EQ(run->exitCode, 0) << run->err.toStdString();
    EXPECT_TRUE(run->out.contains(folderLine(named)
                                  + "Quarantine List:\n  <no files in "
                                    "quarantine>\n"))
        << run->out.toStdString();
    EXPECT_TRUE(QFileInfo(named).isDir());
    EXPECT_FALSE(run->err.contains("MADE /Library")) << run->err.toStdString();
}

// A catalog names the paths its items came from, and anyone who prepares a disk can write one
// (the default key ships with every copy). A restore acts only on the disk named now, at the
// item's path on its disk: a quarantine copied from disk A onto disk B restores onto B, never
// into A; the disk itself mounted at another path restores there.
TEST_F(QuarantineCmdTest, RestoreActsOnlyOnTheDiskNamedNowWhereverItIsMounted)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "kavo removes and manages the quarantine as root only";
    QTemporaryDir diskB;
    const QString rootB = QFileInfo(diskB.path()).canonicalFilePath();
    ASSERT_TRUE(QDir().mkpath(rootB + "/Users/Shared"));
    const QString tail = QStringLiteral("/Library/Application Support/com.tessaly.quarantine");
    quarantineFolder.clear();
    writeSettings();
    const QString agent = mac.writeFile("/Library/LaunchAgents/com.evil.agent.plist", "<plist/>");
    const QString folder = mac.writeFile("/Library/Evil/Helper.app/payload", "payload");
    installRules(R"(<zelkmsigs version="2.0.1" modified="2026-12-01"><adware name="A">
        <item type="path">/Library/LaunchAgents/com.evil.agent.plist</item>
        <item type="path">/Library/Evil/Helper.app</item></adware></zelkmsigs>)");
    KavoOutput run = kavo({"scan", "-remove", "-noreboot"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    ASSERT_FALSE(QFileInfo::exists(agent));
    ASSERT_TRUE(QDir().mkpath(rootB + "/Library/Application Support"));
    ASSERT_EQ(QProcess::execute("/bin/cp", {"-a", mac.root() + tail, rootB + tail}), 0);

    const auto on = [&](const QString &root, const QStringList &arguments) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TESSALY_ROOT", root);
        return runBounded(work.path(), kavoProgram, arguments, environment, 300000);
    };
    const QList<QPair<QString, QString>> entries
        = listedEntries(on(rootB, {"quarantine", "-list"}).out);
    ASSERT_EQ(entries.size(), 2);
    run = on(rootB, {"quarantine", "-restoreall"});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_TRUE(
        run.out.contains(" Restored to: " + rootB + "/Library/LaunchAgents/com.evil.agent.plist\n"))
        << run.out.toStdString();
    EXPECT_TRUE(QFileInfo(rootB + "/Library/Evil/Helper.app/payload").isFile());
    EXPECT_FALSE(QFileInfo::exists(agent));
    EXPECT_FALSE(QFileInfo::exists(mac.path("/Library/Evil/Helper.app")));

    // Disk A itself, mounted elsewhere (moved here), restores where it is now.
    const QString moved = mac.root() + "-elsewhere";
    ASSERT_EQ(
        ::rename(QFile::encodeName(mac.root()).constData(), QFile::encodeName(moved).constData()),
        0);
    const auto moveBack = qScopeGuard([&] {
        ::rename(QFile::encodeName(moved).constData(), QFile::encodeName(mac.root()).constData());
    });
    EXPECT_EQ(listedEntries(on(moved, {"quarantine", "-list"}).out), entries);
    run = on(moved, {"quarantine", "-restoreall"});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_TRUE(QFileInfo(moved + "/Library/LaunchAgents/com.evil.agent.plist").isFile());
    EXPECT_TRUE(QFileInfo(moved + "/Library/Evil/Helper.app/payload").isFile());
    EXPECT_FALSE(QFileInfo::exists(mac.root()));
}

// The default quarantine folder on the disk is a link (a user's, or one the disk's maker gave to
// uid 0) to a quarantine elsewhere: root's commands neither delete its catalog nor make a folder
// in it.
TEST_F(QuarantineCmdTest, ALinkOnTheDiskLeadsNoQuarantineCommandElsewhere)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "kavo manages the quarantine as root only";
    quarantineFolder.clear();
    writeSettings();
    QTemporaryDir elsewhere;
    const QString victim = QFileInfo(elsewhere.path()).canonicalFilePath();
    const QString catalog = victim + "/catalog.dat";
    QFile file(catalog);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("another quarantine's record");
    file.close();
    const QString support = mac.makeFolder("/Library/Application Support");
    const QByteArray link = QFile::encodeName(support + "/com.tessaly.quarantine");
    for (const uid_t owner : {uid_t(4321), uid_t(0)}) {
        SCOPED_TRACE(owner);
        ::unlink(link.constData());
        ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), link.constData()), 0);
        ASSERT_EQ(::lchown(link.constData(), owner, owner), 0);
        for (const QStringList &arguments :
             {QStringList {"quarantine", "-list"}, QStringList {"quarantine", "-restoreall"}}) {
            const KavoOutput run = kavo(arguments);
            EXPECT_NE(run.exitCode, 0) << run.out.toStdString();
            EXPECT_TRUE(QFileInfo::exists(catalog)) << run.out.toStdString();
            EXPECT_EQ(QDir(victim).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                      QStringList {"catalog.dat"})
                << run.err.toStdString();
        }
    }
}

// Ctrl+C while a large file is restored ends the command as it ends a scan: nothing of the file
// is left (it has no name yet, or a temporary one), the item stays in the quarantine (unless
// the file was already whole) and the next restore brings it back.
TEST_F(QuarantineCmdTest, AnInterruptedRestoreLeavesNothingBehind)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "kavo removes and manages the quarantine as root only";
    QByteArray large(96 << 20, Qt::Uninitialized);
    QRandomGenerator(11).fillRange(reinterpret_cast<quint32 *>(large.data()),
                                   large.size() / sizeof(quint32));
    const QString big = mac.writeFile("/Library/Evil/big.bin", large);
    const QString folder = QFileInfo(big).path();
    installRules(R"(<zelkmsigs version="2.0.1" modified="2026-12-01"><adware name="A">
        <item type="path">/Library/Evil/big.bin</item></adware></zelkmsigs>)");
    ASSERT_EQ(kavo({"scan", "-remove", "-noreboot"}).exitCode, 0);
    ASSERT_FALSE(QFileInfo::exists(big));
    const auto leftovers
        = [&] { return QDir(folder).entryList({"*.restore-*"}, QDir::AllEntries | QDir::Hidden); };

    QProcess restore;
    restore.setWorkingDirectory(work.path());
    restore.start(kavoProgram, {"quarantine", "-restoreall"});
    ASSERT_TRUE(restore.waitForStarted());
    const pid_t pid = pid_t(restore.processId());
    ASSERT_GT(pid, 0);
    // A file being written into the folder, named or not, is open there.
    const auto writing = [&] {
        const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
        for (const QString &fd :
             QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
            if (QFile::symLinkTarget(fds + "/" + fd).startsWith(folder + "/"))
                return true;
        return !leftovers().isEmpty();
    };
    // Interrupted once it writes the file, or at its end if it is quicker than this loop.
    while (!writing() && !restore.waitForFinished(1))
        ;
    if (restore.state() != QProcess::NotRunning)
        ::kill(pid, SIGINT);
    if (!restore.waitForFinished(300000))
        restore.kill();
    const QString out = QString::fromUtf8(restore.readAllStandardOutput());
    EXPECT_EQ(restore.exitStatus(), QProcess::NormalExit) << out.toStdString();
    EXPECT_EQ(leftovers(), QStringList());
    if (restore.exitCode() != 0) {
        EXPECT_TRUE(out.contains(" Not restored, kept in the quarantine: the command was "
                                 "interrupted:  "
                                 + big + "\n"))
            << out.toStdString();
        EXPECT_FALSE(QFileInfo::exists(big));
        EXPECT_EQ(listedEntries(kavo({"quarantine", "-list"}).out).size(), 1);
        EXPECT_EQ(kavo({"quarantine", "-restoreall"}).exitCode, 0);
    }
    QFile back(big);
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_TRUE(back.readAll() == large);
    EXPECT_EQ(leftovers(), QStringList());
}

// A user's FUSE mount over her folder on the disk, whose server never answers, holds no
// quarantine command: root sees the disk as a scan does, the mount hidden and named, and the
// restore goes into the disk's own folder beneath it.
TEST_F(QuarantineCmdTest, AUsersStalledFileSystemHoldsNoRestore)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "kavo removes and manages the quarantine as root only";
    const QString hers = mac.makeFolder("/Users/alice/Library/Application Support");
    const QString agent
        = mac.writeFile("/Users/alice/Library/Application Support/Evil/agent.bin", "agent");
    const QString other = mac.writeFile("/Library/Evil/other.bin", "other");
    installRules(R"(<zelkmsigs version="2.0.1" modified="2026-12-01"><adware name="A">
        <item type="path">/Users/alice/Library/Application Support/Evil/agent.bin</item>
        <item type="path">/Library/Evil/other.bin</item></adware></zelkmsigs>)");
    ASSERT_EQ(kavo({"scan", "-remove", "-noreboot"}).exitCode, 0);
    ASSERT_FALSE(QFileInfo::exists(agent));
    {
        const StalledFuseMount stalled(hers, 65534);
        if (!stalled.mounted())
            GTEST_SKIP() << stalled.why().toStdString();
        const KavoOutput run
            = runKavo(work.path(), {"quarantine", "-restoreall"}, 60000, kavoProgram);
        EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
        EXPECT_TRUE(
            run.out.contains("Not entered: " + hers + ": a file system that uid 65534 mounted\n"))
            << run.out.toStdString();
        EXPECT_TRUE(run.out.contains("\n  Items restored: 2\n")) << run.out.toStdString();
        EXPECT_TRUE(QFileInfo(other).isFile());
    }
    QFile back(agent);
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(back.readAll(), "agent");
}

// Ctrl+C while the restore of the first of three items waits for another run's lock: no item is
// begun after it, each stays in the quarantine and is named and counted as not restored, and
// the command ends with status 2.
TEST_F(QuarantineCmdTest, CtrlCBetweenItemsCountsTheItemsNotRestored)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "kavo removes and manages the quarantine as root only";
    QStringList paths;
    for (const char *name :
         {"/Library/Evil/one.bin", "/Library/Evil/two.bin", "/Library/Evil/three.bin"})
        paths.append(mac.writeFile(name, name));
    installRules(R"(<zelkmsigs version="2.0.1" modified="2026-12-01"><adware name="A">
        <item type="path">/Library/Evil/one.bin</item><item type="path">/Library/Evil/two.bin</item>
        <item type="path">/Library/Evil/three.bin</item></adware></zelkmsigs>)");
    ASSERT_EQ(kavo({"scan", "-remove", "-noreboot"}).exitCode, 0);
    ASSERT_EQ(listedEntries(kavo({"quarantine", "-list"}).out).size(), 3);

    // Another run holds the quarantine's lock.
    const FileDescriptor lock(
        ::open(QFile::encodeName(quarantineFolder).constData(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(lock.valid());
    ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);
    QProcess restore;
    restore.setWorkingDirectory(work.path());
    restore.start(kavoProgram, {"quarantine", "-restoreall"});
    ASSERT_TRUE(restore.waitForStarted());
    QString out;
    while (!out.contains("Restore results:") && restore.waitForReadyRead(60000))
        out += QString::fromUtf8(restore.readAllStandardOutput());
    ASSERT_TRUE(out.contains("Restore results:")) << out.toStdString();
    ::kill(pid_t(restore.processId()), SIGINT);
    ASSERT_TRUE(restore.waitForFinished(60000));
    out += QString::fromUtf8(restore.readAllStandardOutput());

    EXPECT_EQ(restore.exitCode(), 2) << out.toStdString();
    EXPECT_TRUE(out.contains("\n  Items restored: 0\n\n  Items failed to restore: 3\n"))
        << out.toStdString();
    for (const QString &path : paths) {
        EXPECT_FALSE(QFileInfo::exists(path));
        if (path != paths.first()) {
            EXPECT_TRUE(out.contains(" Not restored, kept in the quarantine: the command was "
                                     "interrupted:  "
                                     + path + "\n"))
                << out.toStdString();
        }
    }
    ::flock(lock.get(), LOCK_UN);
    EXPECT_EQ(listedEntries(kavo({"quarantine", "-list"}).out).size(), 3);
    EXPECT_EQ(kavo({"quarantine", "-restoreall"}).exitCode, 0);
    for (const QString &path : paths)
        EXPECT_TRUE(QFileInfo::exists(path));
}

// A restore killed while it puts a folder item together leaves nothing under the item's name,
// only its own marked folder of a temporary name, which the next restore there removes before
// it brings the item back whole.
TEST_F(QuarantineCmdTest, AKilledFolderRestoreLeavesNothingTheNextOneKeeps)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "kavo removes and manages the quarantine as root only";
    QByteArray large(96 << 20, Qt::Uninitialized);
    QRandomGenerator(13).fillRange(reinterpret_cast<quint32 *>(large.data()),
                                   large.size() / sizeof(quint32));
    const QString bundle = mac.makeFolder("/Library/Evil/Kit.app");
    mac.writeFile("/Library/Evil/Kit.app/Contents/a-small", "small");
    mac.writeFile("/Library/Evil/Kit.app/Contents/b-large", large);
    const QString folder = QFileInfo(bundle).path();
    installRules(R"(<zelkmsigs version="2.0.1" modified="2026-12-01"><adware name="A">
        <item type="path">/Library/Evil/Kit.app</item></adware></zelkmsigs>)");
    ASSERT_EQ(kavo({"scan", "-remove", "-noreboot"}).exitCode, 0);
    ASSERT_FALSE(QFileInfo::exists(bundle));
    const auto entries = [&] {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    };

    QProcess restore;
    restore.setWorkingDirectory(work.path());
    restore.start(kavoProgram, {"quarantine", "-restoreall"});
    ASSERT_TRUE(restore.waitForStarted());
    // Killed once the item's first folder is written into its temporary one.
    const auto begun = [&] {
        const QStringList names = entries();
        return !names.isEmpty() && QFileInfo::exists(folder + "/" + names.first() + "/Contents");
    };
    while (!begun() && !restore.waitForFinished(1))
        ;
    if (restore.state() == QProcess::NotRunning)
        GTEST_SKIP() << "the restore ended before it could be killed";
    restore.kill();
    restore.waitForFinished();
    const QStringList left = entries();
    ASSERT_EQ(left.size(), 1);
    EXPECT_TRUE(left.first().startsWith(".Kit.app.restore-")) << left.first().toStdString();

    const KavoOutput again = kavo({"quarantine", "-restoreall"});
    EXPECT_EQ(again.exitCode, 0) << again.out.toStdString();
    EXPECT_EQ(entries(), QStringList {"Kit.app"});
    EXPECT_EQ(QFile(bundle + "/Contents/a-small").size(), 5);
    QFile back(bundle + "/Contents/b-large");
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_TRUE(back.readAll() == large);
}
