#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

class AppNotifier;

// Who a receiver accepts a notification from. Every test asks the bus about the sender's
// unique name when the notification arrives; a failed look-up refuses.
class NotificationSenders
{
public:
    using Verdict = std::function<void(bool accepted)>;

    static NotificationSenders anyone();
    // Only the connection that owns busName now (the helper's events).
    static NotificationSenders ownerOf(const QString &busName);
    // Only connections of the receiver's own uid (what the XPC service posts).
    static NotificationSenders sameUser();
    // Connections whose uid passes accept (the helper's cancel: the scan caller or root).
    static NotificationSenders users(std::function<bool(uint uid)> accept);
    // The same with the sender's uid from lookUp, which answers at once when it knows the uid and
    // later (without blocking) when it must ask: a receiver that serves others keeps its thread
    // free. Its notifications wait for the answer; a sender that left is refused.
    using UidAnswer = std::function<void(std::optional<uint> uid)>;
    using UidLookUp = std::function<void(const QString &sender, UidAnswer answer)>;
    static NotificationSenders users(std::function<bool(uint uid)> accept, UidLookUp lookUp);
    // The front end's rule for a scan notification name: the helper's events from the owner of
    // "com.tessaly.Gardwell", "ZelkScanStartedNotification" from the same uid, others refused.
    static NotificationSenders frontEndRuleFor(const QString &name);

    bool accepts(const QDBusConnection &bus, const QString &sender) const;
    // verdict runs at once, or later in the look-up's thread for a rule that asks without
    // blocking.
    void check(const QDBusConnection &bus, const QString &sender, Verdict verdict) const;

private:
    std::function<bool(const QDBusConnection &, const QString &)> m_test;
    std::function<void(const QString &, Verdict)> m_laterTest;
};

// Distributed notifications: signals on the system bus (the bus every session and root share).
// The user information travels as keyed-archive bytes; objects inside it (the detected groups)
// are keyed-archive bytes of their own under their key.
class ZelkNotification
{
public:
    static const QString ScanStartedNotification;
    static const QString ScanProgressNotification;
    static const QString ScanShowDetectedThreatNotification;
    static const QString ScanCompletedNotification;
    static const QString ScanCancelledNotification;
    static const QString CancelScan;
    static const QString HelperBusName;

    using Handler = std::function<void(const QString &name, const QVariantMap &userInfo)>;

    // Calls handler (in observer's thread, while observer lives) for every notification of that
    // name whose sender passes senders. A second registration adds a second handler. Refused
    // notifications are counted, not logged one by one; only a few senders' notifications wait
    // for a rule's answer at once (one per sender), the rest are refused.
    static bool registerNotification(QObject *observer, Handler handler, const QString &name,
                                     const NotificationSenders &senders);

    // Posts to every observer; the notifier's guid goes under "guid".
    static bool postNotification(const QString &name, const std::optional<QVariantMap> &parameters,
                                 const AppNotifier *notifier);
    // Posts the user information unchanged (no "guid").
    static bool postNotification(const QString &name, const std::optional<QVariantMap> &userInfo);
    // Posts only to the named system-bus connections (unique names).
    static bool postNotification(const QString &name, const std::optional<QVariantMap> &parameters,
                                 const AppNotifier *notifier, const QStringList &destinations);
    // Posts only to the system-bus connections of one uid (the scan caller's).
    static bool postNotificationToUser(const QString &name,
                                       const std::optional<QVariantMap> &parameters,
                                       const AppNotifier *notifier, uint uid);

    // The user information a post sends: a copy of parameters with the notifier's guid under
    // "guid" (left out when the notifier or its guid is null).
    static QVariantMap userInfo(const std::optional<QVariantMap> &parameters,
                                const AppNotifier *notifier);
    // True when userInfo carries guid under "guid"; no "guid" matches nobody.
    static bool matchesNotifier(const QVariantMap &userInfo, const QString &guid);
    // The unique names of the system-bus connections of uid (uids that cannot be told are left
    // out). Each connection's uid is asked of the bus once and kept while it exists, so a post
    // costs no more for the connections other users hold.
    static QStringList connectionsOfUser(uint uid);

    // The connection notifications go through: the system bus unless set (the helper posts on
    // the connection that owns its name, so receivers can check it).
    static QDBusConnection bus();
    static void setBus(const QDBusConnection &bus);
};
