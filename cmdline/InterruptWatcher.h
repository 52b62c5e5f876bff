#pragma once

#include <functional>

// Ctrl+C, SIGTERM and SIGHUP for the whole process, handled on a thread of its own that waits
// for them (sigwait) instead of inside a signal handler, so a handler may lock, close the screen
// and write lines. start() must run before any other thread exists: it blocks the signals for
// every thread created afterwards. Without a handler a signal ends the process as it would by
// default.
class InterruptWatcher
{
public:
    static void start();
    // Ctrl+C. The handler runs on the watcher's thread; an empty one restores the default ending.
    static void setHandler(std::function<void()> handler);
    // SIGTERM and SIGHUP (what kill, timeout and service stops send). The handler runs on the
    // watcher's thread and asks the work to stop where it leaves nothing half done; the process
    // then ends by that signal once its command is done (endIfTerminated), as a killed process
    // would, so its parent still sees it killed.
    static void setTerminationHandler(std::function<void()> handler);
    // Ends the process by the SIGTERM or SIGHUP a termination handler took, if any; output is
    // flushed first.
    static void endIfTerminated();
};
