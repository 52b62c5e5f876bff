/*
 * Routes the quarantine's status lines, error lines and partial failures to ConsoleApplication's
 * matching calls.
 */
#include "cmdline/ConsoleQuarantineSink.h"

#include "cmdline/ConsoleApplication.h"

void ConsoleQuarantineSink::install()
{
    // A function-local static, so the pointer handed to install stays valid for the rest of the
    // process.
    static ConsoleQuarantineSink sink;
    QuarantineConsoleSink::install(&sink);
}

void ConsoleQuarantineSink::statusLine(const QString &text)
{
    ConsoleApplication::statusOut(text);
}

void ConsoleQuarantineSink::errorLine(const QString &text)
{
    ConsoleApplication::errorOut(text);
}

void ConsoleQuarantineSink::partialFailure()
{
    ConsoleApplication::reportPartialFailure();
}
