#pragma once

#include <QDBusConnection>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <gtest/gtest.h>
#include <memory>

// A private session bus and a stand-in system bus (dbus-daemon with bus/*.conf.in), activating
// services from the build tree's tests/bus/{session,system}-services or the folders given. Tests
// never reach the machine's buses.
class TestBuses
{
public:
    explicit TestBuses(const QString &sessionServices = {}, const QString &systemServices = {});
    ~TestBuses();
    TestBuses(const TestBuses &) = delete;
    TestBuses &operator=(const TestBuses &) = delete;

    // Starts both daemons; with exportAddresses the process (and everything it starts) uses them.
    bool start(bool exportAddresses, QString *error);
    void stop();
    QString sessionAddress() const { return m_sessionAddress; }
    QString systemAddress() const { return m_systemAddress; }

    // The buses of this test program, started on first use and stopped at exit. Call before
    // anything connects to a bus.
    static TestBuses &shared();

private:
    bool startDaemon(const QString &bus, QString *address, QString *error);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_sessionServices;
    QString m_systemServices;
    QList<QProcess *> m_daemons;
    QString m_sessionAddress;
    QString m_systemAddress;
};

// Gives the process back the bus addresses it had when made, for a test that starts buses of its
// own beside the shared ones.
class BusAddressesRestorer
{
public:
    BusAddressesRestorer();
    ~BusAddressesRestorer();
    BusAddressesRestorer(const BusAddressesRestorer &) = delete;
    BusAddressesRestorer &operator=(const BusAddressesRestorer &) = delete;

private:
    QByteArray m_sessionAddress;
    QByteArray m_systemAddress;
};

// Base of every test that needs a bus: makes sure a QCoreApplication exists and the shared
// test buses run (addresses exported) before the test body connects.
class BusTest : public ::testing::Test
{
public:
    static void SetUpTestSuite();
};

// Runs the event loop until condition holds or timeoutMs passes (a guard against hanging, not
// a measurement); returns the condition.
bool waitFor(const std::function<bool()> &condition, int timeoutMs = 30000);

// Hands this process's fixture variables (TESSALY_ROOT, TESSALY_CONFIG, HOME, the XDG folders
// and the bus addresses) to the services the bus activates from now on, so an activated program
// works on the test's machine; false with error when the bus refuses.
bool updateActivationEnvironment(QDBusConnection bus, QString *error);

// Ends the activated program that owns the name (by its pid) and waits until the name is free,
// so the next test activates its own.
void stopNameOwner(QDBusConnection bus, const QString &name);

// Path of the test peer program (tessaly-test-bus-peer).
QString busPeerProgram();

// True when running as root (the tests that change uid skip otherwise).
bool runningAsRoot();
