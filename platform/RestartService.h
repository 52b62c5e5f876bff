#pragma once

#include <memory>

// Restarts the computer. The real service asks logind; tests install a fake, so no test can
// ever restart the machine it runs on.
class RestartService
{
public:
    virtual ~RestartService() = default;
    // True when the restart request was accepted by the system.
    virtual bool reboot() = 0;

    static std::shared_ptr<RestartService> current();
    // Replaces the service for the whole process (tests).
    static void install(std::shared_ptr<RestartService> service);
};
