/*
 * Tests BusConnection against a test service on the session bus that BusTest provides. Calls are
 * made asynchronously: each reply lands in an Outcome through a callback, and each test polls with
 * waitFor until the done flags it needs are set. The tests cover time-outs, looking up a caller's
 * uid and pid, one unique name per connection, the difference between the interrupted and
 * invalidated signals, and a service process that ends when its own bus is stopped.
 */
#include "platform/BusConnection.h"

#include "BusPeerProcess.h"
#include "TestBuses.h"

#include <QDBusConnectionInterface>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {
const QString Service = QStringLiteral("com.tessaly.TestDelayedService");
const QString Path = QStringLiteral("/com/tessaly/Test");
const QString Interface = QStringLiteral("com.tessaly.Test");

class BusConnectionTest : public BusTest
{
protected:
    // Filled in by the reply callback. The done flag is what waitFor polls, because reply stays
    // default until the callback runs.
    struct Outcome
    {
        bool done = false;
        QDBusMessage reply;
    };

    // The lambda captures outcome by reference, so the Outcome must outlive the reply. ASSERT_TRUE
    // here only returns from this helper, so a refused call leaves done false and the caller's
    // waitFor then fails.
    void call(BusConnection &connection, const QString &method, const QVariantList &args,
              Outcome &outcome, int timeout)
    {
        ASSERT_TRUE(connection.call(
            Path, Interface, method, args, &m_context,
            [&outcome](const QDBusMessage &reply) {
                outcome.reply = reply;
                outcome.done = true;
            },
            timeout));
    }

    // Given as the context of every call. As a fixture member, it lives as long as the test.
    QObject m_context;
};

TEST_F(BusConnectionTest, ActivatedServiceAnswersADelayedCallWithoutTimeOut)
{
    BusConnection connection(BusConnection::Bus::Session, Service);
    ASSERT_TRUE(connection.isValid()) << connection.lastError().toStdString();
    // Stands for the caller's default time-out: a call bounded by it gives up first.
    const int defaultTimeout = 300;
    Outcome bounded;
    Outcome unlimited;
    // Both calls ask for a 1500 ms delay. The 300 ms bound expires first and comes back as an
    // error message, while the unlimited call gets the real answer.
    call(connection, QStringLiteral("Delayed"), {1500}, bounded, defaultTimeout);
    call(connection, QStringLiteral("Delayed"), {1500}, unlimited, BusConnection::UnlimitedTimeout);
    ASSERT_TRUE(waitFor([&] { return bounded.done && unlimited.done; }));
    EXPECT_EQ(bounded.reply.type(), QDBusMessage::ErrorMessage);
    ASSERT_EQ(unlimited.reply.type(), QDBusMessage::ReplyMessage)
        << unlimited.reply.errorMessage().toStdString();
    EXPECT_EQ(unlimited.reply.arguments().value(0).toString(), QStringLiteral("done after 1500"));
}

TEST_F(BusConnectionTest, ServiceLooksUpTheCallersUid)
{
    BusConnection connection(BusConnection::Bus::Session, Service);
    Outcome uid;
    call(connection, QStringLiteral("CallerUid"), {}, uid, BusConnection::UnlimitedTimeout);
    ASSERT_TRUE(waitFor([&] { return uid.done; }));
    ASSERT_EQ(uid.reply.type(), QDBusMessage::ReplyMessage);
    // The test process is the caller, so the service must report this process's uid.
    EXPECT_EQ(uid.reply.arguments().value(0).toUInt(), ::getuid());

    // Looking up this connection's own unique name gives the same uid and pid as the service saw.
    EXPECT_EQ(BusConnection::callerUid(connection.connection(), connection.uniqueName()),
              ::getuid());
    EXPECT_EQ(BusConnection::callerPid(connection.connection(), connection.uniqueName()),
              uint(::getpid()));
    // An unknown unique name and an empty one both give an empty result instead of an id.
    EXPECT_FALSE(BusConnection::callerUid(connection.connection(), QStringLiteral(":1.99999")));
    EXPECT_FALSE(BusConnection::callerUid(connection.connection(), QString()));
}

