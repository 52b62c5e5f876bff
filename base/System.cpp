#include "base/System.h"

#include "platform/MachineRoot.h"
#include "platform/RestartService.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>

#include <chrono>
#include <thread>

namespace {
void runOnMainThread(std::function<void()> work)
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!application) {
        // No main loop to hand over to (a tool without an application object).
        work();
        return;
    }
    QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
}
} // namespace

bool System::restart()
{
    // Restarting acts on the host, so only when the host is the machine being looked after.
    if (!MachineRoot::isHostRoot()) {
        qWarning("Restart not requested: the scanned machine is not this host");
        return false;
    }
    return RestartService::current()->reboot();
}

void System::restart(double seconds)
{
    restart(seconds, nullptr);
}

void System::restart(double seconds, std::function<void(bool)> completion)
{
    const auto delay = std::chrono::seconds(seconds > 0 ? static_cast<long long>(seconds) : 0);
    std::thread([delay, completion = std::move(completion)]() mutable {
        std::this_thread::sleep_for(delay);
        runOnMainThread([completion = std::move(completion)] {
            System::restart();
            if (completion)
                completion(true);
        });
    }).detach();
}
