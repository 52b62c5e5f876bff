/*
 * Tests System::restart against a fake RestartService that counts its reboot calls and returns a
 * fixed answer. The fixture points TESSALY_ROOT at "/" and reloads MachineRoot so the scanned
 * machine is this host. On teardown it restores the saved variable and installs a refusing fake.
 * The tests cover the immediate call, a scanned root that is not this host, and the delayed
 * overload with a completion callback.
 */
#include "base/System.h"

#include "platform/MachineRoot.h"
#include "platform/RestartService.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <gtest/gtest.h>

namespace {
class FakeRestart : public RestartService
{
public:
    explicit FakeRestart(bool answer)
        : m_answer(answer)
    {
    }
    bool reboot() override
    {
        // Counted so tests can check that reboot ran exactly once, or not at all.
        ++calls;
        return m_answer;
    }
    std::atomic<int> calls {0};

private:
    bool m_answer;
};

// Installs a fake restart service (never the real one) and makes this host the scanned machine.
class RestartFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        m_savedRoot = qgetenv("TESSALY_ROOT");
        qputenv("TESSALY_ROOT", "/");
        // Each change of the variable here is followed by reload, so MachineRoot picks up the new
        // root.
        MachineRoot::reload();
    }
    void TearDown() override
    {
        qputenv("TESSALY_ROOT", m_savedRoot);
        MachineRoot::reload();
        // A refusing fake stays installed after every test, so a later restart call answers false.
        RestartService::install(std::make_shared<FakeRestart>(false));
    }
    std::shared_ptr<FakeRestart> install(bool answer)
    {
        auto fake = std::make_shared<FakeRestart>(answer);
        RestartService::install(fake);
        return fake;
    }

private:
    QByteArray m_savedRoot;
};
} // namespace

TEST_F(RestartFixture, RestartAnswersWhatTheSystemSaid)
{
    auto accepting = install(true);
    EXPECT_TRUE(System::restart());
    EXPECT_EQ(accepting->calls, 1);

    auto refusing = install(false);
    EXPECT_FALSE(System::restart());
    EXPECT_EQ(refusing->calls, 1);
}

TEST_F(RestartFixture, NoRestartWhenTheScannedMachineIsNotThisHost)
{
    auto fake = install(true);
    qputenv("TESSALY_ROOT", "/tmp");
    MachineRoot::reload();
    EXPECT_FALSE(System::restart());
    EXPECT_EQ(fake->calls, 0);
}

TEST_F(RestartFixture, DelayedRestartCompletesWithTrueOnTheMainThread)
{
    int argc = 1;
    char name[] = "test";
    char *argv[] = {name};
    // The delayed form completes through Qt's event loop here, so an application object exists
    // first, and its thread is the one the callback is expected on.
    QCoreApplication application(argc, argv);
    auto fake = install(false);

    QEventLoop loop;
    bool answer = false;
    QThread *completedOn = nullptr;
    System::restart(0.9, [&](bool restarted) {
        answer = restarted;
        completedOn = QThread::currentThread();
        loop.quit();
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit); // a safety net, not a measurement
    loop.exec();

    EXPECT_EQ(fake->calls, 1);
    // The fake refuses, yet true is expected: the callback's value does not follow the service's
    // answer.
    EXPECT_TRUE(answer);
    EXPECT_EQ(completedOn, application.thread());
}
