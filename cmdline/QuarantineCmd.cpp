#include "cmdline/QuarantineCmd.h"

#include "cmdline/ConsoleApplication.h"
#include "platform/MachineRoot.h"

const QuarantineCmd &QuarantineCmd::shared()
{
    static const QuarantineCmd command;
    return command;
}

QString QuarantineCmd::getUsage() const
{
    return QStringLiteral("  quarantine [[-path <quarantine_path>] | [-resetpath]]\n\t[-list] "
                          "\n\t[-restoreall] \n\t[-restore:<UUID>,<UUID>] \n\t[-restore "
                          "<UUID>,<UUID>] \n\t[-restore=<UUID>,<UUID>] \n\t[-deleteall] \n");
}

QString QuarantineCmd::getDescription() const
{
    return QStringLiteral("  #\n  # Manages quarantine path and quarantined items\n  #");
}

bool QuarantineCmd::execute(const QStringList &) const
{
    ConsoleApplication::errorOut(QStringLiteral("The quarantine command is not available yet."));
    return false;
}

QString QuarantineCmd::defaultQuarantineFolderPath()
{
    return MachineRoot::hostPath(
        QStringLiteral("/Library/Application Support/com.tessaly.quarantine/"));
}
