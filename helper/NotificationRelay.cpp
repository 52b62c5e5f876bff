/*
 * Queues posts and follow-up tasks on a pool of one thread, so they run in the order given.
 * m_queued counts the posts not yet delivered and lets post() drop scan progress once
 * maximumQueued are waiting.
 */
#include "helper/NotificationRelay.h"

#include "base/SystemLogger.h"
#include "base/ZelkNotification.h"

NotificationRelay::NotificationRelay()
{
    // One thread keeps the order in which they were queued.
    m_thread.setMaxThreadCount(1);
}

NotificationRelay::~NotificationRelay()
{
    m_thread.waitForDone();
}

void NotificationRelay::post(const QString &name, const std::optional<QVariantMap> &parameters,
                             const std::shared_ptr<AppNotifier> &notifier, uid_t uid)
{
    // Only scan progress is dropped; every other name is queued however many already wait.
    if (name == ZelkNotification::ScanProgressNotification && *m_queued >= maximumQueued)
        return;
    ++*m_queued;
    m_thread.start([name, parameters, notifier, uid, queued = m_queued] {
        deliver(name, parameters, notifier.get(), uid);
        // The counter falls only after delivery, so a post being delivered still counts toward the
        // limit.
        --*queued;
    });
}

void NotificationRelay::deliver(const QString &name, const std::optional<QVariantMap> &parameters,
                                const AppNotifier *notifier, uid_t uid)
{
    if (!ZelkNotification::postNotificationToUser(name, parameters, notifier, uid))
        SystemLogger::instance().warn("cannot post %s", qUtf8Printable(name));
}

void NotificationRelay::then(std::function<void()> task)
{
    m_thread.start(std::move(task));
}