TEST_F(BusConnectionTest, EachConnectionIsASeparatePeer)
{
    BusConnection first(BusConnection::Bus::Session, Service);
    BusConnection second(BusConnection::Bus::Session, Service);
    EXPECT_FALSE(first.uniqueName().isEmpty());
    EXPECT_NE(first.uniqueName(), second.uniqueName());
}

TEST_F(BusConnectionTest, PeerEndingInterruptsAndClosingInvalidates)
{
    BusConnection connection(BusConnection::Bus::Session, Service);
    int interruptions = 0;
    int invalidations = 0;
    QObject::connect(&connection, &BusConnection::interrupted, [&] { ++interruptions; });
    QObject::connect(&connection, &BusConnection::invalidated, [&] { ++invalidations; });
    Outcome started;
    call(connection, QStringLiteral("CallerUid"), {}, started, BusConnection::UnlimitedTimeout);
    ASSERT_TRUE(waitFor([&] { return started.done; }));

    // Quit ends the service, which counts as one interruption and not an invalidation. The
    // connection stays valid.
    ASSERT_TRUE(connection.send(Path, Interface, QStringLiteral("Quit")));
    ASSERT_TRUE(waitFor([&] { return interruptions == 1; }));
    EXPECT_TRUE(connection.isValid()) << "an interrupted connection is used again";

    // The next message starts the service again.
    Outcome again;
    call(connection, QStringLiteral("CallerUid"), {}, again, BusConnection::UnlimitedTimeout);
    ASSERT_TRUE(waitFor([&] { return again.done; }));
    EXPECT_EQ(again.reply.type(), QDBusMessage::ReplyMessage);

    // The second invalidate emits nothing further, so invalidated is counted once.
    connection.invalidate();
    connection.invalidate();
    EXPECT_EQ(invalidations, 1);
    EXPECT_FALSE(connection.isValid());
    EXPECT_FALSE(connection.send(Path, Interface, QStringLiteral("Quit")));
}

TEST_F(BusConnectionTest, ConnectionToAVanishedCallerIsInvalid)
{
    // The connection is made with no service name, and only its unique name is used, as the peer
    // of answer.
    BusConnection caller(BusConnection::Bus::Session, QString());
    const QString callerName = caller.uniqueName();
    BusConnection answer(BusConnection::Bus::Session, callerName);
    int invalidations = 0;
    QObject::connect(&answer, &BusConnection::invalidated, [&] { ++invalidations; });
    // Invalidating caller makes its unique name vanish, and that must invalidate answer.
    caller.invalidate();
    ASSERT_TRUE(waitFor([&] { return invalidations == 1; }));
    EXPECT_FALSE(answer.isValid());
}

TEST_F(BusConnectionTest, ServiceEndsWhenItsBusGoesAway)
{
    // Private buses, so that stopping them leaves the shared test buses alone.
    TestBuses own;
    QString error;
    ASSERT_TRUE(own.start(false, &error)) << error.toStdString();
    QProcess service;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), own.sessionAddress());
    service.setProcessEnvironment(environment);
    service.start(busPeerProgram(), {QStringLiteral("service")});
    ASSERT_TRUE(service.waitForStarted());
    // A separately named connection waits until the service has registered on the private bus. It
    // is dropped before the bus stops.
    const QDBusConnection watcher
        = QDBusConnection::connectToBus(own.sessionAddress(), QStringLiteral("own-bus-watch"));
    ASSERT_TRUE(waitFor([&] { return watcher.interface()->isServiceRegistered(Service).value(); }));
    QDBusConnection::disconnectFromBus(QStringLiteral("own-bus-watch"));

    own.stop();
    // The service must exit on its own. The kill only keeps a failed run from leaving the process
    // behind.
    EXPECT_TRUE(service.waitForFinished(30000));
    if (service.state() != QProcess::NotRunning)
        service.kill();
}
} // namespace
