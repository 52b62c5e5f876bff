#include "cmdline/SnapshotCmd.h"

#include "cmdline/ConsoleApplication.h"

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

bool SnapshotCmd::execute(const QStringList &) const
{
    ConsoleApplication::errorOut(QStringLiteral("The snapshot command is not available yet."));
    return false;
}
