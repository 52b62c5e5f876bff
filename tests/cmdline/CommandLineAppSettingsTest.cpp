/*
 * Exercises the process-wide CommandLineAppSettings singleton against the enciphered,
 * keyed-archive file "settings.dat" in the current working directory. The fixture moves into a
 * temporary folder and resets the four settings the cases touch, because the singleton keeps its
 * values from one case to the next. The helpers write, read and dump the file through the same
 * EncipheredStore and KeyedArchiver/KeyedUnarchiver layers that the settings use. The cases cover
 * which keys are saved and with what mode, and how missing keys and product settings fill values
 * in. They also cover refusal of unusable or, as root, tampered files, the stored-default
 * quarantine folder rule, and root writing only through links that no other user controls.
 */
#include "cmdline/CommandLineAppSettings.h"

#include "FakeMac.h"
#include "cmdline/EncipheredStore.h"
#include "cmdline/QuarantineCmd.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Each case runs in a fresh working directory, where "settings.dat" lives.
class CommandLineAppSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The previous directory is kept so TearDown can return to it. Load and save resolve
        // "settings.dat" against the current directory, which is why file() is built from the
        // temporary folder.
        m_previous = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(work.path()));
        settings.setInstallationToken({});
        settings.setQuarantineFolderPath({});
        settings.setSignatureTimestamp({});
        // dbTTL goes back to defaultDbTTL, not to zero. The first case expects it to be saved as
        // 48, so that is the default's value.
        settings.setDbTTL(CommandLineAppSettings::defaultDbTTL);
    }
    void TearDown() override
    {
        QDir::setCurrent(m_previous);
        // Forget a file refused by the case.
        settings.loadData();
    }

    QString file() const { return work.filePath("settings.dat"); }
    void writeFile(const QVariantMap &values) const
    {
        // A null error string from write means success. A refusal returns its message, as the link
        // case below checks.
        ASSERT_TRUE(EncipheredStore::write(file(), KeyedArchiver::archivedData(values)).isNull());
    }
    QVariantMap readFile() const
    {
        // A read that yields no archive gives an empty map, so to the cases a missing file and a
        // missing key look alike.
        const EncipheredStore::ReadResult read = EncipheredStore::read(file());
        if (!read.archive)
            return {};
        // The class list limits what the unarchiver may create. The stored values are only
        // dictionaries, strings, dates and numbers.
        return KeyedUnarchiver::unarchivedObject(*read.archive,
                                                 {"NSDictionary", "NSString", "NSDate", "NSNumber"})
            .toMap();
    }
    QByteArray bytes() const
    {
        QFile in(file());
        // Returns empty bytes when the file cannot be opened, so a comparison with the original
        // text also fails if the file has gone.
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

    FakeMac mac;
    QTemporaryDir work;
    // A reference to the singleton: state set in one case survives into the next unless SetUp
    // resets it.
    CommandLineAppSettings &settings = CommandLineAppSettings::instance();

private:
    QString m_previous;
};
} // namespace

TEST_F(CommandLineAppSettingsTest, SavesOnlyTheKeysThatAreSetPrivately)
{
    const QDateTime stamp = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
    settings.setSignatureTimestamp(stamp);
    settings.saveData();

    // The empty token and the empty folder are left out of the file, while dbTTL is written even
    // at its default.
    EXPECT_EQ(readFile(), (QVariantMap {{"signatureTimestamp", stamp}, {"dbTTL", 48}}));
    struct stat status
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(file()).constData(), &status), 0);
    // Only the permission bits are compared: the file must be readable and writable by its owner
    // alone.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(CommandLineAppSettingsTest, LoadsWhatWasSavedAndDefaultsTheQuarantineFolder)
{
    const QDateTime stamp = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
    writeFile({{"installationToken", "token-1"}, {"signatureTimestamp", stamp}, {"dbTTL", 12}});
    settings.loadData();
    EXPECT_EQ(settings.installationToken(), "token-1");
    EXPECT_EQ(settings.signatureTimestamp(), stamp);
    EXPECT_EQ(settings.dbTTL(), 12);
    EXPECT_EQ(settings.quarantineFolderPath(), QuarantineCmd::defaultQuarantineFolderPath());
    // The default folder lies under the fake machine's root, so it follows FakeMac rather than the
    // real home.
    EXPECT_TRUE(settings.quarantineFolderPath().startsWith(mac.root() + "/Library/"));

    writeFile({{"quarantineFolderPath", "/q"}});
    settings.loadData();
    EXPECT_EQ(settings.quarantineFolderPath(), "/q");
    EXPECT_EQ(settings.installationToken(), ""); // a missing key clears it
    EXPECT_FALSE(settings.signatureTimestamp().isValid());
    // A missing dbTTL loads as 0, not as defaultDbTTL, because each load replaces every value with
    // what the file holds.
    EXPECT_EQ(settings.dbTTL(), 0);
}

