/*
 * Implements the version command: prints the program version, rules version and machine ID, or the
 * usage.
 */
#include "cmdline/VersionCmd.h"

#include "base/MachineInfo.h"
#include "cmdline/ConsoleApplication.h"
#include "cmdline/VersionInfo.h"

const VersionCmd &VersionCmd::shared()
{
    static const VersionCmd command;
    return command;
}

QString VersionCmd::getUsage() const
{
    return QStringLiteral("  version\n");
}

QString VersionCmd::getDescription() const
{
    return QStringLiteral("  #\n  # Shows version information\n  #");
}

bool VersionCmd::execute(const QStringList &arguments) const
{
    // Only a list of exactly one argument prints the versions. Any other list, including an empty
    // one, goes to the help or error branch.
    if (arguments.size() == 1) {
        ConsoleApplication::statusOut(QStringLiteral(" "));
        ConsoleApplication::statusOut(QStringLiteral("%1\t%2").arg(
            QStringLiteral("Program version:"), VersionInfo::productVersion()));
        ConsoleApplication::statusOut(QStringLiteral("%1\t%2").arg(
            QStringLiteral("Rules version:"), VersionInfo::signaturesVersion()));
        ConsoleApplication::statusOut(
            QStringLiteral("%1\t\t%2")
                .arg(QStringLiteral("Machine ID:"), MachineInfo::getMachineID()));
        ConsoleApplication::statusOut(QStringLiteral(" "));
    } else if (arguments.contains(QStringLiteral("-help"))
               || arguments.contains(QStringLiteral("-?"))) {
        showUsage();
    } else {
        ConsoleApplication::errorOut(QStringLiteral("Version: invalid parameter."));
        ConsoleApplication::reportPartialFailure();
        showUsage();
    }
    // Always true; an invalid parameter is flagged only through reportPartialFailure.
    return true;
}
