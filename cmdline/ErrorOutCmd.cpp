/*
 * Shows and changes the error-output settings: whether error lines are also appended to a log, and
 * the log's path. parseArguments first checks the arguments into a Request. execute then applies
 * help, the conflict checks, log deletion, reset and the new values, in that order. It saves the
 * settings after each change and prints them when something changed or no option was given.
 */
#include "cmdline/ErrorOutCmd.h"

#include "cmdline/CommandLineAppSettings.h"
#include "cmdline/CommandLineErrorOutFile.h"
#include "cmdline/ConsoleApplication.h"

#include <QDir>

#include <optional>

namespace {
// Words accepted exactly as written; "-console" and "-errlog" may also carry a value after ':' or
// '='. Example: "-delete:x" is cut to "-delete" but is not in this list, so it is invalid.
const QStringList options {QStringLiteral("-console"), QStringLiteral("-delete"),
                           QStringLiteral("-errlog"),  QStringLiteral("-reset"),
                           QStringLiteral("-help"),    QStringLiteral("-?")};

struct Request
{
    QStringList options; // option words as given ("-console:on" gives "-console")
    std::optional<QString> console; // the value for -console, when one was given
    std::optional<QString> errorLog; // the path for -errlog, when one was given
    bool has(const char *option) const { return options.contains(QLatin1String(option)); }
};

bool invalidParameter(const QString &argument)
{
    ConsoleApplication::errorOut(QStringLiteral("Invalid parameter: %1").arg(argument));
    return false;
}

bool invalidConsoleValue()
{
    ConsoleApplication::errorOut(QStringLiteral("Invalid value for -console parameter."));
    return false;
}

bool isOnOrOff(const QString &value)
{
    return value == QLatin1String("on") || value == QLatin1String("off");
}

// "-console:on" and "-console=on" give "-console".
QString optionWord(const QString &argument)
{
    // The first ':' or '=' ends the word, so "-errlog:/a=b" gives "-errlog" and the value "/a=b".
    for (qsizetype index = 0; index < argument.size(); ++index) {
        if (argument.at(index) == u':' || argument.at(index) == u'=')
            return argument.left(index);
    }
    return argument;
}

// Checks the arguments in order; false after the first one that breaks the rules.
bool parseArguments(const QStringList &arguments, Request &request)
{
    // previous holds the argument before the current one; it starts empty, which lets the first
    // argument, the command word itself, through.
    QString previous;
    for (const QString &argument : arguments) {
        if (argument.startsWith(QLatin1Char('-'))) {
            const QString option = optionWord(argument);
            const bool attached = option.size() < argument.size();
            if (attached && option == QLatin1String("-console"))
                request.console = argument.mid(option.size() + 1);
            else if (attached && option == QLatin1String("-errlog"))
                request.errorLog = argument.mid(option.size() + 1);
            else if (!options.contains(argument))
                return invalidParameter(argument);
            request.options.append(option);
        } else if (previous == QLatin1String("-console")) {
            if (!isOnOrOff(argument))
                return invalidConsoleValue();
            request.console = argument;
        } else if (previous == QLatin1String("-errlog")) {
            request.errorLog = argument;
        } else if (!previous.isEmpty()) {
            // Any other plain word after a non-empty previous is rejected. Example: "errorout
            // -delete now" fails on "now".
            return invalidParameter(argument);
        }
        previous = argument;
    }
    return true;
}

QString expandedHome(const QString &path)
{
    // Only "~" and "~/..." are expanded: "~/logs/e.txt" becomes the home folder followed by
    // "/logs/e.txt", and "~name" is kept as written.
    if (path == QLatin1String("~"))
        return QDir::homePath();
    if (path.startsWith(QLatin1String("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

void showSettings()
{
    const QString errorLog = CommandLineErrorOutFile::filePath();
    ConsoleApplication::statusOut(QStringLiteral(" "));
    ConsoleApplication::statusOut(QStringLiteral("Error console: %1")
                                      .arg(CommandLineAppSettings::errorOutputIsOn()
                                               ? QStringLiteral("on")
                                               : QStringLiteral("off")));
    ConsoleApplication::statusOut(
        QStringLiteral("Error logfile: %1")
            .arg(errorLog.isEmpty() ? QStringLiteral("<undefined>") : errorLog));
    ConsoleApplication::statusOut(QStringLiteral(" "));
}
} // namespace

const ErrorOutCmd &ErrorOutCmd::shared()
{
    static const ErrorOutCmd command;
    return command;
}

QString ErrorOutCmd::getUsage() const
{
    return QStringLiteral("  errorout [-console:{on | off}]\n           [-delete]\n           "
                          "[[-errlog:<filepath>] | [-reset]]\n");
}

QString ErrorOutCmd::getDescription() const
{
    return QStringLiteral("  #\n  # Shows, sets or reset error output settings\n  #");
}

// Writes all three fields and saves, so callers pass the current values for the fields they keep.
void ErrorOutCmd::saveSettings(bool console, bool deleteFlag, const QString &errorLog)
{
    CommandLineAppSettings &settings = CommandLineAppSettings::instance();
    settings.setErrorOutputConsole(console);
    settings.setErrorOutputDelete(deleteFlag);
    settings.setErrorOutputErrorLog(errorLog);
    settings.saveData();
}

void ErrorOutCmd::resetSettings()
{
    saveSettings(false, false, QString());
}

void ErrorOutCmd::deleteErrLogFile()
{
    const QString errorLog = CommandLineErrorOutFile::filePath();
    ConsoleApplication::statusOut(QStringLiteral("Deleting error log file: %1").arg(errorLog));
    QString why;
    // A failed delete gives an error line and a partial failure; execute still returns true, so no
    // usage is shown.
    if (CommandLineErrorOutFile::deleteErrorOutputFile(&why))
        return;
    ConsoleApplication::errorOut(
        QStringLiteral("Error log file %1 could not be deleted: %2").arg(errorLog, why));
    ConsoleApplication::reportPartialFailure();
}

bool ErrorOutCmd::execute(const QStringList &arguments) const
{
    Request request;
    if (!parseArguments(arguments, request))
        return false;
    // Help wins once parsing has succeeded, before any conflict check or change.
    if (request.has("-help") || request.has("-?")) {
        showUsage();
        return true;
    }
    // A bare "-console" with no value counts as given; its empty value then fails the on/off check
    // below.
    const bool consoleGiven = request.has("-console") || request.console.has_value();
    const bool errorLogGiven = request.has("-errlog") || request.errorLog.has_value();
    if (errorLogGiven && request.has("-reset")) {
        ConsoleApplication::errorOut(
            QStringLiteral("Cannot use the -errlog and -reset parameters together."));
        return false;
    }
    if (consoleGiven && request.has("-reset")) {
        ConsoleApplication::errorOut(
            QStringLiteral("Cannot use the -console and -reset parameters together."));
        return false;
    }
    // Deleting the log ends the command: a -console or -errlog given with -delete is not saved.
    if (request.has("-delete")) {
        deleteErrLogFile();
        return true;
    }

    bool changed = false;
    if (request.has("-reset")) {
        resetSettings();
        changed = true;
    }
    const CommandLineAppSettings &settings = CommandLineAppSettings::instance();
    // settings is the shared instance, so after the console value is saved, the -errlog step below
    // reads it back and keeps it.
    if (consoleGiven) {
        const QString value = request.console.value_or(QString());
        if (!isOnOrOff(value))
            return invalidConsoleValue();
        saveSettings(value == QLatin1String("on"), settings.errorOutputDelete(),
                     settings.errorOutputErrorLog());
        changed = true;
    }
    if (errorLogGiven) {
        const QString path = request.errorLog.value_or(QString());
        // Example: "-errlog:" gives an empty path and is refused.
        if (path.isEmpty()) {
            ConsoleApplication::errorOut(QStringLiteral("Invalid value for -errlog parameter."));
            return false;
        }
        saveSettings(settings.errorOutputConsole(), settings.errorOutputDelete(),
                     expandedHome(path));
        changed = true;
    }
    // With only the command word given, the settings and usage are shown and the command succeeds
    // without saving.
    const bool wordAlone = arguments.size() == 1;
    if (changed || wordAlone)
        showSettings();
    if (wordAlone)
        showUsage();
    return changed || wordAlone;
}
