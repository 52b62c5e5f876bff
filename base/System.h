#pragma once

#include <functional>

// Restarts the computer at once or after a delay, through the installed RestartService.
class System
{
public:
    // False when the system refused or the scanned machine is not this host.
    static bool restart();
    // Returns at once; after the whole seconds of the delay, restarts on the main thread.
    static void restart(double seconds);
    // As restart(seconds), then calls the completion on the main thread with true.
    static void restart(double seconds, std::function<void(bool)> completion);
};
