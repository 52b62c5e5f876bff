/*
 * Keeps one process-wide RestartService behind a mutex. current() creates a LogindRestartService
 * when none is installed, even after install(nullptr). install() replaces it, while callers keep
 * their shared_ptr alive.
 */
#include "platform/RestartService.h"

#include "platform/LogindRestartService.h"

#include <QMutex>

namespace {
QMutex serviceMutex;
std::shared_ptr<RestartService> installedService;
} // namespace

std::shared_ptr<RestartService> RestartService::current()
{
    QMutexLocker lock(&serviceMutex);
    if (!installedService)
        installedService = std::make_shared<LogindRestartService>();
    return installedService;
}

void RestartService::install(std::shared_ptr<RestartService> service)
{
    QMutexLocker lock(&serviceMutex);
    installedService = std::move(service);
}
