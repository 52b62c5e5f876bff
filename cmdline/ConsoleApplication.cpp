/*
 * Dispatches the first plain argument to a command object and keeps the process's console output
 * state. Status lines go to standard output unless the output mode silences them. Error lines go
 * to standard error and, when error output is on, to the error log; every error line is counted.
 * Commands and lower layers report failure or remaining threats through flags that exitStatus()
 * turns into the exit code after run() returns.
 */
#include "cmdline/ConsoleApplication.h"

#include "base/StringExtensions.h"
#include "base/Utility.h"
#include "cmdline/Cmd.h"
#include "cmdline/CommandLineAppSettings.h"
#include "cmdline/CommandLineErrorOutFile.h"
#include "cmdline/ConsoleQuarantineSink.h"
#include "cmdline/ErrorOutCmd.h"
#include "cmdline/OptionParser.h"
#include "cmdline/QuarantineCmd.h"
#include "cmdline/ScanCmd.h"
#include "cmdline/SnapshotCmd.h"
#include "cmdline/UpdateCmd.h"
#include "cmdline/VersionCmd.h"

#include <QStringList>

#include <atomic>
#include <cstdio>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {
// Starts at StdOutDefault (99), which statusOut treats like detail, so lines are printed.
std::atomic<qint32> sStdOutType {ConsoleApplication::StdOutDefault};
std::atomic<bool> sFailed {false};
std::atomic<bool> sThreatsRemain {false};
// Never reset, so it counts across every run in the process.
std::atomic<int> sErrorLines {0};
// Set by the first failed log write; later failures still mark the run failed but print nothing.
std::atomic<bool> sErrorLogRefused {false};

const char *const boldWhite = "\x1b[1;37m";
const char *const boldRed = "\x1b[1;31m";
const char *const plain = "\x1b[0;0m";
const char *const rightsNotice = "Copyright (C) Tessaly. All rights reserved.";

// Colour only on a terminal: a pipe or a file (logs, scripts) gets the plain line.
void writeLine(std::FILE *stream, const char *colour, const QByteArray &line)
{
    if (::isatty(::fileno(stream)) == 1)
        std::fprintf(stream, "%s%s%s\n", colour, line.constData(), plain);
    else
        std::fprintf(stream, "%s\n", line.constData());
}

// A log that cannot be written is said once, on the terminal only (an error line would come back
// here), and the run fails.
void appendToErrorLog(const QString &text)
{
    QString why;
    if (CommandLineErrorOutFile::writeErrorOutput(text, &why))
        return;
    ConsoleApplication::reportPartialFailure();
    // exchange returns the earlier value, so only the first refusal reaches the terminal.
    if (sErrorLogRefused.exchange(true))
        return;
    const QString path
        = StringExtensions::escapingControlCharacters(CommandLineErrorOutFile::filePath());
    writeLine(stderr, boldRed,
              QStringLiteral("Error: The error log file %1 could not be written: %2.")
                  .arg(path, why)
                  .toUtf8());
    std::fflush(stderr);
}

// Dispatch order.
std::vector<std::pair<QString, const Cmd *>> commandTable()
{
    // Matching is exact and case-sensitive on the whole word, so "Scan" is an invalid command.
    return {
        {QStringLiteral("update"), &UpdateCmd::shared()},
        {QStringLiteral("version"), &VersionCmd::shared()},
        {QStringLiteral("scan"), &ScanCmd::shared()},
        {QStringLiteral("quarantine"), &QuarantineCmd::shared()},
        {QStringLiteral("snapshot"), &SnapshotCmd::shared()},
        {QStringLiteral("errorout"), &ErrorOutCmd::shared()},
    };
}

std::vector<const Cmd *> helpOrder()
{
    // Help lists snapshot before scan, unlike the dispatch table.
    return {&UpdateCmd::shared(), &VersionCmd::shared(),    &SnapshotCmd::shared(),
            &ScanCmd::shared(),   &QuarantineCmd::shared(), &ErrorOutCmd::shared()};
}

