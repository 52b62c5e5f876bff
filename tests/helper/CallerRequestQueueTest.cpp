#include "helper/CallerRequestQueue.h"

#include "TestBuses.h"
#include "platform/BusCallerUids.h"

#include <QDBusConnection>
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
