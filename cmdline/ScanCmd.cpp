#include "cmdline/ScanCmd.h"

#include "cmdline/ConsoleApplication.h"

const ScanCmd &ScanCmd::shared()
{
    static const ScanCmd command;
    return command;
}

QString ScanCmd::getUsage() const
{
    return QStringLiteral(
        "  scan [-ignorepu]\n\t[-ignorebe]\n\t[-tag <tagname>]\n\t[-remove "
        "[-noreboot]]\n\t[-stdout {off | detail | summary}]\n\t(requires root privileges)\n");
}

QString ScanCmd::getDescription() const
{
    return QStringLiteral("  #\n  # Scans for threats\n  #");
}

bool ScanCmd::execute(const QStringList &) const
{
    ConsoleApplication::errorOut(QStringLiteral("The scan command is not available yet."));
    return false;
}
