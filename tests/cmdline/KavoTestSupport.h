#pragma once

#include "FakeMac.h"
#include "RuleFileWriter.h"
#include "cmdline/EncipheredStore.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QVariantMap>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

struct KavoOutput
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs a program with an environment; one that has not ended within the safety limit is killed
// and fails the test, so a hang shows as a failure instead of a stuck suite.
inline KavoOutput runBounded(const QString &workingDirectory, const QString &program,
                             const QStringList &arguments, const QProcessEnvironment &environment,
                             int safetyLimitMs)
{
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(safetyLimitMs)) {
        ADD_FAILURE() << qPrintable(program) << " " << qPrintable(arguments.join(' '))
                      << " did not end";
        process.kill();
        process.waitForFinished();
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// Runs the built kavo (or another copy of it) in the working directory and collects its exit
// code and output.
inline KavoOutput runKavo(const QString &workingDirectory, const QStringList &arguments,
                          int safetyLimitMs, const QString &program = QStringLiteral(TESSALY_KAVO))
{
    return runBounded(workingDirectory, program, arguments,
                      QProcessEnvironment::systemEnvironment(), safetyLimitMs);
}

// A run of one program with the peak memory of that process alone (its own wait4 figures, not
// the test's children as a whole), in kilobytes.
struct MeasuredRun
{
    KavoOutput output;
    long peakKilobytes = -1;
};

inline MeasuredRun runMeasured(const QString &workingDirectory, const QString &program,
                               const QStringList &arguments, int safetyLimitMs)
{
    QTemporaryFile out;
    QTemporaryFile err;
    if (!out.open() || !err.open()) {
        ADD_FAILURE() << "no files for the output";
        return {};
    }
    // Everything the child needs is made before the fork: it only redirects and runs.
    const QByteArray folder = QFile::encodeName(workingDirectory);
    std::vector<QByteArray> words {QFile::encodeName(program)};
    for (const QString &argument : arguments)
        words.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const int outFd = out.handle();
    const int errFd = err.handle();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(folder.constData()) != 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0)
            ::_exit(127);
        ::execv(argv.front(), argv.data());
        ::_exit(127);
    }
    MeasuredRun run;
    if (pid < 0) {
        ADD_FAILURE() << "could not start " << qPrintable(program);
        return run;
    }
    int status = 0;
    struct rusage usage
    {
    };
    const auto deadline
        = std::chrono::steady_clock::now() + std::chrono::milliseconds(safetyLimitMs);
    pid_t ended = 0;
    while ((ended = ::wait4(pid, &status, WNOHANG, &usage)) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << qPrintable(program) << " " << qPrintable(arguments.join(' '))
                          << " did not end";
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    QFile outFile(out.fileName());
    QFile errFile(err.fileName());
    outFile.open(QIODevice::ReadOnly);
    errFile.open(QIODevice::ReadOnly);
    run.output = {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                  QString::fromUtf8(outFile.readAll()), QString::fromUtf8(errFile.readAll())};
    run.peakKilobytes = usage.ru_maxrss;
    return run;
}

// The program line that runs a program as "nobody" (only root can switch users).
inline QStringList asNobody(const QString &program, const QStringList &arguments)
{
    const passwd *nobody = ::getpwnam("nobody");
    if (nobody == nullptr)
        return {};
    return QStringList {QStringLiteral("/usr/bin/setpriv"),
                        QStringLiteral("--reuid=%1").arg(nobody->pw_uid),
                        QStringLiteral("--regid=%1").arg(nobody->pw_gid),
                        QStringLiteral("--clear-groups"), program}
    + arguments;
}

// Whether "nobody" may run the program where it lies (a build in a private folder it may not).
inline bool nobodyMayRun(const QString &program, const QString &workingDirectory,
                         const QProcessEnvironment &environment)
{
    const QStringList line
        = asNobody(QStringLiteral("/usr/bin/test"), {QStringLiteral("-x"), program});
    return !line.isEmpty()
        && runBounded(workingDirectory, line.first(), line.mid(1), environment, 60000).exitCode
        == 0;
}

// The "ID:" and "Path:" lines of "quarantine -list", in order.
inline QList<QPair<QString, QString>> listedEntries(const QString &out)
{
    QList<QPair<QString, QString>> entries;
    const QRegularExpression entry("           ID: (\\S+)\n         Name: [^\n]*\n"
                                   "         Path: ([^\n]*)\n");
    for (const QRegularExpressionMatch &match : entry.globalMatch(out))
        entries.append({match.captured(1), match.captured(2)});
    return entries;
}

// Runs the built kavo as root would, in its own working directory, against a fake machine whose
// settings file ("settings.dat") the test writes first: rules valid for two more days and a
// quarantine folder on a disk-backed temporary folder (extended attributes work there).
class KavoMachineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(quarantineDisk.isValid());
        quarantineFolder = quarantineDisk.path() + QStringLiteral("/quarantine/");
        writeSettings();
    }

    KavoOutput kavo(const QStringList &arguments) const
    {
        return runKavo(work.path(), arguments, 300000, kavoProgram);
    }
    MeasuredRun kavoMeasured(const QStringList &arguments) const
    {
        return runMeasured(work.path(), kavoProgram, arguments, 300000);
    }

    // A stamp in the past makes the rules expired; an invalid one leaves it out.
    void writeSettings(const QDateTime &stamp = QDateTime::currentDateTimeUtc().addDays(2)) const
    {
        QVariantMap values {{QStringLiteral("quarantineFolderPath"), quarantineFolder},
                            {QStringLiteral("dbTTL"), 48}};
        if (stamp.isValid())
            values.insert(QStringLiteral("signatureTimestamp"), stamp);
        QString error;
        const QByteArray archive = KeyedArchiver::archivedData(QVariant(values), &error);
        ASSERT_FALSE(archive.isEmpty()) << error.toStdString();
        ASSERT_TRUE(EncipheredStore::write(work.filePath("settings.dat"), archive).isNull());
    }

    // The quarantine folder that settings.dat holds ("" when none).
    QString settingsFolder() const
    {
        const EncipheredStore::ReadResult read
            = EncipheredStore::read(work.filePath("settings.dat"));
        return read.archive ? KeyedUnarchiver::unarchivedObject(
                                  *read.archive, {"NSDictionary", "NSString", "NSDate", "NSNumber"})
                                  .toMap()
                                  .value("quarantineFolderPath")
                                  .toString()
                            : QString();
    }
    QString installedRules() const { return mac.scratch() + "/xdg/data/Tessaly/signatures.ref"; }
    void installRules(const QString &xml) const { RuleFileWriter::write(installedRules(), xml); }
    QString scanLog() const
    {
        QFile file(mac.scratch() + "/xdg/data/Tessaly/log.txt");
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // Every line of the leveled log's rolling files.
    QString leveledLog() const
    {
        QString text;
        const QDir folder(mac.scratch() + "/xdg/data/Tessaly");
        for (const QString &name : folder.entryList({QStringLiteral("*.log")}, QDir::Files)) {
            QFile file(folder.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(file.readAll());
        }
        return text;
    }
    static QString errorLine(const QString &text) { return "Error: " + text + "\n"; }

    QString kavoProgram = QStringLiteral(TESSALY_KAVO);
    FakeMac mac;
    QTemporaryDir work;
    QTemporaryDir quarantineDisk {QStringLiteral("/var/tmp/tessaly-kavo-XXXXXX")};
    QString quarantineFolder;
};
