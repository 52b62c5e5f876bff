#include "KavoTestSupport.h"

#include <QProcessEnvironment>

#include <functional>
#include <unistd.h>

namespace {
// Every command ends, and says what it has to say, whatever becomes of the leveled log's folder.
class KavoLogFolderTest : public KavoMachineTest
{
protected:
    struct Case
    {
        QStringList arguments;
        QString answer; // a piece of the command's own output, standard output or error
    };

    // Runs each case through `line` (the program line of the arguments) and checks that it ends
    // with its answer and one line about the folder, ahead of everything else on standard error.
    void expectEveryCommandEnds(const QList<Case> &cases,
                                const std::function<QStringList(const QStringList &)> &line,
                                const QProcessEnvironment &environment,
                                const QString &folderLine) const
    {
        for (const Case &row : cases) {
            const QStringList program = line(row.arguments);
            const KavoOutput run
                = runBounded(work.path(), program.first(), program.mid(1), environment, 60000);
            const std::string name = row.arguments.join(' ').toStdString();
            EXPECT_NE(run.exitCode, -1) << name;
            EXPECT_TRUE(run.out.contains(row.answer) || run.err.contains(row.answer))
                << name << "\n"
                << run.out.toStdString() << run.err.toStdString();
            EXPECT_EQ(run.err.count("log folder"), 1) << name << "\n" << run.err.toStdString();
            EXPECT_TRUE(run.err.startsWith(folderLine)) << name << "\n" << run.err.toStdString();
        }
    }
};
} // namespace

TEST_F(KavoLogFolderTest, EveryCommandEndsWhenTheDataFolderCannotBeMade)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_DATA_HOME", "/proc/nope");
    const QList<Case> cases {
        {{"errorout"}, "Error logfile: /proc/nope/Tessaly/VOSK-ERROUT.TXT\n"},
        {{"quarantine", "-list"}, "Quarantine List:\n  <no files in quarantine>\n"},
        {{"scan"}, "Cannot scan - rules do not exist."},
        {{"version"}, "Program version:\t1.3.1.628\n"},
    };
    expectEveryCommandEnds(
        cases,
        [this](const QStringList &arguments) { return QStringList {kavoProgram} + arguments; },
        environment, "kavo: cannot create the log folder /proc/nope/Tessaly: ");
}

TEST_F(KavoLogFolderTest, EveryCommandEndsForAUserWhoMayNotMakeTheDataFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can run kavo as another user";
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!nobodyMayRun(kavoProgram, work.path(), environment))
        GTEST_SKIP() << "nobody cannot run " << qPrintable(kavoProgram);
    // The data folder lies in the test's private scratch folder, and the working folder is the
    // test's own: nobody may use either.
    const QList<Case> cases {
        {{"errorout"}, "Error console: off\n"},
        {{"quarantine", "-list"}, "Error: The current rules have expired."},
        {{"scan"}, "Error: The current rules have expired."},
    };
    expectEveryCommandEnds(
        cases, [this](const QStringList &arguments) { return asNobody(kavoProgram, arguments); },
        environment,
        "kavo: cannot create the log folder " + mac.scratch()
            + "/xdg/data/Tessaly: Permission denied\n");
}
