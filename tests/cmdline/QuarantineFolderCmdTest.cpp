#include "ImmutableFlag.h"
#include "KavoTestSupport.h"

#include <QScopeGuard>

#include <sys/stat.h>

// The quarantine folder kavo stores is the folder every later command opens, one it can open,
// and a command that says an error about it ends with status 2.
namespace {

const QString agentRules = QStringLiteral(R"(<zelkmsigs version="2.0.1" modified="2026-12-01">
    <adware name="A"><item type="path">/Library/Evil/agent.bin</item></adware></zelkmsigs>)");

mode_t modeOf(const QString &path)
{
    struct stat info
    {
    };
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

class QuarantineFolderCmdTest : public KavoMachineTest
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "kavo manages the quarantine as root only";
        KavoMachineTest::SetUp();
        base = QFileInfo(quarantineDisk.path()).canonicalFilePath();
        installRules(agentRules);
    }

    // A folder path of about 4,900 bytes below the test's disk, past what the kernel takes.
    QString tooLongFolder() const
    {
        QString path = base;
        for (int level = 0; level < 24; ++level)
            path += QLatin1Char('/') + QString(200, QLatin1Char('d'));
        return path;
    }

    QString base;
};

} // namespace

// A folder no later command could open, or one whose text names another folder than the kernel
// reaches, is refused at -path: the error says why, the status is 2, the settings and the disk
// stay as they were.
TEST_F(QuarantineFolderCmdTest, PathStoresOnlyAFolderEveryLaterCommandReaches)
{
    ASSERT_TRUE(QDir().mkpath(base + "/real/inner"));
    ASSERT_TRUE(QFile::link(base + "/real/inner", base + "/link"));
    struct Case
    {
        QString path;
        QString why;
    };
    const QList<Case> refused {
        {tooLongFolder(),
         "its path is too long: the paths of the quarantine's files in it would pass the "
         "system's limit of 4095 bytes"},
        // The kernel takes "link/.." to base/real, the text to base.
        {base + "/link/../q",
         "it holds \"..\", which leads wherever the links before it lead; name the folder "
         "without \"..\""},
    };
    for (const Case &row : refused) {
        SCOPED_TRACE(row.path.left(120).toStdString());
        const KavoOutput run = kavo({"quarantine", "-path", row.path, "-list"});
        EXPECT_EQ(run.exitCode, 2) << run.out.toStdString();
        EXPECT_TRUE(
            run.err.contains(errorLine("The quarantine folder was not changed: " + row.why + ".")))
            << run.err.toStdString();
        EXPECT_FALSE(run.out.contains("Quarantine List:")) << run.out.toStdString();
        EXPECT_EQ(settingsFolder(), quarantineFolder);
    }
    EXPECT_FALSE(QFileInfo::exists(base + "/q"));
    EXPECT_FALSE(QFileInfo::exists(base + "/real/q"));
    EXPECT_FALSE(QFileInfo::exists(base + "/" + QString(200, QLatin1Char('d'))));
}

// A folder past the limit stored by an earlier version takes no item: the removal says why and
// leaves the item in place, and the quarantine commands fail saying why.
TEST_F(QuarantineFolderCmdTest, AStoredFolderPastTheLimitTakesNothing)
{
    const QString agent = mac.writeFile("/Library/Evil/agent.bin", "agent");
    quarantineFolder = tooLongFolder();
    writeSettings();
    const QString refusal
        = "is not used: its path is too long: the paths of the quarantine's files in it would "
          "pass the system's limit of 4095 bytes";

    KavoOutput run = kavo({"scan", "-remove", "-noreboot"});
    EXPECT_EQ(run.exitCode, 1) << run.out.toStdString();
    EXPECT_FALSE(run.out.contains("Items removed: 1")) << run.out.toStdString();
    EXPECT_TRUE(run.err.contains(refusal)) << run.err.toStdString();
    QFile file(agent);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "agent");

    for (const QStringList &arguments :
         {QStringList {"quarantine", "-list"}, QStringList {"quarantine", "-restoreall"}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        run = kavo(arguments);
        EXPECT_EQ(run.exitCode, 2) << run.out.toStdString();
        EXPECT_TRUE(run.err.contains(refusal)) << run.err.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(base + "/" + QString(200, QLatin1Char('d'))));
}

// The program's own default folder, left 0755 by an earlier version, is closed to others by the
// first command that opens it; a folder named with -path keeps the mode it had.
TEST_F(QuarantineFolderCmdTest, TheDefaultFolderIsClosedAgainAFolderNamedKeepsItsMode)
{
    quarantineFolder.clear();
    writeSettings();
    const QString folder = mac.makeFolder("/Library/Application Support/com.tessaly.quarantine");
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    KavoOutput run = kavo({"quarantine", "-list"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(modeOf(folder), 0700u);

    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    const QString agent = mac.writeFile("/Library/Evil/agent.bin", "agent");
    run = kavo({"scan", "-remove", "-noreboot"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(agent));
    EXPECT_TRUE(QFileInfo::exists(folder + "/catalog.dat"));
    EXPECT_EQ(modeOf(folder), 0700u);

    const QString named = base + "/named";
    ASSERT_TRUE(QDir().mkpath(named));
    ASSERT_EQ(::chmod(QFile::encodeName(named).constData(), 0755), 0);
    run = kavo({"quarantine", "-path", named, "-list"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(modeOf(named), 0755u);
}

// The folder passes root's checks, but the quarantine cannot be made in it (its parent is
// immutable, as when a user's race wins between the checks): every command that says so ends
// with status 2, never 0 with an empty list.
TEST_F(QuarantineFolderCmdTest, ACommandThatSaysAnErrorEndsTwo)
{
    const QString frozen = base + "/frozen";
    ASSERT_TRUE(QDir().mkpath(frozen));
    if (!testsupport::setImmutable(frozen, true))
        GTEST_SKIP() << "no immutable flag on this file system";
    const auto thaw = qScopeGuard([&] { testsupport::setImmutable(frozen, false); });
    quarantineFolder = frozen + "/q";
    writeSettings();
    for (const QStringList &arguments :
         {QStringList {"quarantine", "-list"}, QStringList {"quarantine", "-restoreall"},
          QStringList {"quarantine", "-path", frozen + "/other", "-list"}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const KavoOutput run = kavo(arguments);
        ASSERT_TRUE(run.err.contains("Error: ")) << run.out.toStdString();
        EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
    }
}