TEST_F(CommandLineAppSettingsTest, TokenComesFromTheProductSettingsWhenTheFileHasNone)
{
    // With no settings file in the fresh folder, the token comes from the product setting. Once
    // the file carries a token, the file wins.
    mac.setProductSetting("Tokens/Installation", "from-product");
    settings.loadData();
    EXPECT_EQ(settings.installationToken(), "from-product");

    writeFile({{"installationToken", "from-file"}, {"dbTTL", 48}});
    settings.loadData();
    EXPECT_EQ(settings.installationToken(), "from-file");
}

TEST_F(CommandLineAppSettingsTest, UnusableFileIsReportedAndNeverOverwritten)
{
    {
        QFile out(file());
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("not a settings file");
    }
    // Set before the load, so the final check shows that a refused file leaves the values in
    // memory untouched.
    settings.setDbTTL(7);
    // The capture spans both the load and the save, since each reports its own refusal on stderr.
    testing::internal::CaptureStderr();
    settings.loadData();
    settings.setSignatureTimestamp(QDateTime::currentDateTimeUtc());
    settings.saveData();
    const std::string errors = testing::internal::GetCapturedStderr();

    EXPECT_NE(errors.find("Settings file " + file().toStdString() + " was not used"),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("Settings were not saved"), std::string::npos) << errors;
    // The original bytes are still there: saveData does not replace a file it could not use.
    EXPECT_EQ(bytes(), "not a settings file");
    EXPECT_EQ(settings.dbTTL(), 7);
}

TEST_F(CommandLineAppSettingsTest, RootRefusesFilesOthersCouldHavePlanted)
{
    // Changing the owner to another uid needs root, so the case is skipped otherwise.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    struct Case
    {
        uid_t owner;
        mode_t mode;
        const char *reason;
    };
    // Each case plants a valid file, then makes it world-writable or gives it to a uid other than
    // 0. Either one must be refused with the given reason.
    for (const Case testCase : {Case {0, 0666, "other users can write it"},
                                Case {65534, 0600, "it is not owned by root"}}) {
        writeFile({{"installationToken", "planted"}, {"dbTTL", 48}});
        ASSERT_EQ(::chmod(QFile::encodeName(file()).constData(), testCase.mode), 0);
        // Group 0 is used in both cases, so only the owner and the mode differ.
        ASSERT_EQ(::chown(QFile::encodeName(file()).constData(), testCase.owner, 0), 0);
        testing::internal::CaptureStderr();
        settings.loadData();
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_NE(errors.find(file().toStdString()), std::string::npos) << errors;
        EXPECT_NE(errors.find(testCase.reason), std::string::npos) << errors;
        EXPECT_NE(settings.installationToken(), "planted");
        // Removed so the next case starts from a file written afresh by writeFile.
        QFile::remove(file());
    }
}

