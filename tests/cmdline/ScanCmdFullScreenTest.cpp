/*
 * Runs "kavo scan -stdout summary" in a detached tmux session and reads what it drew from the
 * pane. The tmux server uses a socket and config inside the work folder, and remain-on-exit keeps
 * the pane readable after the shell ends. The shell prints "exit status N" after kavo, which
 * exitStatus parses. waitFor polls the pane until a condition holds. One test checks the listing
 * at the end; the other waits for the progress frame, sends Ctrl+C and checks the cancellation.
 */
#include "KavoTestSupport.h"

#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <functional>

namespace {
// "kavo scan -stdout summary" in a terminal of its own: a tmux server on a private socket,
// whose pane stays readable after kavo ended.
class ScanCmdFullScreenTest : public KavoMachineTest
{
protected:
    // The test skips before the fixture is set up if tmux is missing.
    void SetUp() override
    {
        if (QStandardPaths::findExecutable("tmux").isEmpty())
            GTEST_SKIP() << "tmux is not installed (scripts/packages.sh installs it)";
        KavoMachineTest::SetUp();
        QFile config(work.filePath("tmux.conf"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write("set -g remain-on-exit on\n");
    }

    // Kills the private server so no session outlives the test.
    void TearDown() override { tmux({"kill-server"}); }

    // -S and -f keep these commands on this test's own server and config. Each waits up to 30 s
    // and returns only standard output.
    QString tmux(const QStringList &arguments) const
    {
        QProcess process;
        process.start(
            "tmux",
            QStringList {"-S", work.filePath("tmux.sock"), "-f", work.filePath("tmux.conf")}
                + arguments);
        process.waitForFinished(30000);
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    void startScan() const
    {
        // The shell reports kavo's status; its own Ctrl+C trap is reset for kavo by exec.
        const QString command
            = QStringLiteral(
                  "trap : INT; cd '%1' && '%2' scan -stdout summary; echo \"exit status $?\"")
                  .arg(work.path(), QStringLiteral(TESSALY_KAVO));
        // A detached session named "kavo", 100 columns by 30 rows.
        tmux({"new-session", "-d", "-s", "kavo", "-x", "100", "-y", "30", command});
    }

    QString screen() const { return tmux({"capture-pane", "-p", "-t", "kavo"}); }
    // The exit status once kavo ended.
    std::optional<int> exitStatus() const
    {
        const QRegularExpressionMatch match
            = QRegularExpression("\nexit status (\\d+)\n").match(screen());
        if (!match.hasMatch())
            return std::nullopt;
        return match.captured(1).toInt();
    }

    // Polls the screen until the test holds; false when it never did.
    bool waitFor(const std::function<bool()> &test) const
    {
        // 1200 tries at 100 ms each give up after about 120 s.
        for (int attempt = 0; attempt < 1200; ++attempt) {
            if (test())
                return true;
            QThread::msleep(100);
        }
        return false;
    }
};
} // namespace

TEST_F(ScanCmdFullScreenTest, ListsTheDetectionsOnceTheScanEnds)
{
    mac.writeFile("/Users/bob/Library/Application Support/Glimmerbar/a.txt", "x");
    installRules(R"(<zelkmsigs version="2.0.1" modified="2026-12-01"><adware name="Glimmerbar">
        <item type="path" relativeTo="home">Library/Application Support/Glimmerbar</item>
        </adware></zelkmsigs>)");
    startScan();
    ASSERT_TRUE(waitFor([&] { return exitStatus().has_value(); })) << screen().toStdString();
    // A scan that finds threats without removing them ends with status 1.
    EXPECT_EQ(exitStatus(), 1);
    const QString shown = screen();
    EXPECT_TRUE(shown.contains("Detected threats:\nGlimmerbar : "
                               + mac.path("/Users/bob/Library/Application Support/Glimmerbar")))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains("Scan complete.\nThreats were not removed.")) << shown.toStdString();
}

TEST_F(ScanCmdFullScreenTest, DrawsProgressAndCtrlCCancels)
{
    // Long enough to be interrupted however fast the machine: each cache file makes the
    // pattern backtrack until its time limit (a second).
    for (int file = 0; file < 300; ++file)
        mac.writeFile(QStringLiteral("/Users/alice/Library/Caches/f%1.txt").arg(file),
                      QByteArray(48, 'a') + "c");
    QString rules = R"(<zelkmsigs version="2.0.1" modified="2026-12-01">)";
    // 2000 families named with four digits, e.g. 7 gives "Fam0007", which the frame pattern
    // matches as Fam\d{4}.
    for (int family = 0; family < 2000; ++family)
        rules += QStringLiteral(
                     "<adware name=\"Fam%1\"><item type=\"contentAtPath\" relativeTo=\"home\" "
                     "filename=\"\\.txt$\" havingContent=\"(a+)+\\1$\" recursionDepth=\"1\">"
                     "Library/Caches</item></adware>")
                     .arg(family, 4, 10, QLatin1Char('0'));
    installRules(rules + "</zelkmsigs>");
    startScan();
    const QRegularExpression drawn("Tessaly Quillon for Mac 1\\.3\\.1\\.628\n.*\n\n"
                                   "Scanning for threats\\.\\.\\.\\s*\n\n"
                                   " Scanning for:\\s+Fam\\d{4}\\s*\n\n"
                                   " Objects scanned:\\s+\\d+\\s*\n\n"
                                   " Items detected:\\s+0\\s*\n\n"
                                   " Scan completion:\\s+\\d+% \\[=+ *\\]\\s*\n\n"
                                   " Time elapsed:\\s+\\d\\d:\\d\\d\\s*\n\n"
                                   " \\(Press control\\+C to cancel scanning\\.\\)");
    // Ctrl+C is sent only after a whole progress frame, with zero detections, has been drawn.
    ASSERT_TRUE(waitFor([&] { return screen().contains(drawn); })) << screen().toStdString();

    tmux({"send-keys", "-t", "kavo", "C-c"});
    ASSERT_TRUE(waitFor([&] { return exitStatus().has_value(); })) << screen().toStdString();
    // A cancelled scan ends with status 0, prints "Scan cancelled." instead of "Scan complete."
    // and marks the log.
    EXPECT_EQ(exitStatus(), 0);
    const QString shown = screen();
    EXPECT_TRUE(shown.contains("\n\nScan cancelled.\n")) << shown.toStdString();
    EXPECT_FALSE(shown.contains("Scan complete."));
    EXPECT_TRUE(scanLog().contains("---- Scan Cancelled ----"));
}
