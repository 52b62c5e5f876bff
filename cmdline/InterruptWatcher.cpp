#include "cmdline/InterruptWatcher.h"

#include <QMutex>
#include <QMutexLocker>

#include <csignal>
#include <pthread.h>
#include <thread>

namespace {
QMutex handlerMutex;
std::function<void()> interruptHandler;

sigset_t interruptSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    return set;
}

void endAsByDefault()
{
    const sigset_t set = interruptSet();
    std::signal(SIGINT, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGINT);
}

void watch()
{
    const sigset_t set = interruptSet();
    for (;;) {
        int received = 0;
        if (sigwait(&set, &received) != 0 || received != SIGINT)
            continue;
        std::function<void()> handler;
        {
            QMutexLocker lock(&handlerMutex);
            handler = interruptHandler;
        }
        if (handler)
            handler();
        else
            endAsByDefault();
    }
}
} // namespace

void InterruptWatcher::start()
{
    static const bool started = [] {
        const sigset_t set = interruptSet();
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        std::thread(watch).detach();
        return true;
    }();
    Q_UNUSED(started);
}

void InterruptWatcher::setHandler(std::function<void()> handler)
{
    QMutexLocker lock(&handlerMutex);
    interruptHandler = std::move(handler);
}