// Earlier versions stored the default folder of the machine named at the time as if it had been
// named. Read back, such a folder is the default again (it follows the machine named now, and is
// saved as no folder); a folder named with "-path" is kept as given, whatever its form.
TEST_F(CommandLineAppSettingsTest, AStoredDefaultFolderFollowsTheMachineNamedNow)
{
    const QString tail = "/Library/Application Support/com.tessaly.quarantine/";
    const QString here = QuarantineCmd::defaultQuarantineFolderPath();
    // Guards the row data: every suffix row assumes the default is the fake root followed by this
    // tail.
    ASSERT_EQ(here, mac.root() + tail);
    struct Case
    {
        QVariantMap stored;
        QString folder; // in use once loaded
        bool saved; // a folder is saved back
    };
    // The fourth row drops the trailing slash, so it no longer ends in the default tail and is
    // kept. The fifth has the tail but is flagged as named, so it is kept as well.
    const QList<Case> cases {
        {{{"quarantineFolderPath", "/mnt/other-disk" + tail}}, here, false},
        {{{"quarantineFolderPath", tail}}, here, false}, // saved without TESSALY_ROOT
        {{{"quarantineFolderPath", "/srv/q"}}, "/srv/q", true},
        {{{"quarantineFolderPath", "/srv" + tail.chopped(1)}}, "/srv" + tail.chopped(1), true},
        {{{"quarantineFolderPath", "/srv" + tail}, {"quarantineFolderNamed", true}},
         "/srv" + tail,
         true},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.stored.value("quarantineFolderPath").toString().toStdString());
        writeFile(row.stored);
        settings.loadData();
        EXPECT_EQ(settings.quarantineFolderPath(), row.folder);
        settings.saveData();
        // A folder that was not saved reads back as an empty string, because value() on a missing
        // key converts to an empty QString.
        EXPECT_EQ(readFile().value("quarantineFolderPath").toString(),
                  row.saved ? row.folder : QString());
    }

    // Set through the setter, the folder counts as named, so a save and a load keep it even though
    // it equals the default.
    settings.setQuarantineFolderPath(here);
    settings.saveData();
    settings.loadData();
    EXPECT_EQ(settings.quarantineFolderPath(), here); // named with "-path": kept
    settings.setQuarantineFolderPath({});
}

// Root writes settings through root's own link in a folder only root may write, never through
// another user's link or a link in a folder others may write: the error names the link and the
// folder it points at gets nothing.
TEST_F(CommandLineAppSettingsTest, RootWritesSettingsOnlyThroughLinksNoOneElseControls)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "links of other users are made as root";
    QTemporaryDir tree;
    // canonicalFilePath resolves any link in the temporary path, so folders built from base match
    // the text of the refusals exactly.
    const QString base = QFileInfo(tree.path()).canonicalFilePath();
    // At 0755, base is writable by root alone. "shared" later gets 01777, writable by everyone
    // with the sticky bit, which makes it the folder others may write.
    ASSERT_EQ(::chmod(QFile::encodeName(base).constData(), 0755), 0);
    ASSERT_TRUE(QDir(base).mkpath("target"));
    ASSERT_TRUE(QDir(base).mkpath("shared"));
    ASSERT_EQ(::chmod(QFile::encodeName(base + "/shared").constData(), 01777), 0);
    // Each link points at "target" and is re-owned with lchown, which changes the link itself
    // rather than the folder it points to.
    const auto link = [&](const QString &name, uid_t owner) {
        const QByteArray path = QFile::encodeName(base + '/' + name);
        ASSERT_EQ(::symlink(QFile::encodeName(base + "/target").constData(), path.constData()), 0);
        ASSERT_EQ(::lchown(path.constData(), owner, owner), 0);
    };
    link("roots", 0);
    link("others", 65534);
    link("shared/roots", 0);
    const struct
    {
        QString folder;
        QString refusal; // empty: written into target
    } rows[] = {
        {base + "/roots", {}},
        {base + "/others", base + "/others is a link of uid 65534, not root's"},
        {base + "/shared/roots",
         base + "/shared/roots is a link in a folder other users may write"},
    };
    const QByteArray archive = KeyedArchiver::archivedData(QVariantMap {{"dbTTL", 48}});
    for (const auto &row : rows) {
        SCOPED_TRACE(row.folder.toStdString());
        // Cleared for each row, so the existence check reflects only this row's write.
        QFile::remove(base + "/target/settings.dat");
        const QString error = EncipheredStore::write(row.folder + "/settings.dat", archive);
        EXPECT_EQ(error.isNull(), row.refusal.isEmpty()) << error.toStdString();
        // For the accepted row the refusal is empty, and every string contains it, so this check
        // only matters for refused rows.
        EXPECT_TRUE(error.contains(row.refusal)) << error.toStdString();
        EXPECT_EQ(QFileInfo::exists(base + "/target/settings.dat"), row.refusal.isEmpty());
    }
}
