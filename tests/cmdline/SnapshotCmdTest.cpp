/*
 * Checks the root-only "snapshot" command end to end: each test runs it through kavo() against the
 * fake machine `mac` and inspects the exit code, stdout, stderr and the files left in the work
 * directory. The fixture skips every test unless the effective uid is 0. inWork() builds the exact
 * absolute paths the command is expected to print. The three tests cover where the report lands,
 * which arguments are rejected without writing anything, and a symbolic link already sitting at
 * the target path.
 */
#include "KavoTestSupport.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString snapshotUsage
    = QStringLiteral("Usage:\n  snapshot [-path <file_path>]\n  (requires root privileges)\n\n");

class SnapshotCmdTest : public KavoMachineTest
{
protected:
    void SetUp() override
    {
        KavoMachineTest::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "the snapshot command needs root";
    }
    QString inWork(const QString &relative) const
    {
        // canonicalFilePath() resolves symbolic links in the work directory's own path, so the
        // result matches the resolved path the command prints; it is empty for a path that does
        // not exist, which is why only the work root is canonicalised and the relative part is
        // appended.
        return QFileInfo(work.path()).canonicalFilePath() + '/' + relative;
    }
};
} // namespace

TEST_F(SnapshotCmdTest, WritesTheReportWhereThePathSays)
{
    ASSERT_TRUE(QDir(work.path()).mkpath("existing"));
    // The report's OS line is read from this plist, so 10.12.1 and 16B2657 reappear below as
    // "Version 10.12.1 (Build 16B2657)".
    mac.writeFile("/System/Library/CoreServices/SystemVersion.plist",
                  "<plist version=\"1.0\"><dict><key>ProductVersion</key><string>10.12.1</string>"
                  "<key>ProductBuildVersion</key><string>16B2657</string></dict></plist>");
    struct Case
    {
        QStringList arguments;
        QString file;
    };
    // Expected targets: no -path writes snapshot.txt into the work directory. An existing
    // directory or a trailing slash gets snapshot.txt inside it. Missing parent directories are
    // created. The ":" and "=" spellings work like a separate argument. A relative name lands in
    // the work directory. Surrounding whitespace and newlines are trimmed.
    const QList<Case> cases {
        {{"snapshot"}, "snapshot.txt"},
        {{"snapshot", "-path", inWork("existing")}, "existing/snapshot.txt"},
        {{"snapshot", "-path", inWork("new/deeper/report.txt")}, "new/deeper/report.txt"},
        {{"snapshot", "-path:" + inWork("ends/")}, "ends/snapshot.txt"},
        {{"snapshot", "-path=named.txt"}, "named.txt"},
        {{"snapshot", "-path", " spaced.txt\n"}, "spaced.txt"},
    };
    for (const Case &row : cases) {
        const QString name = row.arguments.join(' ');
        const KavoOutput run = kavo(row.arguments);
        EXPECT_EQ(run.exitCode, 0) << name.toStdString() << run.err.toStdString();
        EXPECT_TRUE(run.out.contains(
            "Generating system snapshot...\nSnapshot written to file.: " + inWork(row.file) + "\n"))
            << run.out.toStdString();
        QFile file(inWork(row.file));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        const QString report = QString::fromUtf8(file.readAll());
        EXPECT_TRUE(report.startsWith("Tessaly Anti-Malware ")) << name.toStdString();
        EXPECT_TRUE(report.contains("\nMac OS X version Version 10.12.1 (Build 16B2657)\n"))
            << name.toStdString();
        // The machine is a mounted disk: only the running system's uptime is known.
        EXPECT_TRUE(report.contains("\nSystem uptime: Not known for a mounted disk\n"))
            << name.toStdString();
        EXPECT_TRUE(report.contains("\nSafari extensions\n-----------------------\n"));
        EXPECT_TRUE(report.contains("\nScan log\n-----------------------\n")) << name.toStdString();
    }
}

TEST_F(SnapshotCmdTest, UnusableTargetsAreErrors)
{
    struct Case
    {
        QStringList arguments;
        QString error;
    };
    // Every case must fail with exit code 2, one error line and the usage text. Both a bare
    // "-path" and an empty "-path=" count as no path. A second value after the path is an invalid
    // parameter. "~" is refused rather than expanded. A missing directory is named on its own. A
    // write refused under /proc reports strerror(ENOENT) for the temporary file.
    const QList<Case> cases {
        {{"snapshot", "-path"}, "No path provided for the -path parameter."},
        {{"snapshot", "-path="}, "No path provided for the -path parameter."},
        {{"snapshot", "-x"}, "Invalid parameter: -x"},
        {{"snapshot", "stray"}, "Invalid parameter: stray"},
        {{"snapshot", "-path", "a", "b"}, "Invalid parameter: b"},
        {{"snapshot", "-path", "~/report.txt"}, "Using ~ in the snapshot path is not supported."},
        {{"snapshot", "-path", "/proc/no-such/report.txt"},
         "Invalid path for snapshot file: /proc/no-such"},
        {{"snapshot", "-path", "/proc/report.txt"},
         "Snapshot failed to write to file.: /proc/report.txt (temporary file: "
             + QString::fromLocal8Bit(std::strerror(ENOENT)) + ")"},
    };
    for (const Case &row : cases) {
        const KavoOutput run = kavo(row.arguments);
        EXPECT_EQ(run.exitCode, 2) << row.arguments.join(' ').toStdString();
        EXPECT_EQ(run.err, errorLine(row.error)) << row.arguments.join(' ').toStdString();
        EXPECT_TRUE(run.out.endsWith(snapshotUsage)) << run.out.toStdString();
    }
    // None of the failing runs may leave a .txt file behind in the work directory.
    EXPECT_EQ(QDir(work.path()).entryList({"*.txt"}, QDir::Files), QStringList());

    // "-?" prints only the usage and succeeds, without starting a snapshot.
    const KavoOutput help = kavo({"snapshot", "-?"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_FALSE(help.out.contains("Generating"));
    EXPECT_TRUE(help.out.endsWith(snapshotUsage));
}

// Another user's link where the snapshot goes is replaced by the report; the file it points at,
// root's, stays as it was.
TEST_F(SnapshotCmdTest, APlantedLinkIsReplacedNeverWrittenThrough)
{
    const QString victim = mac.scratch() + "/root-only.conf";
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("secret=1\n") == 9);
    file.close();
    // Mode 0600 makes the target readable and writable by its owner only.
    ASSERT_EQ(::chmod(QFile::encodeName(victim).constData(), 0600), 0);
    const QString planted = inWork("planted.txt");
    ASSERT_TRUE(QFile::link(victim, planted));
    constexpr uid_t nobody = 65534;
    // lchown changes the owner of the link itself, not of the file it points at, so the link
    // belongs to the non-root uid 65534.
    ASSERT_EQ(::lchown(QFile::encodeName(planted).constData(), nobody, nobody), 0);

    const KavoOutput run = kavo({"snapshot", "-path", planted});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    QFile kept(victim);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "secret=1\n");
    struct stat status
    {
    };
    // lstat does not follow links, so a regular file owned by uid 0 shows the link was replaced
    // rather than written through.
    ASSERT_EQ(::lstat(QFile::encodeName(planted).constData(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_uid, 0u);
    QFile report(planted);
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    EXPECT_TRUE(report.readAll().startsWith("Tessaly Anti-Malware "));
}
