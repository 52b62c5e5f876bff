/*
 * Checks that names beginning with U+FEFF, or made of it alone, survive removal, listing and
 * restore unchanged. One scan quarantines both items, the list shows both host paths, a restore
 * puts each file's bytes back, and a last list finds the quarantine empty.
 */
#include "KavoTestSupport.h"

namespace {
class QuarantineTextsTest : public KavoMachineTest
{
};
} // namespace

// A name may begin with U+FEFF or be nothing else: the catalog keeps it whole, so the items are
// listed under their names and restored where they were.
TEST_F(QuarantineTextsTest, NamesMadeWithAByteOrderMarkAreListedAndRestored)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "kavo scans as root only";
    // One folder name carries the mark before "Evil Kit"; the other file's whole name is the mark.
    const QString bom(QChar(0xFEFF));
    const QString leading = "/Library/" + bom + "Evil Kit";
    const QString only = "/Library/Application Support/" + bom;
    const QString kitFile = mac.writeFile(leading + "/payload.bin", "leading");
    const QString onlyFile = mac.writeFile(only, "only");
    installRules("<zelkmsigs version=\"2.0.2\" modified=\"2026-12-02\"><adware name=\"Marks\">"
                 "<item type=\"path\">"
                 + leading + "</item><item type=\"path\">" + only + "</item></adware></zelkmsigs>");

    KavoOutput run = kavo({"scan", "-remove", "-noreboot"});
    EXPECT_TRUE(run.out.contains("Items removed: 2\nItems that failed to Remove: 0\n"))
        << run.out.toStdString() << run.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(kitFile));
    EXPECT_FALSE(QFileInfo::exists(onlyFile));

    run = kavo({"quarantine", "-list"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("Items in quarantine: 2\n")) << run.out.toStdString();
    // The list prints host paths, so each Mac path goes through mac.path before comparing.
    for (const QString &path : {leading, only})
        EXPECT_TRUE(run.out.contains("Path: " + mac.path(path) + "\n")) << run.out.toStdString();

    run = kavo({"quarantine", "-restoreall"});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    // Each file was written with its own text, so reading it back shows that each archive landed
    // at its own path.
    for (const auto &[path, bytes] :
         {std::pair {kitFile, QByteArray("leading")}, std::pair {onlyFile, QByteArray("only")}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        EXPECT_EQ(file.readAll(), bytes);
    }
    // Nothing came back under a name without its mark.
    EXPECT_FALSE(QFileInfo::exists(mac.path("/Library/Evil Kit")));
    // The file named only by the mark came back inside this folder, which must still be a folder.
    EXPECT_TRUE(QFileInfo(mac.path("/Library/Application Support")).isDir());
    run = kavo({"quarantine", "-list"});
    EXPECT_TRUE(run.out.contains("<no files in quarantine>")) << run.out.toStdString();
}
