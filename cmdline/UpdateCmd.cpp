/*
 * Implements the update command. It rejects every option except help, and stops when the service
 * settings give a refusal or the service cannot be reached. It then installs new rules, and when
 * something was installed it prints the rules version and records a rules-update telemetry event.
 * Refusal and connection problems are reported as partial failures yet return true; only a failed
 * rule update returns false.
 */
#include "cmdline/UpdateCmd.h"

#include "cmdline/CommandLineUpdate.h"
#include "cmdline/ConsoleApplication.h"
#include "cmdline/TelemetryEvent.h"
#include "cmdline/VersionInfo.h"
#include "webservices/OrvastService.h"
#include "webservices/ServiceSettings.h"

namespace {
bool isHelp(const QString &argument)
{
    return argument == QLatin1String("-help") || argument == QLatin1String("-?");
}
} // namespace

const UpdateCmd &UpdateCmd::shared()
{
    static const UpdateCmd command;
    return command;
}

QString UpdateCmd::getUsage() const
{
    return QStringLiteral("  update\n");
}

QString UpdateCmd::getDescription() const
{
    return QStringLiteral("  #\n  # Updates the database and configuration of this tool\n  #");
}

bool UpdateCmd::checkNetworkConnectWithError()
{
    if (OrvastService::instance().canConnectToService())
        return true;
    showConnectionError();
    return false;
}

bool UpdateCmd::execute(const QStringList &arguments) const
{
    bool help = false;
    for (const QString &argument : arguments) {
        // Arguments that do not start with "-" are ignored, so any extra word passes.
        if (!argument.startsWith(QLatin1Char('-')))
            continue;
        if (!isHelp(argument)) {
            ConsoleApplication::errorOut(QStringLiteral("Invalid parameter: %1").arg(argument));
            return false;
        }
        // Help is acted on only after every argument has been checked, so "-? -x" still fails on
        // "-x".
        help = true;
    }
    if (help) {
        showUsage();
        return true;
    }

    ConsoleApplication::statusOut(QStringLiteral("\n%1").arg(QStringLiteral("Updating rules...")));
    // Its requests carry the installation token: never over anything but https.
    if (const QString refusal = ServiceSettings::updateServiceRefusal(); !refusal.isEmpty()) {
        ConsoleApplication::errorOut(refusal);
        ConsoleApplication::reportPartialFailure();
        return true;
    }
    if (!checkNetworkConnectWithError()) {
        ConsoleApplication::reportPartialFailure();
        return true;
    }
    bool installed = false;
    // A failed update ends the command with false, without renewing the expiry stamp.
    if (!CommandLineUpdate::instance().commandLineUpdateSignatures(&installed))
        return false;
    if (installed) {
        ConsoleApplication::statusOut(
            QStringLiteral("\n%1").arg(QStringLiteral("Rule update succeeded.")));
        ConsoleApplication::statusOut(
            QStringLiteral("  %1 %2\n")
                .arg(QStringLiteral("Rules version:"), VersionInfo::signaturesVersion()));
        registerTelemetryEvent(TelemetryEvent::RulesUpdate, 1, QStringLiteral(""));
    }
    // The stamp is renewed even when nothing new was installed, for example when the rules were
    // already current.
    updateSignatureTimestamp();
    return true;
}
