/*
 * Shared behaviour of the command-line commands: usage and help text printed through the console,
 * the rules expiry stamp kept in the settings store, a check of the scanned machine's root, and
 * telemetry recording. Each helper works on process-wide singletons, so updateSignatureTimestamp
 * rewrites the whole settings file as a side effect.
 */
#include "cmdline/Cmd.h"

#include "base/StringExtensions.h"
#include "cmdline/CommandLineAppSettings.h"
#include "cmdline/ConsoleApplication.h"
#include "cmdline/ProductTokens.h"
#include "cmdline/TelemetryEvent.h"
#include "cmdline/TelemetryEventCache.h"
#include "platform/MachineRoot.h"

#include <memory>

void Cmd::showUsage() const
{
    ConsoleApplication::setStdOutType(ConsoleApplication::StdOutDefault);
    ConsoleApplication::statusOut(QStringLiteral("Usage:"));
    ConsoleApplication::statusOut(getUsage());
}

void Cmd::showHelp() const
{
    ConsoleApplication::statusOut(getDescription());
    ConsoleApplication::statusOut(getUsage());
}

void Cmd::showConnectionError()
{
    ConsoleApplication::errorOut(
        QStringLiteral("Failed to connect to server, please check the internet connection.\n"));
}

void Cmd::updateSignatureTimestamp()
{
    CommandLineAppSettings &settings = CommandLineAppSettings::instance();
    // The stamp is now plus the time-to-live in hours: with the default 48, a call at 10:00 UTC
    // gives 10:00 UTC two days later. saveData then writes every setting, not only this one.
    settings.setSignatureTimestamp(
        QDateTime::currentDateTimeUtc().addSecs(settings.dbTTL() * 3600));
    settings.saveData();
}

bool Cmd::checkSignaturesExpired(const QDateTime &now)
{
    const QDateTime stamp = CommandLineAppSettings::instance().signatureTimestamp();
    // An invalid stamp means none was ever stored. Equal times count as expired, since now < stamp
    // is then false.
    return !stamp.isValid() || !(now < stamp);
}

bool Cmd::checkMachineRoot()
{
    // An empty text means the root is usable. Any other text is printed with its control
    // characters escaped.
    const QString problem = MachineRoot::problem();
    if (problem.isEmpty())
        return true;
    ConsoleApplication::errorOut(StringExtensions::escapingControlCharacters(problem));
    ConsoleApplication::reportPartialFailure();
    return false;
}

bool Cmd::registerTelemetryEvent(qint32 eventType, qint64, const QString &)
{
    // Without a telemetry service nothing would ever leave the cache.
    if (ProductTokens::telemetryServiceURL().isEmpty())
        return true;
    auto event = std::make_shared<TelemetryEvent>(QDateTime::currentDateTimeUtc(), eventType);
    TelemetryEventCache &cache = TelemetryEventCache::instance();
    const bool added = cache.addTelemetryEvent(event);
    // Posting follows every addition, so anything already in the cache goes out with this event.
    // The result tells only whether the new event was cached, not whether anything was sent.
    cache.postCachedTelemetryEvents();
    return added;
}
