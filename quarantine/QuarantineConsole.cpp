/*
 * Routes the quarantine's messages to three places. Console lines and the scan log get the text
 * with control characters escaped, and console lines go through whichever sink is current. The
 * system log gets the text unescaped.
 */
#include "QuarantineConsole.h"

#include "base/Logger.h"
#include "base/StringExtensions.h"
#include "base/SystemLogger.h"
#include "quarantine/QuarantineConsoleSink.h"

namespace QuarantineConsole {

// Each line names items by their paths, which may hold any character.
void statusOut(const QString &text)
{
    QuarantineConsoleSink::current().statusLine(StringExtensions::escapingControlCharacters(text));
}

void errorOut(const QString &text)
{
    QuarantineConsoleSink::current().errorLine(StringExtensions::escapingControlCharacters(text));
}

void reportPartialFailure()
{
    QuarantineConsoleSink::current().partialFailure();
}

void debugLog(const QString &text)
{
    // The text is passed as the argument of "%s", never as the format, so a "%" in a path is
    // printed as it is.
    SystemLogger::instance().debug("%s", qUtf8Printable(text));
}

void warnLog(const QString &text)
{
    SystemLogger::instance().warn("%s", qUtf8Printable(text));
}

void errorLog(const QString &text)
{
    SystemLogger::instance().error("%s", qUtf8Printable(text));
}

void scanLog(const QString &text)
{
    Logger::instance().writeLog(StringExtensions::escapingControlCharacters(text));
}

} // namespace QuarantineConsole
