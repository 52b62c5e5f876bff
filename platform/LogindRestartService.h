#pragma once

#include "platform/RestartService.h"

// org.freedesktop.login1.Manager.Reboot on the system bus; interactive, so polkit may ask the
// user to authorize it.
class LogindRestartService : public RestartService
{
public:
    bool reboot() override;
};
