/*
 * Implements the snapshot command. It parses the arguments into a target, checks root and admin
 * rights, builds the system report and writes it to the file that snapshotFilePath resolves from
 * the target. That path resolution creates missing folders. The report is built before the path is
 * checked, so a "~" path or an unusable folder is rejected only after the report has been
 * produced.
 */
#include "cmdline/SnapshotCmd.h"

#include "base/Logger.h"
#include "base/Utility.h"
#include "cmdline/ConsoleApplication.h"
#include "platform/WorkingFolderFileWrite.h"
#include "report/SystemReporter.h"

#include <QDir>
#include <QFileInfo>

#include <optional>
#include <unistd.h>

namespace {
const QString defaultFileName = QStringLiteral("snapshot.txt");

struct Target
{
    bool pathOption = false; // "-path" given, attached or not
    std::optional<QString> path; // the target found, possibly empty
    bool help = false;
};

// Checks the arguments in order; the first one that breaks the rules gives its error line.
std::optional<Target> parseArguments(const QStringList &arguments)
{
    Target target;
    QString previous;
    for (const QString &argument : arguments) {
        // Every argument that starts with "-" is an option. An unknown option stops parsing with
        // an error, and later arguments are never looked at.
        if (argument.startsWith(QLatin1Char('-'))) {
            if (argument.startsWith(QLatin1String("-path:"))
                || argument.startsWith(QLatin1String("-path="))) {
                target.pathOption = true;
                // mid(6) drops the six characters of "-path:" or "-path=". So "-path=/tmp/a" gives
                // "/tmp/a", and "-path=" gives an empty path that execute rejects.
                target.path = argument.mid(6);
            } else if (argument == QLatin1String("-path")) {
                target.pathOption = true;
            } else if (argument == QLatin1String("-help") || argument == QLatin1String("-?")) {
                target.help = true;
            } else {
                ConsoleApplication::errorOut(QStringLiteral("Invalid parameter: %1").arg(argument));
                return std::nullopt;
            }
        } else if (previous == QLatin1String("-path")) {
            target.path = argument;
        } else if (!previous.isEmpty()) {
            ConsoleApplication::errorOut(QStringLiteral("Invalid parameter: %1").arg(argument));
            return std::nullopt;
        }
        // previous holds the last argument of any kind, option or value.
        previous = argument;
    }
    return target;
}

bool writeReport(const QString &filePath, const QString &report, QString *error)
{
    Utility::ensureFolderPathExists(QFileInfo(filePath).path());
    // Written aside and renamed into place: a link at the target is replaced, never followed,
    // and the report stays root's whoever owned a file of that name.
    const SafeFileWrite::Options options = SafeFileWrite::Options::replacingEntry();
    return WorkingFolderFileWrite::replaceContents(filePath, report.toUtf8(), options, error);
}
} // namespace

const SnapshotCmd &SnapshotCmd::shared()
{
    static const SnapshotCmd command;
    return command;
}

QString SnapshotCmd::getUsage() const
{
    return QStringLiteral("  snapshot [-path <file_path>]\n  (requires root privileges)\n");
}

QString SnapshotCmd::getDescription() const
{
    return QStringLiteral(
        "  #\n  # Copies current system report and log files to a snapshot file\n  #");
}

QString SnapshotCmd::snapshotFilePath(const QString &target)
{
    // An empty target, whether no "-path" at all or a blank value trimmed away, means the default
    // file in the working folder.
    if (target.isEmpty())
        return WorkingFolderFileWrite::inWorkingFolder(defaultFileName);
    // An existing folder gets the default file name inside it.
    if (Utility::folderExists(target))
        return QDir(target).absoluteFilePath(defaultFileName);
    QString folder;
    QString filePath;
    // A trailing "/" marks a folder that may not exist yet, so "out/" gives "out/snapshot.txt".
    if (target.endsWith(QLatin1Char('/'))) {
        folder = target;
        filePath = target + defaultFileName;
    } else {
        const QFileInfo file(target);
        // A bare name such as "report.txt" has no folder part. It resolves against the current
        // directory with no folder check.
        folder = target.contains(QLatin1Char('/')) ? file.path() : QString();
        filePath = file.absoluteFilePath();
    }
    if (folder.isEmpty() || Utility::folderExists(folder))
        return QFileInfo(filePath).absoluteFilePath();
    Utility::ensureFolderPathExists(folder);
    // The folder is checked again after the creation attempt, because ensureFolderPathExists gives
    // no result here.
    if (!Utility::folderExists(folder)) {
        ConsoleApplication::errorOut(
            QStringLiteral("Invalid path for snapshot file: %1").arg(folder));
        return QString();
    }
    return QFileInfo(filePath).absoluteFilePath();
}

bool SnapshotCmd::execute(const QStringList &arguments) const
{
    const std::optional<Target> target = parseArguments(arguments);
    if (!target)
        return false;
    if (target->help) {
        showUsage();
        return true;
    }
    // "-path" with no value, or with an empty attached value, is an error before any root check.
    if (target->pathOption && target->path.value_or(QString()).isEmpty()) {
        ConsoleApplication::errorOut(QStringLiteral("No path provided for the -path parameter."));
        return false;
    }
    const QString path = target->path.value_or(QString()).trimmed();
    // When checkMachineRoot fails, the command ends with true, not false.
    if (!checkMachineRoot())
        return true;
    ConsoleApplication::statusOut(QStringLiteral("Generating system snapshot..."));
    // Both conditions must hold: the real user id must be 0 and the user must count as an admin.
    if (::getuid() != 0 || !Utility::currentUserIsAdmin()) {
        const QString message = QStringLiteral(
            "Root privileges are needed to generate the system snapshot. Please repeat the "
            "snapshot process using the sudo command.");
        ConsoleApplication::errorOut(message);
        Logger::instance().writeLog(message);
        return false;
    }
    const QString report = SystemReporter().getReport();
    // A leading "~" is not expanded by QFileInfo. It would be taken as a literal folder name, so
    // it is refused.
    if (path.startsWith(QLatin1Char('~'))) {
        ConsoleApplication::errorOut(
            QStringLiteral("Using ~ in the snapshot path is not supported."));
        return false;
    }
    const QString filePath = snapshotFilePath(path);
    // snapshotFilePath has already printed its own error line.
    if (filePath.isEmpty())
        return false;
    QString error;
    if (!writeReport(filePath, report, &error)) {
        ConsoleApplication::errorOut(
            QStringLiteral("%1: %2 (%3)")
                .arg(QStringLiteral("Snapshot failed to write to file."), filePath, error));
        return false;
    }
    ConsoleApplication::statusOut(
        QStringLiteral("%1: %2").arg(QStringLiteral("Snapshot written to file."), filePath));
    return true;
}
