/*
 * Routes the three signals to one detached thread. start() blocks them in the calling thread,
 * whose mask later threads inherit, so they stay pending until watch() takes them with sigwait.
 * The handlers sit in globals guarded by handlerMutex, and a termination signal is also recorded
 * for endIfTerminated.
 */
#include "cmdline/InterruptWatcher.h"

#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <thread>

namespace {
QMutex handlerMutex;
std::function<void()> interruptHandler;
std::function<void()> terminationHandler;
// The SIGTERM or SIGHUP a termination handler took, 0 before one came.
std::atomic<int> takenTermination {0};

sigset_t watchedSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&set, signal);
    return set;
}

void endAsByDefault(int signal)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    // Back to its default action and unblocked on this thread, the raised signal ends the process
    // as if no watcher existed.
    std::signal(signal, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
}

void watch()
{
    const sigset_t set = watchedSet();
    for (;;) {
        int received = 0;
        if (sigwait(&set, &received) != 0)
            continue;
        std::function<void()> handler;
        {
            QMutexLocker lock(&handlerMutex);
            // The handler is copied under the lock and called after the lock is released, so a
            // handler may itself call setHandler.
            handler = received == SIGINT ? interruptHandler : terminationHandler;
        }
        if (!handler) {
            endAsByDefault(received);
            continue;
        }
        if (received != SIGINT) {
            int none = 0;
            // Only the first termination signal is kept: a SIGHUP after a SIGTERM leaves SIGTERM
            // recorded.
            takenTermination.compare_exchange_strong(none, received);
        }
        handler();
    }
}
} // namespace

void InterruptWatcher::start()
{
    // The static initializer runs once, so repeated calls neither block again nor start a second
    // watcher.
    static const bool started = [] {
        const sigset_t set = watchedSet();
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

void InterruptWatcher::setTerminationHandler(std::function<void()> handler)
{
    QMutexLocker lock(&handlerMutex);
    terminationHandler = std::move(handler);
}

void InterruptWatcher::endIfTerminated()
{
    const int signal = takenTermination.load();
    if (signal == 0)
        return;
    std::fflush(stdout);
    std::fflush(stderr);
    endAsByDefault(signal);
}
