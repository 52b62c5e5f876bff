/*
 * Tests for ZelkNotification: how userInfo adds or replaces the guid, how matchesNotifier compares
 * it, and delivery over the bus between this process and BusPeerProcess peers.
 * ZelkNotificationBusTest registers an observer that appends each delivery to m_received, and
 * waitForMarker waits until a given marker has arrived. The tests cover sender rules (front end,
 * helper, a uid predicate), posts to one uid and how many uid lookups those posts cost, and
 * archived byte payloads. Tests that run peers under another uid or own the helper's name skip
 * unless running as root.
 */
#include "base/ZelkNotification.h"

#include "BusPeerProcess.h"
#include "TestBuses.h"
#include "base/AppNotifier.h"
#include "platform/KeyedArchiver.h"

#include <QDBusConnectionInterface>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include <memory>

namespace {
// The uid that peer processes run under in the root-only tests.
const uint Nobody = 65534;

TEST(ZelkNotificationUserInfo, GuidIsAddedReplacedOrLeftOut)
{
    AppNotifier tagged;
    tagged.setGuid(QStringLiteral("AAAA"));
    AppNotifier untagged;
    const QVariantMap caller {{QStringLiteral("guid"), QStringLiteral("other")},
                              {QStringLiteral("message"), QStringLiteral("Family")}};
    struct Case
    {
        const char *what;
        std::optional<QVariantMap> parameters;
        const AppNotifier *notifier;
        QVariantMap expected;
    };
    // With no parameters, the map holds only the notifier's guid. A caller's guid is overwritten.
    // An untagged notifier adds no guid. A null notifier gives an empty map, even when parameters
    // are missing.
    const Case cases[] = {
        {"null parameters",
         std::nullopt,
         &tagged,
         {{QStringLiteral("guid"), QStringLiteral("AAAA")}}},
        {"guid replaced",
         caller,
         &tagged,
         {{QStringLiteral("guid"), QStringLiteral("AAAA")},
          {QStringLiteral("message"), QStringLiteral("Family")}}},
        {"null guid",
         QVariantMap {{QStringLiteral("k"), 1}},
         &untagged,
         {{QStringLiteral("k"), 1}}},
        {"null notifier", std::nullopt, nullptr, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ZelkNotification::userInfo(c.parameters, c.notifier), c.expected) << c.what;
    // userInfo works on its own copy, so the caller's guid stays "other".
    EXPECT_EQ(caller.value(QStringLiteral("guid")), QStringLiteral("other"))
        << "caller's map unchanged";

    EXPECT_TRUE(ZelkNotification::matchesNotifier(
        {{QStringLiteral("guid"), QStringLiteral("AAAA")}}, QStringLiteral("AAAA")));
    // A map with no guid never matches.
    EXPECT_FALSE(ZelkNotification::matchesNotifier({}, QStringLiteral("AAAA")));
    // The guid comparison is case-sensitive.
    EXPECT_FALSE(ZelkNotification::matchesNotifier(
        {{QStringLiteral("guid"), QStringLiteral("aaaa")}}, QStringLiteral("AAAA")));
}

struct Received
{
    QString name;
    QString marker;
    // True when the guid in the delivered info matches this app's notifier.
    bool ours = false;
};

class ZelkNotificationBusTest : public BusTest
{
protected:
    // Observes name in this process, recording every delivered notification.
    void observe(const QString &name, const NotificationSenders &senders)
    {
        // m_observer is the receiver object, so the callback is tied to the fixture's lifetime.
        ASSERT_TRUE(ZelkNotification::registerNotification(
            &m_observer,
            [this](const QString &posted, const QVariantMap &info) {
                // Records the name, the marker and whether the guid is ours, in arrival order.
                m_received.append(
                    {posted, info.value(QStringLiteral("marker")).toString(),
                     ZelkNotification::matchesNotifier(info, AppNotifier::instance()->guid())});
            },
            name, senders));
        // A round trip, so the subscription is in place before anyone posts.
        ZelkNotification::bus().interface()->isServiceRegistered(
            QStringLiteral("org.freedesktop.DBus"));
    }

    // Returns waitFor's result for the condition that a recorded delivery carries this marker.
    bool waitForMarker(const QString &marker)
    {
        return waitFor([&] {
            return std::any_of(m_received.cbegin(), m_received.cend(),
                               [&](const Received &r) { return r.marker == marker; });
        });
    }

    // The markers in arrival order, for exact order checks.
    QStringList markers() const
    {
        QStringList list;
        for (const Received &r : m_received)
            list.append(r.marker);
        return list;
    }

    // Makes this process the helper on the bus; the tests that call it skip unless running as
    // root.
    static void ownHelperName()
    {
        ASSERT_TRUE(ZelkNotification::bus().registerService(ZelkNotification::HelperBusName))
            << ZelkNotification::bus().lastError().message().toStdString();
    }

    QObject m_observer;
    QList<Received> m_received;
};

TEST_F(ZelkNotificationBusTest, AnotherProcessPostsAndGuidsTellScansApart)
{
    // The front-end rule for this notification decides whose posts get through.
    observe(ZelkNotification::ScanStartedNotification,
            NotificationSenders::frontEndRuleFor(ZelkNotification::ScanStartedNotification));
    const QString ours = AppNotifier::instance()->guid();
    // "-" makes the peer post without a guid.
    for (const auto &[guid, marker] :
         {std::pair {QStringLiteral("11111111-2222-3333-4444-555555555555"),
                     QStringLiteral("theirs")},
          std::pair {ours, QStringLiteral("ours")},
          std::pair {QStringLiteral("-"), QStringLiteral("untagged")}}) {
        // Each peer posts once and reports "posted"; waiting for the marker before the next post
        // keeps the order fixed.
        BusPeerProcess poster(
            {QStringLiteral("post"), ZelkNotification::ScanStartedNotification, guid, marker});
        ASSERT_EQ(poster.waitForLine(), QStringLiteral("posted"));
        ASSERT_TRUE(waitForMarker(marker));
    }
    ASSERT_EQ(markers(),
              (QStringList {QStringLiteral("theirs"), QStringLiteral("ours"),
                            QStringLiteral("untagged")}));
    // The first post carried a foreign guid, so it is not ours.
    EXPECT_FALSE(m_received[0].ours);
    EXPECT_TRUE(m_received[1].ours);
    EXPECT_FALSE(m_received[2].ours) << "no guid matches nobody";
}

TEST_F(ZelkNotificationBusTest, HelperEventsFromAnyoneButTheHelperAreIgnored)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "only root may own the helper's name";
    ownHelperName();
    observe(ZelkNotification::ScanCompletedNotification,
            NotificationSenders::frontEndRuleFor(ZelkNotification::ScanCompletedNotification));

    // The forger uses our own guid but does not own the helper name, so the rule should drop it.
    BusPeerProcess forger({QStringLiteral("post"), ZelkNotification::ScanCompletedNotification,
                           AppNotifier::instance()->guid(), QStringLiteral("forged")});
    ASSERT_EQ(forger.waitForLine(), QStringLiteral("posted"));
    // Posted after the forgery reached the bus, so it arrives after it.
    ASSERT_TRUE(ZelkNotification::postNotification(
        ZelkNotification::ScanCompletedNotification,
        QVariantMap {{QStringLiteral("marker"), QStringLiteral("real")}},
        AppNotifier::instance().get()));
    // Posted from this process, which now owns the helper name, so it passes the rule.
    ASSERT_TRUE(waitForMarker(QStringLiteral("real")));
    // Only "real" arrived, so the forged post was dropped even though it reached the bus first.
    EXPECT_EQ(markers(), QStringList {QStringLiteral("real")});
}

TEST_F(ZelkNotificationBusTest, HelperEventsReachOnlyTheScanCallersUid)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "needs root to run a peer under another uid";
    ownHelperName();
    // The scan's guid; the peer observes it with the "helper" argument.
    const QString guid = QStringLiteral("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
    BusPeerProcess observer({QStringLiteral("observe"), ZelkNotification::ScanProgressNotification,
                             guid, QStringLiteral("helper")},
                            Nobody);
    ASSERT_EQ(observer.waitForLine(), QStringLiteral("ready"));
    // This process listens too, to show the addressed post does not reach another uid.
    observe(ZelkNotification::ScanProgressNotification, NotificationSenders::anyone());

    AppNotifier scan;
    scan.setGuid(guid);
    // Sent only to connections whose uid is Nobody.
    ASSERT_TRUE(ZelkNotification::postNotificationToUser(
        ZelkNotification::ScanProgressNotification,
        QVariantMap {{QStringLiteral("marker"), QStringLiteral("addressed")}}, &scan, Nobody));
    // The peer prints the notification name, a count and the marker of what it received.
    EXPECT_EQ(observer.waitForLine(),
              ZelkNotification::ScanProgressNotification + QStringLiteral(" 1 addressed"));

    // A broadcast after it: once it is here, the addressed one would have been too.
    ASSERT_TRUE(ZelkNotification::postNotification(
        ZelkNotification::ScanProgressNotification,
        QVariantMap {{QStringLiteral("marker"), QStringLiteral("everyone")}}, &scan));
    // A broadcast sent after the addressed post, so its arrival shows the addressed one would have
    // arrived by now too.
    ASSERT_TRUE(waitForMarker(QStringLiteral("everyone")));
    // This process, not under the target uid, saw only the broadcast.
    EXPECT_EQ(markers(), QStringList {QStringLiteral("everyone")});
}

// Counts the uid questions one connection puts to the bus, seen by a bus monitor.
class UidQuestions
{
public:
    UidQuestions()
    {
        // Watches method calls to the bus daemon's interface on the system bus.
        m_monitor.start(QStringLiteral("dbus-monitor"),
                        {QStringLiteral("--system"),
                         QStringLiteral("type='method_call',interface='org.freedesktop.DBus'")});
        // Waits up to ten seconds for the monitor to start.
        m_monitor.waitForStarted(10000);
        // The initial sync makes sure the monitor is already printing before any counting starts.
        sync();
    }
    ~UidQuestions()
    {
        m_monitor.kill();
        m_monitor.waitForFinished(10000);
    }

