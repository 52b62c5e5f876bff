#pragma once

#include <functional>

// Ctrl+C for the whole process, handled on a thread of its own that waits for the signal
// (sigwait) instead of inside a signal handler, so the handler may lock, close the screen and
// write lines. start() must run before any other thread exists: it blocks SIGINT for every
// thread created afterwards. Without a handler an interrupt ends the process as it would by
// default.
class InterruptWatcher
{
public:
    static void start();
    // The handler runs on the watcher's thread; an empty one restores the default ending.
    static void setHandler(std::function<void()> handler);
};
