/*
 * Runs the errorout command, mostly through the kavo helper, whose working folder is the fixture's
 * work folder, and checks how the command shows, stores, resets and deletes the error-output
 * settings and log. The settings land in the enciphered settings.dat in that folder and are read
 * back with settings(). The default log lies under the fake machine's XDG data folder. The cases
 * cover option errors that change nothing, which lines reach the log and when, failed deletes, a
 * pipe used as the log and opening the log through the workspace. As root, they also cover
 * refusing to write or delete through a link that another user controls.
 */
#include "FakeWorkspace.h"
#include "KavoTestSupport.h"
#include "cmdline/CommandLineErrorOutFile.h"
#include "platform/KeyedUnarchiver.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>

#include <sys/stat.h>
#include <unistd.h>

namespace {
// The usage text that ends the output of a plain run and of every rejected option.
const QString errorOutUsage
    = QStringLiteral("Usage:\n  errorout [-console:{on | off}]\n           [-delete]\n"
                     "           [[-errlog:<filepath>] | [-reset]]\n\n");

// The block the command prints: the console state and the log path, between lines that hold a
// single space.
QString settingsShown(const QString &console, const QString &errorLog)
{
    return " \nError console: " + console + "\nError logfile: " + errorLog + "\n \n";
}

class ErrorOutCmdTest : public KavoMachineTest
{
protected:
    QVariantMap settings() const
    {
        const EncipheredStore::ReadResult read
            = EncipheredStore::read(work.filePath("settings.dat"));
        // Returns an empty map when the file is missing or unreadable, so contains() answers false
        // before anything has been stored.
        return read.archive ? KeyedUnarchiver::unarchivedObject(
                                  *read.archive, {"NSDictionary", "NSString", "NSDate", "NSNumber"})
                                  .toMap()
                            : QVariantMap();
    }
    // The default log path under the fake XDG data folder. When no -errlog is set, this is the
    // file that is written.
    QString errorOutputFile() const { return mac.scratch() + "/xdg/data/Tessaly/VOSK-ERROUT.TXT"; }
};
} // namespace

