/*
 * Tests that a scan with removal finds, but never takes, a path that is, holds or lies inside the
 * quarantine or the program's own data folder. The test first quarantines one item so the
 * quarantine has a catalog and an archive. For each protected path it installs a rule naming that
 * path, runs a removal, and checks the refusal line, that the path still exists and that each
 * quarantine file is unchanged byte for byte. A final restore then brings the first item back.
 */
#include "KavoTestSupport.h"

#include <unistd.h>

namespace {
class ProtectedRemovalTest : public KavoMachineTest
{
protected:
    // Replaces the installed rules with one adware entry whose only path item is macPath,
    // HTML-escaped so that a path holding & or < still gives valid XML.
    void installPathRule(const QString &macPath) const
    {
        installRules(QStringLiteral(R"(<zelkmsigs version="2.0.3" modified="2026-12-03">)"
                                    R"(<adware name="Kit"><item type="path">%1</item></adware>)"
                                    R"(</zelkmsigs>)")
                         .arg(macPath.toHtmlEscaped()));
    }
};
} // namespace

// A rule that names the quarantine, a folder above it, something inside it or the program's own
// data finds it, but the removal never takes it: the item fails with a line that says why, the
// quarantine stays as it was, and what was quarantined before still comes back.
TEST_F(ProtectedRemovalTest, AFindingThatIsHoldsOrLiesInsideWhatTheProgramKeepsIsNeverTaken)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "kavo removes as root only";
    const QString quarantineMac
        = QStringLiteral("/Library/Application Support/com.tessaly.quarantine");
    // Puts the quarantine on the fake machine at quarantineMac and rewrites settings.dat so kavo
    // uses it; this must happen before the first scan.
    quarantineFolder = mac.path(quarantineMac + "/");
    writeSettings();
    const QString earlier = mac.writeFile("/Library/Earlier Kit/payload", "earlier");
    mac.writeFile("/Library/Application Support/Tessaly/state", "the program's");
    installPathRule("/Library/Earlier Kit");
    // This first removal fills the quarantine with a catalog and one archive, whose names the
    // cases below need.
    KavoOutput run = kavo({"scan", "-remove", "-noreboot"});
    ASSERT_TRUE(run.out.contains("Items removed: 1\n")) << run.out.toStdString();
    QStringList archives = QDir(quarantineFolder).entryList({"*.dat"}, QDir::Files);
    // With catalog.dat taken out, exactly one name should remain; for example {catalog.dat, X.dat}
    // leaves {X.dat}.
    ASSERT_TRUE(archives.removeOne("catalog.dat"));
    ASSERT_EQ(archives.size(), 1) << archives.join(' ').toStdString();
    const QString archive = archives.first();

    const struct
    {
        QString macPath;
        // The word expected after "it " in the refusal line.
        const char *relation;
    } cases[] = {
        {"/Library", "holds"},
        {"/Library/Application Support", "holds"},
        {quarantineMac, "is"},
        {quarantineMac + "/catalog.dat", "lies inside"},
        {quarantineMac + "/" + archive, "lies inside"},
        {"/Library/Application Support/Tessaly", "is"},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.macPath.toStdString());
        // Captures each quarantine file's bytes before this case's run, so the loop below can show
        // that the refused removal changed nothing.
        const QMap<QString, QByteArray> before = [this] {
            QMap<QString, QByteArray> files;
            for (const QString &name : QDir(quarantineFolder).entryList(QDir::Files)) {
                QFile file(quarantineFolder + name);
                file.open(QIODevice::ReadOnly);
                files.insert(name, file.readAll());
            }
            return files;
        }();
        installPathRule(testCase.macPath);
        run = kavo({"scan", "-remove", "-noreboot"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.out.contains("Items removed: 0\nItems that failed to Remove: 1\n"))
            << run.out.toStdString();
        EXPECT_TRUE(run.err.contains("Not removed: " + mac.path(testCase.macPath) + ": it "
                                     + testCase.relation))
            << run.err.toStdString();
        EXPECT_TRUE(QFileInfo::exists(mac.path(testCase.macPath)));
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            QFile file(quarantineFolder + it.key());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << it.key().toStdString();
            EXPECT_EQ(file.readAll(), it.value()) << it.key().toStdString();
        }
    }

    // Restoring after every refused case shows that the earlier archive and catalog are still
    // usable.
    run = kavo({"quarantine", "-restoreall"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    QFile restored(earlier);
    ASSERT_TRUE(restored.open(QIODevice::ReadOnly));
    EXPECT_EQ(restored.readAll(), "earlier");
}
