/*
 * Tests for the uninstaller, which reads a list of old helper paths from the bundle's resource
 * folder. It keeps only the listed paths that exist, expanding a leading ~ to the home folder. It
 * then passes them, together with the Trash folder, to a mover callback. The first fixture points
 * the bundle at a scratch folder and records each mover call instead of moving anything. A second
 * fixture runs the real helper as root and checks that a leftover really lands in the Trash. The
 * once-per-installation flag lives in AppSettings, and resetting the settings lets the check run
 * again.
 */
#include "connections/Uninstaller.h"

#include "ActivatedHelper.h"
#include "BundleInfo.h"
#include "FakeMac.h"
#include "TestBuses.h"
#include "base/AppSettings.h"
#include "base/FolderPaths.h"
#include "base/MainBundle.h"
#include "connections/GardwellAgent.h"
#include "connections/ZelkHelperCommon.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {
// One recorded mover call: the paths handed over and the folder they were to go to.
struct Sent
{
    QStringList paths;
    QString folder;
};

class UninstallerTest : public ::testing::Test
{
protected:
    // Each test gets its own bundle folder inside the fake machine's scratch area, so shipList
    // writes exactly where the uninstaller looks for its list.
    void SetUp() override
    {
        m_bundle = m_mac.scratch() + "/bundle";
        ASSERT_TRUE(QDir().mkpath(m_bundle));
        MainBundle::setResourceFolder(m_bundle);
    }
    // Clearing the resource folder keeps later tests from reading this test's bundle.
    void TearDown() override { MainBundle::setResourceFolder({}); }

    // Writes the bytes unchanged, so a test can ship comment lines, blank lines, CRLF endings or
    // leading spaces and see how the reader treats them.
    void shipList(const QByteArray &list) const
    {
        QFile file(m_bundle + "/UninstallGardwellFiles.txt");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(list);
    }
    // The mover captures this, so the fixture must outlive any Uninstaller that holds it.
    Uninstaller::Mover recorder()
    {
        return [this](const QStringList &paths, const QString &folder) {
            m_sent.append({paths, folder});
        };
    }

    FakeMac m_mac;
    QString m_bundle;
    QList<Sent> m_sent;
};
} // namespace

// The list holds a ';' comment, a blank line, two real paths, a missing path and two repeats of
// the first path (one with CRLF, one indented). Only the two real paths come back, once each and
// in listed order.
TEST_F(UninstallerTest, SendsOnlyTheListedPathsThatExistWithTheHomeExpanded)
{
    const QString home = FolderPaths::homeFolder();
    ASSERT_TRUE(QDir().mkpath(home + "/Old Helper"));
    const QString absolute = m_mac.writeFile("/Library/OldHelperTool");
    shipList("; an earlier helper\n\n~/Old Helper\n" + QFile::encodeName(absolute)
             + "\n/nowhere/old\n~/Old Helper\r\n ~/Old Helper\n");
    AppSettings settings;
    Uninstaller uninstaller(settings, recorder());
    uninstaller.uninstallPreviousGardwellFiles();

    ASSERT_EQ(m_sent.size(), 1);
    EXPECT_EQ(m_sent.at(0).paths, QStringList({home + "/Old Helper", absolute}));
    const QString trash = FolderPaths::getSystemFolderPath(FolderPaths::Trash);
    EXPECT_EQ(m_sent.at(0).folder, trash);
    // The Trash is created when absent, since the mover is only ever given a folder that exists.
    EXPECT_TRUE(QFileInfo(trash).isDir()) << "the helper moves only into a folder that exists";
    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(trash).constData(), &info), 0);
    // Masking with 077 keeps the group and other permission bits, and both must be zero.
    EXPECT_EQ(info.st_mode & 077, 0u) << "a Trash made here is the user's alone";

    // The platform detects the list's encoding (here UTF-16 with a byte-order mark).
    auto toUtf16 = QStringEncoder(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
    // existingListedPaths takes raw bytes, so the same expansion works on a UTF-16LE list that
    // begins with a byte-order mark.
    const QByteArray utf16 = toUtf16(QStringLiteral("~/Old Helper\n"));
    EXPECT_EQ(Uninstaller::existingListedPaths(utf16), QStringList({home + "/Old Helper"}));
}

TEST_F(UninstallerTest, RunsOncePerInstallationWhateverTheOutcome)
{
    AppSettings settings;
    Uninstaller uninstaller(settings, recorder());
    // No list is shipped, yet the check still counts as done.
    uninstaller.checkRemoveOldGardwell(); // no list shipped: nothing to send
    EXPECT_TRUE(m_sent.isEmpty());
    // A fresh AppSettings reads the flag back, so the flag is stored and not just held in memory.
    EXPECT_TRUE(AppSettings().didCheckRemoveGardwell()) << "saved, as a new process reads it";

    ASSERT_TRUE(QDir().mkpath(FolderPaths::homeFolder() + "/Old Helper"));
    shipList("~/Old Helper\n");
    // Although a list now exists, the saved flag stops a second run, so nothing is sent.
    uninstaller.checkRemoveOldGardwell();
    EXPECT_TRUE(m_sent.isEmpty());

    // Resetting the settings clears the flag, so the next check reads the list and sends one
    // batch.
    settings.reset();
    uninstaller.checkRemoveOldGardwell();
    EXPECT_EQ(m_sent.size(), 1);
}

// The shipped list and the real helper: the old files go to the running user's Trash.
class UninstallerHelperTest : public BusTest
{
};

TEST_F(UninstallerHelperTest, TheHelperMovesTheShippedListsLeftoversToTheTrash)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "the helper owns its name only as root";
    FakeMac mac;
    ActivatedHelper helper;
    QString error;
    // Prepares the activated helper on the fake machine's root with the single right named here,
    // and prints the helper's error if preparation fails.
    ASSERT_TRUE(helper.prepare(mac.root(), {ZelkHelperCommon::MoveFilesRight}, &error))
        << error.toStdString();
    // Uses the list that is really built into the resources, which the test expects to name the
    // folder created below.
    MainBundle::setResourceFolder(QString::fromUtf8(BundleInfo::builtResourcesDir));
    const QString leftover
        = FolderPaths::homeFolder() + "/Library/Application Support/com.tessaly.helper";
    ASSERT_TRUE(QDir().mkpath(leftover));

    AppSettings settings;
    // The completion callback ignores its result, so success is judged only by what ends up on
    // disk.
    Uninstaller uninstaller(settings, [](const QStringList &paths, const QString &folder) {
        GardwellAgent::instance().removeFiles(paths, folder, {},
                                              [](bool, const QStringList &, const BusError &) {});
    });
    uninstaller.checkRemoveOldGardwell();
    // Cleared before the assertions, so a failing expectation cannot leave later tests reading the
    // built resources.
    MainBundle::setResourceFolder({});

    const QString trashed
        = FolderPaths::getSystemFolderPath(FolderPaths::Trash) + "/com.tessaly.helper";
    // The move goes through the helper, so the test polls until the folder appears in the Trash.
    EXPECT_TRUE(waitFor([&] { return QFileInfo(trashed).isDir(); }));
    EXPECT_FALSE(QFileInfo::exists(leftover));
}
