#include "base/ScanLineBudget.h"
#include "base/SystemLogger.h"
#include "cmdline/ConsoleApplication.h"
#include "cmdline/InterruptWatcher.h"
#include "platform/ProductSettings.h"

#include <QCoreApplication>
#include <QScopeGuard>

namespace {
// The console belongs to the command's own lines; library diagnostics go to the leveled log.
void logMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    SystemLogger::logQtMessage(type, message);
}

// A product settings file kavo cannot read leaves it without the site's token and key: said on
// the console, and the command ends as failed.
void reportProductSettingsProblem(const QString &line)
{
    ConsoleApplication::errorOut(line);
    ConsoleApplication::reportPartialFailure();
}
} // namespace

// kavo <command> [<options>+]: the exit status tells scripts what happened (see
// ConsoleApplication::ExitStatus); Ctrl+C during a scan ends the process with 0 on its own.
int main(int argc, char *argv[])
{
    // Before anything reads a setting.
    ProductSettings::setProblemReporter(reportProductSettingsProblem);
    // Before any thread exists, so Ctrl+C reaches only the watcher's thread.
    InterruptWatcher::start();
    // Network requests need an application object; it gets no arguments of its own, so every
    // argument reaches the dispatcher unchanged.
    int appArgc = 1;
    QCoreApplication app(appArgc, argv);
    qInstallMessageHandler(logMessage);
    // A scan's messages about the items it meets are bounded, however many the disk holds.
    ScanLineBudget::installMessageFilter();
    // Made before the command runs, so a log folder that cannot be made is reported ahead of the
    // command's own lines.
    SystemLogger::instance();
    // Runs before the application object (and after it Qt's globals) is destroyed.
    // A command that SIGTERM or SIGHUP stopped ends by that signal once its log is closed.
    const auto stopLog = qScopeGuard([] {
        SystemLogger::instance().shutdown();
        InterruptWatcher::endIfTerminated();
    });
    if (ConsoleApplication::run(argc, argv) != 0)
        return ConsoleApplication::ExitError;
    return ConsoleApplication::exitStatus();
}