TEST_F(ErrorOutCmdTest, ShowsAndKeepsTheSettings)
{
    KavoOutput run = kavo({"errorout"});
    EXPECT_EQ(run.exitCode, 0);
    // A plain run only shows the settings: console off, the default log, then the usage.
    EXPECT_TRUE(run.out.endsWith(settingsShown("off", errorOutputFile()) + errorOutUsage))
        << run.out.toStdString();

    // Both the spaced "-console on" form and the "-errlog=path" form are accepted. "~" is expanded
    // to the fake home before the path is stored and shown.
    run = kavo({"errorout", "-console", "on", "-errlog=~/logs/e.txt"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QString expanded = mac.scratch() + "/home/logs/e.txt";
    EXPECT_TRUE(run.out.endsWith(settingsShown("on", expanded))) << run.out.toStdString();
    EXPECT_EQ(settings().value("errorOutputConsole"), true);
    EXPECT_EQ(settings().value("errorOutputErrorLog"), expanded);

    // A later run starts from what was kept.
    run = kavo({"errorout"});
    EXPECT_TRUE(run.out.contains(settingsShown("on", expanded))) << run.out.toStdString();

    // -reset turns the console off and returns the log to the default.
    run = kavo({"errorout", "-reset"});
    EXPECT_TRUE(run.out.endsWith(settingsShown("off", errorOutputFile())));
    EXPECT_FALSE(settings().value("errorOutputConsole").toBool());
    // The default follows the running user's data folder.
    EXPECT_FALSE(settings().contains("errorOutputErrorLog"));
}

TEST_F(ErrorOutCmdTest, OptionErrorsChangeNothing)
{
    struct Case
    {
        QStringList arguments;
        QString error;
    };
    // Each row exits with 2 and prints one error line and the usage. -console needs on or off,
    // -errlog needs a path, and -reset excludes both. Any unknown word, including a value glued to
    // -delete, is an invalid parameter.
    const QList<Case> cases {
        {{"errorout", "-console", "yes"}, "Invalid value for -console parameter."},
        {{"errorout", "-console"}, "Invalid value for -console parameter."},
        {{"errorout", "-console:"}, "Invalid value for -console parameter."},
        {{"errorout", "-errlog", "x.txt", "-reset"},
         "Cannot use the -errlog and -reset parameters together."},
        {{"errorout", "-console=on", "-reset"},
         "Cannot use the -console and -reset parameters together."},
        {{"errorout", "-errlog"}, "Invalid value for -errlog parameter."},
        {{"errorout", "-x"}, "Invalid parameter: -x"},
        {{"errorout", "-delete:x"}, "Invalid parameter: -delete:x"},
        {{"errorout", "-reset", "stray"}, "Invalid parameter: stray"},
    };
    for (const Case &row : cases) {
        const KavoOutput run = kavo(row.arguments);
        EXPECT_EQ(run.exitCode, 2) << row.arguments.join(' ').toStdString();
        EXPECT_EQ(run.err, errorLine(row.error)) << row.arguments.join(' ').toStdString();
        EXPECT_TRUE(run.out.endsWith(errorOutUsage)) << run.out.toStdString();
    }
    // Nothing rejected is stored, and no log appears, because the console was never switched on.
    EXPECT_FALSE(settings().contains("errorOutputConsole"));
    EXPECT_FALSE(QFile::exists(errorOutputFile())); // error output was off throughout
}

TEST_F(ErrorOutCmdTest, DeleteOnlyDeletesTheLogFile)
{
    QDir().mkpath(QFileInfo(errorOutputFile()).path());
    QFile file(errorOutputFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // With -delete, the file is removed but the "-console on" on the same line is not stored.
    const KavoOutput run = kavo({"errorout", "-delete", "-console", "on"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("Deleting error log file: " + errorOutputFile() + "\n"))
        << run.out.toStdString();
    EXPECT_FALSE(QFile::exists(errorOutputFile()));
    EXPECT_FALSE(settings().contains("errorOutputConsole"));

    // Nothing there is nothing to do.
    EXPECT_EQ(kavo({"errorout", "-delete"}).exitCode, 0);
}

TEST_F(ErrorOutCmdTest, TheErrorLogSetIsTheFileWrittenShownAndDeleted)
{
    KavoOutput run = kavo({"errorout", "-console:on", "-errlog:logs/e.txt"});
    // A relative log path is stored and shown as given, and is resolved against the working folder
    // when written.
    EXPECT_TRUE(run.out.endsWith(settingsShown("on", "logs/e.txt"))) << run.out.toStdString();
    kavo({"version", "-x"});
    QFile file(work.filePath("logs/e.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Each logged line carries a timestamp, then " : ", then the message.
    EXPECT_TRUE(file.readAll().endsWith(" : Version: invalid parameter.\n"));
    // With a log set, the default file is not written.
    EXPECT_FALSE(QFile::exists(errorOutputFile()));

    run = kavo({"errorout", "-delete"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("Deleting error log file: logs/e.txt\n")) << run.out.toStdString();
    EXPECT_FALSE(file.exists());
}

TEST_F(ErrorOutCmdTest, ADeleteThatFailsIsAnError)
{
    // A folder at the name stays: the command removes files only.
    ASSERT_TRUE(QDir().mkpath(errorOutputFile()));
    const KavoOutput run = kavo({"errorout", "-delete"});
    // The delete still announces the path, then fails with exit code 2 and the system's reason.
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.out.contains("Deleting error log file: " + errorOutputFile() + "\n"));
    EXPECT_EQ(
        run.err,
        errorLine("Error log file " + errorOutputFile() + " could not be deleted: Is a directory"));
    EXPECT_TRUE(QFileInfo(errorOutputFile()).isDir());
}

TEST_F(ErrorOutCmdTest, ADeleteInAFolderTheUserMayNotChangeIsAnError)
{
    // Root may change any folder, so the command runs as "nobody" then, in folders it may read.
    const bool root = ::geteuid() == 0;
    QTemporaryDir base;
    // Base gets owner rights plus read and enter for others, which a run as "nobody" needs to
    // reach the folders inside.
    ASSERT_TRUE(QFile::setPermissions(base.path(),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                          | QFile::ReadOther | QFile::ExeOther));
    const QString folder = base.path() + "/data/Tessaly";
    const QString log = folder + "/VOSK-ERROUT.TXT";
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QDir().mkpath(base.path() + "/work"));
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The log's folder is made read-only so the file cannot be unlinked. The guard gives the owner
    // write access back on scope exit so the temporary folder can be removed.
    const auto readOnly = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther;
    ASSERT_TRUE(QFile::setPermissions(folder, readOnly));
    const auto restore
        = qScopeGuard([&] { QFile::setPermissions(folder, readOnly | QFile::WriteOwner); });

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // XDG_DATA_HOME points the default log into the read-only folder.
    environment.insert("XDG_DATA_HOME", base.path() + "/data");
    QStringList line = QStringList {kavoProgram, "errorout", "-delete"};
    // As root, the run switches to "nobody", and the case is skipped when that user cannot run the
    // program.
    if (root) {
        if (!nobodyMayRun(kavoProgram, base.path(), environment))
            GTEST_SKIP() << "nobody cannot run " << qPrintable(kavoProgram);
        line = asNobody(kavoProgram, {"errorout", "-delete"});
    }
    // Runs under a two-minute bound from a separate work folder, with the changed environment.
    const KavoOutput run
        = runBounded(base.path() + "/work", line.first(), line.mid(1), environment, 120000);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.out.contains("Deleting error log file: " + log + "\n"))
        << run.out.toStdString();
    EXPECT_TRUE(run.err.contains(
        errorLine("Error log file " + log + " could not be deleted: Permission denied")))
        << run.err.toStdString();
    // The refused log is still present.
    EXPECT_TRUE(QFile::exists(log));
}

TEST_F(ErrorOutCmdTest, ErrorLinesGoToTheErrorOutputFileWhileOn)
{
    // Only errors raised while the console is on reach the log: the invalid parameters to version
    // and to errorout, not the one after -console:off.
    kavo({"errorout", "-console:on"});
    kavo({"version", "-x"});
    kavo({"errorout", "-y"});
    kavo({"errorout", "-console:off"});
    kavo({"version", "-z"});
    QFile file(errorOutputFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    // Each line is a "yyyy-mm-dd hh:mm:ss" timestamp, then " : ", then one of the two messages.
    const QRegularExpression stamped(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d : (Version: invalid parameter\.|Invalid parameter: -y)$)");
    for (const QString &line : lines)
        EXPECT_TRUE(stamped.match(line).hasMatch()) << line.toStdString();
    EXPECT_TRUE(lines.at(0).endsWith("Version: invalid parameter."));
    EXPECT_TRUE(lines.at(1).endsWith("Invalid parameter: -y"));
}

TEST_F(ErrorOutCmdTest, TheFileIsOpenedOrShownInItsFolderOnceItExists)
{
    // The fake workspace records each URL handed to it instead of opening it, and can be told to
    // fail.
    ScopedFakeWorkspace workspace;
    // Before the log exists, neither call succeeds and nothing is handed over.
    EXPECT_FALSE(CommandLineErrorOutFile::openErrorOutputFile());
    EXPECT_FALSE(CommandLineErrorOutFile::revealErrorOutputFile());
    EXPECT_TRUE(workspace->opened.isEmpty());

    CommandLineErrorOutFile::writeErrorOutput(QStringLiteral("Invalid parameter: -y"));
    ASSERT_EQ(CommandLineErrorOutFile::errorOutputFilePath(), errorOutputFile());
    EXPECT_TRUE(CommandLineErrorOutFile::openErrorOutputFile());
    EXPECT_TRUE(CommandLineErrorOutFile::revealErrorOutputFile());
    // Opening passes the file's URL; revealing passes its folder's URL.
    EXPECT_EQ(workspace->opened,
              QList<QUrl>({QUrl::fromLocalFile(errorOutputFile()),
                           QUrl::fromLocalFile(QFileInfo(errorOutputFile()).absolutePath())}));
    workspace->openURLSucceeds = false;
    EXPECT_FALSE(CommandLineErrorOutFile::openErrorOutputFile()) << "no opener on this desktop";
}

TEST_F(ErrorOutCmdTest, AnErrorLogThatIsAPipeEndsTheRunWithAnErrorInsteadOfWaiting)
{
    // A FIFO in the work folder, which is then set as the log by its relative name.
    const QString fifo = work.filePath("pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    kavo({"errorout", "-console:on", "-errlog:pipe"});
    // Nobody reads the pipe: opening it for writing would wait for a reader for ever.
    const KavoOutput run = runKavo(work.path(), {"version", "-x"}, 60000, kavoProgram);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains(
        errorLine("The error log file pipe could not be written: it is not a regular file.")))
        << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(errorLine("Version: invalid parameter.")))
        << run.err.toStdString();
}

TEST_F(ErrorOutCmdTest, AUserFolderSwappedForALinkLeadsNeitherWritesNorDeletesElsewhere)
{
    // Only root can give the link to another user, and it is root that must not follow it.
    const passwd *nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || nobody == nullptr)
        GTEST_SKIP() << "needs root and the user nobody";
    QTemporaryDir base;
    // root-only gets mode 0700, and the user folder belongs to "nobody", who may replace the
    // entries in it.
    const QString rootOnly = base.filePath("root-only");
    const QString userFolder = base.filePath("user");
    ASSERT_TRUE(QDir().mkpath(rootOnly));
    ASSERT_TRUE(QDir().mkpath(userFolder));
    ASSERT_EQ(::chmod(QFile::encodeName(rootOnly).constData(), 0700), 0);
    ASSERT_EQ(::chown(QFile::encodeName(userFolder).constData(), nobody->pw_uid, nobody->pw_gid),
              0);
    // What the user did: "logs" was their folder; now it leads into root's.
    const QString swapped = userFolder + "/logs";
    ASSERT_TRUE(QFile::link(rootOnly, swapped));
    ASSERT_EQ(::lchown(QFile::encodeName(swapped).constData(), nobody->pw_uid, nobody->pw_gid), 0);
    const QString log = swapped + "/e.txt";
    // Worded as every other writer words a refused link.
    const QString refusal = swapped + " is a link of uid " + QString::number(nobody->pw_uid)
        + ", not root's: it is not followed";
    // From here the log points through the swapped link, and the console stays on for every run
    // below.
    kavo({"errorout", "-console:on", "-errlog", log});

    // Creating.
    KavoOutput run = kavo({"version", "-x"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains(
        errorLine("The error log file " + log + " could not be written: " + refusal + ".")))
        << run.err.toStdString();
    // Creation is refused: the root-only folder stays empty, hidden entries included.
    EXPECT_TRUE(QDir(rootOnly).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));

    // Appending.
    QFile kept(rootOnly + "/e.txt");
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.write("root's own\n");
    kept.close();
    run = kavo({"version", "-x"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains("could not be written: " + refusal)) << run.err.toStdString();
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "root's own\n");
    kept.close();

    // Deleting.
    run = kavo({"errorout", "-delete"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(
        run.err.contains(errorLine("Error log file " + log + " could not be deleted: " + refusal)))
        << run.err.toStdString();
    // The delete is refused, and root's file remains.
    EXPECT_TRUE(kept.exists());

    // Root's own link, in a folder only root writes, is followed.
    const QString rootLink = base.filePath("mine");
    ASSERT_TRUE(QFile::link(rootOnly, rootLink));
    kavo({"errorout", "-errlog", rootLink + "/e.txt"});
    // Only the original error is printed, which shows the write to the log succeeded.
    EXPECT_EQ(kavo({"version", "-x"}).err, errorLine("Version: invalid parameter."));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_TRUE(kept.readAll().endsWith(" : Version: invalid parameter.\n"));
}
