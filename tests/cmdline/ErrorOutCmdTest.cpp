#include "FakeWorkspace.h"
#include "KavoTestSupport.h"
#include "cmdline/CommandLineErrorOutFile.h"
#include "platform/KeyedUnarchiver.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace {
const QString errorOutUsage
    = QStringLiteral("Usage:\n  errorout [-console:{on | off}]\n           [-delete]\n"
                     "           [[-errlog:<filepath>] | [-reset]]\n\n");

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
        return read.archive ? KeyedUnarchiver::unarchivedObject(
                                  *read.archive, {"NSDictionary", "NSString", "NSDate", "NSNumber"})
                                  .toMap()
                            : QVariantMap();
    }
    QString errorOutputFile() const { return mac.scratch() + "/xdg/data/Tessaly/VOSK-ERROUT.TXT"; }
};
} // namespace

TEST_F(ErrorOutCmdTest, ShowsAndKeepsTheSettings)
{
    KavoOutput run = kavo({"errorout"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.endsWith(settingsShown("off", "kavo-logs/vosk-errout.txt") + errorOutUsage))
        << run.out.toStdString();

    run = kavo({"errorout", "-console", "on", "-errlog=~/logs/e.txt"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QString expanded = mac.scratch() + "/home/logs/e.txt";
    EXPECT_TRUE(run.out.endsWith(settingsShown("on", expanded))) << run.out.toStdString();
    EXPECT_EQ(settings().value("errorOutputConsole"), true);
    EXPECT_EQ(settings().value("errorOutputErrorLog"), expanded);

    // A later run starts from what was kept.
    run = kavo({"errorout"});
    EXPECT_TRUE(run.out.contains(settingsShown("on", expanded))) << run.out.toStdString();

    run = kavo({"errorout", "-reset"});
    EXPECT_TRUE(run.out.endsWith(settingsShown("off", "kavo-logs/vosk-errout.txt")));
    EXPECT_FALSE(settings().value("errorOutputConsole").toBool());
}

TEST_F(ErrorOutCmdTest, OptionErrorsChangeNothing)
{
    struct Case
    {
        QStringList arguments;
        QString error;
    };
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
    EXPECT_FALSE(settings().contains("errorOutputConsole"));
    EXPECT_FALSE(QFile::exists(errorOutputFile())); // error output was off throughout
}

TEST_F(ErrorOutCmdTest, DeleteOnlyDeletesTheLogFile)
{
    const QString log = work.filePath("kavo-logs/vosk-errout.txt");
    QDir().mkpath(QFileInfo(log).path());
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const KavoOutput run = kavo({"errorout", "-delete", "-console", "on"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.contains("Deleting error log file: kavo-logs/vosk-errout.txt\n"))
        << run.out.toStdString();
    EXPECT_FALSE(QFile::exists(log));
    EXPECT_FALSE(settings().contains("errorOutputConsole"));
}

TEST_F(ErrorOutCmdTest, ErrorLinesGoToTheErrorOutputFileWhileOn)
{
    kavo({"errorout", "-console:on"});
    kavo({"version", "-x"});
    kavo({"errorout", "-y"});
    kavo({"errorout", "-console:off"});
    kavo({"version", "-z"});
    QFile file(errorOutputFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    const QRegularExpression stamped(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d : (Version: invalid parameter\.|Invalid parameter: -y)$)");
    for (const QString &line : lines)
        EXPECT_TRUE(stamped.match(line).hasMatch()) << line.toStdString();
    EXPECT_TRUE(lines.at(0).endsWith("Version: invalid parameter."));
    EXPECT_TRUE(lines.at(1).endsWith("Invalid parameter: -y"));
}

TEST_F(ErrorOutCmdTest, TheFileIsOpenedOrShownInItsFolderOnceItExists)
{
    ScopedFakeWorkspace workspace;
    EXPECT_FALSE(CommandLineErrorOutFile::openErrorOutputFile());
    EXPECT_FALSE(CommandLineErrorOutFile::revealErrorOutputFile());
    EXPECT_TRUE(workspace->opened.isEmpty());

    CommandLineErrorOutFile::writeErrorOutput(QStringLiteral("Invalid parameter: -y"));
    ASSERT_EQ(CommandLineErrorOutFile::errorOutputFilePath(), errorOutputFile());
    EXPECT_TRUE(CommandLineErrorOutFile::openErrorOutputFile());
    EXPECT_TRUE(CommandLineErrorOutFile::revealErrorOutputFile());
    EXPECT_EQ(workspace->opened,
              QList<QUrl>({QUrl::fromLocalFile(errorOutputFile()),
                           QUrl::fromLocalFile(QFileInfo(errorOutputFile()).absolutePath())}));
    workspace->openURLSucceeds = false;
    EXPECT_FALSE(CommandLineErrorOutFile::openErrorOutputFile()) << "no opener on this desktop";
}