    // Counts GetConnectionUnixUser calls that the connection named by sender made up to now.
    qsizetype askedBy(const QString &sender)
    {
        sync();
        qsizetype count = 0;
        for (const QString &line : m_seen.split(QLatin1Char('\n'))) {
            // The space after the name keeps ":1.2" from also counting lines sent by ":1.23".
            if (line.contains(QStringLiteral("sender=%1 ").arg(sender))
                && line.contains(QLatin1String("member=GetConnectionUnixUser")))
                ++count;
        }
        return count;
    }

private:
    // Everything asked before it has been seen once the monitor shows a question of its own.
    void sync()
    {
        // A fresh name each time, so the monitor's output cannot contain it from an earlier sync.
        const QString marker = QStringLiteral("com.tessaly.Marker%1").arg(++m_markers);
        ASSERT_TRUE(waitFor([&] {
            // This call goes through the bus daemon with the marker in it, so the monitor prints
            // it after every earlier call.
            QDBusConnection::systemBus().interface()->isServiceRegistered(marker);
            // Output is kept across calls, so askedBy sees every line read so far.
            m_seen += QString::fromUtf8(m_monitor.readAllStandardOutput());
            return m_seen.contains(marker);
        })) << "the bus monitor runs";
    }

    QProcess m_monitor;
    QString m_seen;
    // Numbers the markers so each sync uses a new name.
    int m_markers = 0;
};

TEST_F(ZelkNotificationBusTest, PostsToAUserAskEachConnectionsUidOnceWhateverOthersHold)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "needs root to run peers under another uid";
    // The number of extra connections the peer holds open under Nobody.
    constexpr int idle = 200;
    // Many connections that are not observers, so a lookup per connection and post would be easy
    // to see.
    BusPeerProcess others({QStringLiteral("hold-connections"), QString::number(idle)}, Nobody);
    ASSERT_EQ(others.waitForLine(), QStringLiteral("ready"));
    const QString guid = QStringLiteral("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
    auto observer = std::make_unique<BusPeerProcess>(
        QStringList {QStringLiteral("observe"), ZelkNotification::ScanProgressNotification, guid,
                     QStringLiteral("anyone")},
        Nobody);
    ASSERT_EQ(observer->waitForLine(), QStringLiteral("ready"));
    AppNotifier scan;
    scan.setGuid(guid);
    const auto post = [&](const QString &marker) {
        return ZelkNotification::postNotificationToUser(
            ZelkNotification::ScanProgressNotification,
            QVariantMap {{QStringLiteral("marker"), marker}}, &scan, Nobody);
    };
    // Unique connection names start with ":", so this counts the connections on the bus right now.
    const qsizetype connections = ZelkNotification::bus()
                                      .interface()
                                      ->registeredServiceNames()
                                      .value()
                                      .filter(QRegularExpression(QStringLiteral("^:")))
                                      .size();
    // Confirms the held connections are in place before the counting starts.
    ASSERT_GT(connections, idle);

    // Starts counting only after setup, so the lookups above do not count.
    UidQuestions questions;
    constexpr int posts = 50;
    // All posts go out first, then every one is checked in order below.
    for (int i = 0; i < posts; ++i)
        ASSERT_TRUE(post(QString::number(i)));
    for (int i = 0; i < posts; ++i)
        ASSERT_EQ(observer->waitForLine(),
                  ZelkNotification::ScanProgressNotification + QStringLiteral(" 1 %1").arg(i));
    // With 50 posts, a lookup per post would give far more than one per connection; the +5 allows
    // a few extra calls.
    EXPECT_LE(questions.askedBy(ZelkNotification::bus().baseService()), connections + 5)
        << "one question per connection, not one per connection and post";

    // A connection that comes later is asked about and reached.
    observer.reset();
    BusPeerProcess later({QStringLiteral("observe"), ZelkNotification::ScanProgressNotification,
                          guid, QStringLiteral("anyone")},
                         Nobody);
    ASSERT_EQ(later.waitForLine(), QStringLiteral("ready"));
    // The new connection, made after the earlier lookups, still receives the post.
    ASSERT_TRUE(post(QStringLiteral("later")));
    EXPECT_EQ(later.waitForLine(),
              ZelkNotification::ScanProgressNotification + QStringLiteral(" 1 later"));
}

TEST_F(ZelkNotificationBusTest, CancelIsAcceptedOnlyFromTheScanCallerOrRoot)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "needs root to run a peer under another uid";
    // Captured by reference, so the predicate sees the later change at once.
    uint scanCaller = Nobody;
    // Root (uid 0) is always accepted, along with the current scan caller.
    observe(ZelkNotification::CancelScan, NotificationSenders::users([&scanCaller](uint uid) {
                return uid == scanCaller || uid == 0;
            }));
    {
        BusPeerProcess caller({QStringLiteral("post"), ZelkNotification::CancelScan,
                               QStringLiteral("-"), QStringLiteral("from-caller")},
                              Nobody);
        ASSERT_EQ(caller.waitForLine(), QStringLiteral("posted"));
        ASSERT_TRUE(waitForMarker(QStringLiteral("from-caller")));
    }
    // From now on Nobody is no longer the scan caller.
    scanCaller = 1000;
    // Same uid as the first caller, but now rejected.
    BusPeerProcess stranger({QStringLiteral("post"), ZelkNotification::CancelScan,
                             QStringLiteral("-"), QStringLiteral("from-stranger")},
                            Nobody);
    ASSERT_EQ(stranger.waitForLine(), QStringLiteral("posted"));
    // No uid argument, so the peer runs as root.
    BusPeerProcess root({QStringLiteral("post"), ZelkNotification::CancelScan, QStringLiteral("-"),
                         QStringLiteral("from-root")});
    ASSERT_EQ(root.waitForLine(), QStringLiteral("posted"));
    ASSERT_TRUE(waitForMarker(QStringLiteral("from-root")));
    // "from-root" was posted after "from-stranger", so its arrival shows the stranger's post was
    // dropped, not just late.
    EXPECT_EQ(markers(),
              (QStringList {QStringLiteral("from-caller"), QStringLiteral("from-root")}));
}

TEST_F(ZelkNotificationBusTest, DetectedGroupsTravelAsArchiveBytes)
{
    observe(ZelkNotification::ScanShowDetectedThreatNotification, NotificationSenders::anyone());
    // The groups travel as archived bytes under "detectedThreats", not as a plain list.
    const QByteArray groups
        = KeyedArchiver::archivedData(QVariant(QVariantList {QStringLiteral("g")}));
    ASSERT_TRUE(ZelkNotification::postNotification(
        ZelkNotification::ScanShowDetectedThreatNotification,
        QVariantMap {{QStringLiteral("detectedThreats"), groups},
                     {QStringLiteral("marker"), QStringLiteral("groups")}},
        AppNotifier::instance().get()));
    ASSERT_TRUE(waitForMarker(QStringLiteral("groups")));
    // A name with spaces is refused, and postNotification returns false.
    EXPECT_FALSE(ZelkNotification::postNotification(QStringLiteral("not a name"), std::nullopt));
}
} // namespace
