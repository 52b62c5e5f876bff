#pragma once

#include <QString>
#include <QThreadPool>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>

class AppNotifier;

// Posts the scans' notifications to their callers' connections, and then their replies, in order
// on a thread of its own: finding a uid's connections waits on the bus, which must not hold the
// helper's main thread. Progress past `maximumQueued` waiting posts is dropped (a later one
// says more); nothing else is.
class NotificationRelay
{
public:
    static constexpr int maximumQueued = 256;

    NotificationRelay();
    // Waits until everything queued is posted.
    ~NotificationRelay();
    NotificationRelay(const NotificationRelay &) = delete;
    NotificationRelay &operator=(const NotificationRelay &) = delete;

    void post(const QString &name, const std::optional<QVariantMap> &parameters,
              const std::shared_ptr<AppNotifier> &notifier, uid_t uid);
    // Runs once what was queued before is posted.
    void then(std::function<void()> task);
    // Posts at once on the calling thread: for a task given to then().
    static void deliver(const QString &name, const std::optional<QVariantMap> &parameters,
                        const AppNotifier *notifier, uid_t uid);

private:
    QThreadPool m_thread;
    std::shared_ptr<std::atomic<int>> m_queued = std::make_shared<std::atomic<int>>(0);
};