// Only the arguments in front of the command word are parsed, so these choose nothing.
OptionParser registeredOptions()
{
    OptionParser parser;
    parser.addOption(QStringLiteral("update"), QLatin1Char('u'), OptionParser::NoValue);
    parser.addOption(QStringLiteral("version"), QLatin1Char('v'), OptionParser::NoValue);
    parser.addOption(QStringLiteral("scan"), QLatin1Char('s'), OptionParser::OptionalValue);
    parser.addOption(QStringLiteral("errorout"), QLatin1Char('e'), OptionParser::OptionalValue);
    parser.addOption(QStringLiteral("quarantine"), QLatin1Char('q'), OptionParser::OptionalValue);
    parser.addOption(QStringLiteral("snapshot"), QLatin1Char('n'), OptionParser::OptionalValue);
    return parser;
}
} // namespace

int ConsoleApplication::run(int argc, const char *const argv[])
{
    // Both outcome flags start clear on each run; the error-line count and the output mode are not
    // reset.
    sFailed = false;
    sThreatsRemain = false;
    ConsoleQuarantineSink::install();
    showHeaders();
    CommandLineAppSettings::instance().loadData();

    QStringList arguments;
    for (int index = 1; index < argc; ++index)
        arguments.append(QString::fromLocal8Bit(argv[index]));
    // The returned list starts at the command word; an empty list means no command was given,
    // which shows help and leaves the exit status at 0.
    const QStringList commandArguments = registeredOptions().parse(arguments);
    if (commandArguments.isEmpty()) {
        showAvailableCommands();
        return 0;
    }

    const QString &word = commandArguments.first();
    for (const auto &[name, command] : commandTable()) {
        if (name != word)
            continue;
        // A command returning false marks the run failed and gets its usage printed.
        if (!command->execute(commandArguments)) {
            sFailed = true;
            command->showUsage();
        }
        return 0;
    }
    // An unknown word fails the run without any usage text.
    sFailed = true;
    statusOut(QStringLiteral(" "));
    errorOut(QStringLiteral("Invalid command: %1").arg(word));
    statusOut(QStringLiteral(" "));
    return 0;
}

int ConsoleApplication::exitStatus()
{
    if (sFailed)
        return ExitError;
    // Example: both flags set give 2, threats alone give 1, neither gives 0.
    return sThreatsRemain ? ExitThreatsRemain : ExitDone;
}

void ConsoleApplication::reportPartialFailure()
{
    sFailed = true;
}

void ConsoleApplication::reportThreatsRemain()
{
    sThreatsRemain = true;
}

void ConsoleApplication::showHeaders()
{
    const QByteArray title
        = QStringLiteral("Tessaly Anti-Malware %1").arg(Utility::getAppVersion()).toUtf8();
    writeLine(stdout, boldWhite, title);
    writeLine(stdout, boldWhite, rightsNotice);
    std::fflush(stdout);
}

void ConsoleApplication::showAvailableCommands()
{
    statusOut(QStringLiteral(" "));
    statusOut(QStringLiteral("Usage: kavo <command> [<options>+]\n"));
    statusOut(QStringLiteral("Available commands and options are:\n"));
    for (const Cmd *command : helpOrder())
        command->showHelp();
}

// Detail (1) gives 3 and the default (99) stays 99, so both print; only 0 and 2 are silenced.
void ConsoleApplication::statusOut(const QString &text)
{
    // Modes 0 ("off") and 2 ("summary") both give 2 once bit 2 is set.
    if ((sStdOutType | StdOutSummary) == StdOutSummary)
        return;
    const QByteArray line = text.toUtf8();
    std::fprintf(stdout, "%s\n", line.constData());
    std::fflush(stdout);
}

int ConsoleApplication::errorLineCount()
{
    return sErrorLines;
}

void ConsoleApplication::errorOut(const QString &text)
{
    // Counted and written to the terminal whatever the output mode or log setting.
    ++sErrorLines;
    writeLine(stderr, boldRed, "Error: " + text.toUtf8());
    std::fflush(stderr);
    std::fflush(stdout);
    // The log gets the text without the "Error: " prefix.
    if (CommandLineAppSettings::errorOutputIsOn())
        appendToErrorLog(text);
}

qint32 ConsoleApplication::stdOutType()
{
    return sStdOutType;
}

void ConsoleApplication::setStdOutType(qint32 type)
{
    sStdOutType = type;
}
