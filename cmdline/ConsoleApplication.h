#pragma once

#include <QString>

// Entry of the command-line edition and its console output channel: status lines to standard
// output (suppressed in the output modes "off" and "summary") and error lines, bold red, to
// standard error in every mode.
class ConsoleApplication
{
public:
    enum StdOutType : qint32 {
        StdOutOff = 0,
        StdOutDetail = 1,
        StdOutSummary = 2,
        StdOutDefault = 99
    };

    // Prints the header, loads the settings, parses the arguments (argument 0 is the program
    // path) and runs the command named by the first plain argument. Always 0; the outcome of the
    // command is left in lastCommandFailed().
    static int run(int argc, const char *const argv[]);
    // True when the last run named no known command, its command answered false, or it did only
    // part of what it was asked.
    static bool lastCommandFailed();
    // A command that goes on after a part of its work failed (a removal, a restore, an unknown
    // item, an unreachable server) says so here: the program then exits with 1, while the
    // command's own lines stay as they are and no usage is shown.
    static void reportPartialFailure();

    static void showHeaders();
    static void showAvailableCommands();

    // Texts are written as UTF-8 (file names and family names need not be ASCII).
    static void statusOut(const QString &text);
    static void errorOut(const QString &text);

    static qint32 stdOutType();
    static void setStdOutType(qint32 type);
};
