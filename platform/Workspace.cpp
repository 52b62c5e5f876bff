/*
 * Holds one process-wide Workspace behind a mutex. current creates the desktop one on first use;
 * installing null makes the next call create it again.
 */
#include "platform/Workspace.h"

#include "platform/FreedesktopWorkspace.h"

#include <QMutex>

namespace {
QMutex workspaceMutex;
std::shared_ptr<Workspace> installedWorkspace;
} // namespace

std::shared_ptr<Workspace> Workspace::current()
{
    QMutexLocker lock(&workspaceMutex);
    if (!installedWorkspace)
        installedWorkspace = std::make_shared<FreedesktopWorkspace>();
    return installedWorkspace;
}

void Workspace::install(std::shared_ptr<Workspace> workspace)
{
    QMutexLocker lock(&workspaceMutex);
    installedWorkspace = std::move(workspace);
}
