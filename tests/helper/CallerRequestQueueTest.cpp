#include "helper/CallerRequestQueue.h"

#include "TestBuses.h"
#include "platform/BusCallerUids.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>

#include <gtest/gtest.h>

namespace {
class CallerRequestQueueTest : public BusTest
{
};

TEST_F(CallerRequestQueueTest, EachUidWaitsBehindItsOwnRequestsAndTheExcessIsRefusedAtOnce)
{
    BusCallerUids uids(QDBusConnection::systemBus());
    CallerRequestQueue queue(uids);
    const QString self = QDBusConnection::systemBus().baseService();
    // A name nobody owns: the bus cannot tell its uid.
    const QString gone = QStringLiteral(":1.999999");
    QStringList served;
    int refused = 0;
    const auto admit = [&](const QString &caller, const QString &label) {
        queue.admit(
            caller,
            [&served, label](std::optional<uint> uid) {
                served << label + (uid ? QStringLiteral("/%1").arg(*uid) : QStringLiteral("/?"));
            },
            [&refused](std::optional<uint>) { ++refused; });
    };
    const int burst = CallerRequestQueue::queuedPerUid + 4;
    for (int i = 0; i < burst; ++i)
        admit(self, QStringLiteral("root%1").arg(i));
    admit(gone, QStringLiteral("gone"));
    // Answers for one name come in the order asked: this one right after the queue took the
    // request in, however many of root's turns the bus's answer let pass before.
    qsizetype servedBeforeGone = -1;
    uids.lookUp(gone, [&](std::optional<uint>) { servedBeforeGone = served.size(); });
    ASSERT_TRUE(waitFor([&] { return served.size() + refused == burst + 1; }));

    EXPECT_EQ(refused, burst - CallerRequestQueue::queuedPerUid);
    ASSERT_EQ(served.size(), CallerRequestQueue::queuedPerUid + 1);
    EXPECT_EQ(served.first(), "root0/0");
    ASSERT_GE(servedBeforeGone, 0);
    EXPECT_LE(served.indexOf("gone/?"), servedBeforeGone + 1)
        << "served in its own turn, not after root's burst";
    EXPECT_EQ(uids.known(self), std::optional<uint>(0));
    EXPECT_FALSE(uids.known(gone).has_value());
}
} // namespace

namespace {
TEST_F(CallerRequestQueueTest, WhatWaitsIsBoundedInBytesAndASmallRequestIsStillTakenIn)
{
    BusCallerUids uids(QDBusConnection::systemBus());
    CallerRequestQueue queue(uids);
    const QString self = QDBusConnection::systemBus().baseService();
    const QString gone = QStringLiteral(":1.999998");
    QStringList served;
    QStringList refused;
    const auto admit = [&](const QString &caller, qint64 bytes, const QString &label) {
        queue.admit(
            caller, bytes, [&served, label](std::optional<uint>) { served << label; },
            [&refused, label](std::optional<uint>, const QString &) { refused << label; });
    };
    admit(self, CallerRequestQueue::largestRequestBytes + 1, QStringLiteral("huge"));
    EXPECT_EQ(refused, QStringList {QStringLiteral("huge")}) << "refused before any bus answer";

    // One request of the largest size waits alone; nothing more of that uid joins it.
    const qint64 big = CallerRequestQueue::largestRequestBytes;
    admit(self, big, QStringLiteral("big"));
    admit(self, CallerRequestQueue::smallRequestBytes, QStringLiteral("after big"));
    // Large ones until all that waits would pass its bound, which refuses the next at once;
    // another uid's small request is still taken in and served.
    int large = 0;
    for (qint64 total = big + CallerRequestQueue::smallRequestBytes;
         total + big <= CallerRequestQueue::bytesQueuedInAll; total += big)
        admit(self, big, QStringLiteral("large%1").arg(large++));
    admit(self, big, QStringLiteral("over all"));
    EXPECT_EQ(refused.last(), QStringLiteral("over all"));
    admit(gone, 100, QStringLiteral("small"));
    ASSERT_TRUE(waitFor([&] { return served.size() + refused.size() == large + 5; }));

    EXPECT_EQ(served, (QStringList {QStringLiteral("big"), QStringLiteral("small")}));
    EXPECT_TRUE(refused.contains(QStringLiteral("after big")));
    EXPECT_TRUE(refused.contains(QStringLiteral("large0")));
}
} // namespace

namespace {
// The bus daemon's uid question, answered by a stand-in: the first question never, the later
// ones with one uid.
class SlowDaemon : public QDBusVirtualObject
{
public:
    static constexpr uint uid = 4242;
    int asked = 0;

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.member() != QLatin1String("GetConnectionUnixUser"))
            return false;
        if (++asked > 1)
            connection.send(message.createReply(QVariant::fromValue(uid)));
        return true;
    }
    QString introspect(const QString &) const override { return {}; }
};

TEST_F(CallerRequestQueueTest, ACallerWhoseUidTheBusDoesNotTellInTimeIsAskedAgain)
{
    QDBusConnection daemonBus
        = QDBusConnection::connectToBus(QDBusConnection::SystemBus, QStringLiteral("slow-daemon"));
    SlowDaemon daemon;
    ASSERT_TRUE(daemonBus.registerVirtualObject(QStringLiteral("/org/freedesktop/DBus"), &daemon));
    BusCallerUids uids(QDBusConnection::systemBus(), nullptr, daemonBus.baseService(), 1000);
    CallerRequestQueue queue(uids);
    const QString caller = QStringLiteral(":1.777");
    std::optional<std::optional<uint>> served;
    bool refused = false;
    queue.admit(
        caller, [&served](std::optional<uint> uid) { served = uid; },
        [&refused](std::optional<uint>) { refused = true; });

    ASSERT_TRUE(waitFor([&] { return served.has_value() || refused; }));
    EXPECT_FALSE(refused);
    EXPECT_EQ(*served, std::optional<uint>(SlowDaemon::uid));
    EXPECT_GE(daemon.asked, 2);
    daemonBus.unregisterObject(QStringLiteral("/org/freedesktop/DBus"));
    QDBusConnection::disconnectFromBus(QStringLiteral("slow-daemon"));
}

// Before the bus tells whose they are, each connection's first request is taken in; the later
// ones of many connections together hold no more than all uids' waiting requests may.
TEST_F(CallerRequestQueueTest, ManyConnectionsWaitingForTheirUidShareOneBound)
{
    BusCallerUids uids(QDBusConnection::systemBus());
    CallerRequestQueue queue(uids);
    constexpr int connections = 30;
    constexpr qint64 bytes = CallerRequestQueue::smallRequestBytes;
    int refused = 0;
    int answered = 0;
    for (int connection = 0; connection < connections; ++connection) {
        const QString caller = QStringLiteral(":1.%1").arg(900000 + connection);
        for (int request = 0; request < CallerRequestQueue::queuedPerUid; ++request) {
            queue.admit(
                caller, bytes, [&answered](std::optional<uint>) { ++answered; },
                [&refused, &answered](std::optional<uint>, const QString &) {
                    ++refused;
                    ++answered;
                });
        }
    }
    const int takenIn = connections * CallerRequestQueue::queuedPerUid - refused;
    EXPECT_GE(takenIn, connections) << "every connection's first request";
    EXPECT_LE((takenIn - connections) * bytes, CallerRequestQueue::bytesQueuedInAll);
    ASSERT_TRUE(
        waitFor([&] { return answered == connections * CallerRequestQueue::queuedPerUid; }));
}
} // namespace
