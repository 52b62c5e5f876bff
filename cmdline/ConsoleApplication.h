#pragma once

#include <QString>

// Entry of the command-line edition and its console output channel: status lines to standard
// output (suppressed in the output modes "off" and "summary") and error lines, bold red on a
// terminal, to standard error in every mode.
class ConsoleApplication
{
public:
    enum StdOutType : qint32 {
        StdOutOff = 0,
        StdOutDetail = 1,
        StdOutSummary = 2,
        StdOutDefault = 99
    };

    // What the program tells scripts: 0 the command did all it was asked and, for a scan,
    // nothing found is left; 1 a scan left threats in place (not removed, a removal failed or
    // was stopped); 2 an error (an invalid command or option, expired rules, no root
    // privileges, an unusable settings file or root, a failed update or quarantine action).
    enum ExitStatus : int { ExitDone = 0, ExitThreatsRemain = 1, ExitError = 2 };

    // Prints the header, loads the settings, parses the arguments (argument 0 is the program
    // path) and runs the command named by the first plain argument. Always 0; the outcome of the
    // command is left in exitStatus().
    static int run(int argc, const char *const argv[]);
    // The exit status of the last run: an error outweighs threats left in place.
    static int exitStatus();
    // A command that goes on after a part of its work failed (a restore, an unknown item, an
    // unreachable server, an unusable settings file) says so here: the program then exits with
    // 2, while the command's own lines stay as they are and no usage is shown.
    static void reportPartialFailure();
    // A scan that leaves found threats in place says so here: the program then exits with 1.
    static void reportThreatsRemain();

    static void showHeaders();
    static void showAvailableCommands();

    // Texts are written as UTF-8 (file names and family names need not be ASCII).
    static void statusOut(const QString &text);
    static void errorOut(const QString &text);
    // How many error lines the process has written: a command can tell that a layer below it
    // said an error.
    static int errorLineCount();

    static qint32 stdOutType();
    static void setStdOutType(qint32 type);
};
