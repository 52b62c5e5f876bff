/*
 * Starts a private dbus-daemon for the session bus and one for the system bus from config
 * templates, with their sockets in one temporary folder, and offers helpers for tests that use
 * them. start() makes the folder, can export the socket addresses to the environment, and calls
 * startDaemon() for each bus. stop() ends the daemons and removes the folder; it runs from the
 * destructor and, for the shared instance, from a GoogleTest environment after all tests. The free
 * helpers wait on the event loop, pass environment to activated services and end the owner of a
 * name.
 */
#include "TestBuses.h"

#include "QtTestLoop.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {
QString supportDir()
{
    return QStringLiteral(TESSALY_TEST_SUPPORT_DIR);
}

QString defaultServiceDir(const QString &bus)
{
    return QStringLiteral(TESSALY_TEST_BUS_DIR) + QLatin1Char('/') + bus
        + QStringLiteral("-services");
}

// Registered once by shared(). GoogleTest calls TearDown after the last test, and that is where
// the shared buses stop, because the shared object is never deleted.
class SharedBusesStopper : public ::testing::Environment
{
public:
    void TearDown() override { TestBuses::shared().stop(); }
};
} // namespace

// An empty argument picks the build tree's default: for "session" that is TESSALY_TEST_BUS_DIR +
// "/session-services".
TestBuses::TestBuses(const QString &sessionServices, const QString &systemServices)
    : m_sessionServices(sessionServices.isEmpty() ? defaultServiceDir(QStringLiteral("session"))
                                                  : sessionServices)
    , m_systemServices(systemServices.isEmpty() ? defaultServiceDir(QStringLiteral("system"))
                                                : systemServices)
{
}

TestBuses::~TestBuses()
{
    stop();
}

bool TestBuses::startDaemon(const QString &bus, QString *address, QString *error)
{
    QFile templateFile(supportDir() + QStringLiteral("/bus/") + bus + QStringLiteral(".conf.in"));
    if (!templateFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read ") + templateFile.fileName();
        return false;
    }
    // The socket and the config live in m_dir, so start() must have made it before this runs.
    const QString socket = m_dir->path() + QLatin1Char('/') + bus + QStringLiteral(".socket");
    const QString services = bus == QLatin1String("system") ? m_systemServices : m_sessionServices;
    QDir().mkpath(services);
    // The template's @SOCKET@ and @SERVICEDIR@ markers are filled with this bus's socket path and
    // service folder.
    QString config = QString::fromUtf8(templateFile.readAll());
    config.replace(QStringLiteral("@SOCKET@"), socket);
    config.replace(QStringLiteral("@SERVICEDIR@"), services);
    QFile configFile(m_dir->path() + QLatin1Char('/') + bus + QStringLiteral(".conf"));
    if (!configFile.open(QIODevice::WriteOnly) || configFile.write(config.toUtf8()) < 0) {
        *error = QStringLiteral("cannot write ") + configFile.fileName();
        return false;
    }
    configFile.close();

    auto *daemon = new QProcess;
    daemon->setProgram(QStringLiteral("dbus-daemon"));
    daemon->setArguments({QStringLiteral("--config-file=") + configFile.fileName(),
                          QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                          QStringLiteral("--print-address=1")});
    // Only stderr is forwarded; stdout stays readable so the printed address can signal that the
    // daemon is ready.
    daemon->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The daemon ends with the test program even when it crashes.
    daemon->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // Listed before starting, so stop() also ends a daemon that fails to come up.
    m_daemons.append(daemon);
    daemon->start();
    // With --print-address=1 the daemon writes its address to stdout once it listens, so readable
    // output means the socket is ready.
    if (!daemon->waitForStarted(10000) || !daemon->waitForReadyRead(10000)) {
        *error = QStringLiteral("dbus-daemon for the %1 bus did not start").arg(bus);
        return false;
    }
    *address = QStringLiteral("unix:path=") + socket;
    return true;
}

bool TestBuses::start(bool exportAddresses, QString *error)
{
    // When the daemons already run, a second call changes nothing, even with a different
    // exportAddresses.
    if (!m_daemons.isEmpty())
        return true;
    m_dir = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/tessaly-buses-XXXXXX"));
    if (!m_dir->isValid()) {
        *error = QStringLiteral("cannot create a folder for the bus sockets");
        return false;
    }
    // Other uids (the setpriv tests) must reach the system bus socket.
    QFile::setPermissions(m_dir->path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                              | QFileDevice::ReadOther | QFileDevice::ExeOther
                              | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
    // The addresses are known before the daemons start, so services they activate inherit them.
    const QString base = QStringLiteral("unix:path=") + m_dir->path();
    // Example: the folder /tmp/tessaly-buses-Ab12Cd gives
    // DBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/tessaly-buses-Ab12Cd/session.socket. The starter
    // variables are cleared so that none of them points at another bus.
    if (exportAddresses) {
        qputenv("DBUS_SESSION_BUS_ADDRESS", (base + QStringLiteral("/session.socket")).toUtf8());
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", (base + QStringLiteral("/system.socket")).toUtf8());
        qunsetenv("DBUS_STARTER_ADDRESS");
        qunsetenv("DBUS_STARTER_BUS_TYPE");
    }
    if (!startDaemon(QStringLiteral("session"), &m_sessionAddress, error)
        || !startDaemon(QStringLiteral("system"), &m_systemAddress, error)) {
        // If only the system daemon failed, this also ends the session daemon and removes the
        // folder.
        stop();
        return false;
    }
    return true;
}

void TestBuses::stop()
{
    for (QProcess *daemon : std::as_const(m_daemons)) {
        daemon->terminate();
        if (!daemon->waitForFinished(10000))
            daemon->kill();
        daemon->waitForFinished(10000);
        delete daemon;
    }
    m_daemons.clear();
    // Resetting the QTemporaryDir removes the folder along with its sockets and configs.
    m_dir.reset();
}

TestBuses &TestBuses::shared()
{
    // Made once, on the first call, as a function-local static; the stopping environment is
    // registered in the same step.
    static TestBuses *buses = [] {
        ::testing::AddGlobalTestEnvironment(new SharedBusesStopper);
        return new TestBuses;
    }();
    return *buses;
}

void BusTest::SetUpTestSuite()
{
    ensureCoreApplication();
    QString error;
    // FAIL() records the error and returns from this function.
    if (!TestBuses::shared().start(true, &error))
        FAIL() << error.toStdString();
}

bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // WaitForMoreEvents sleeps until an event arrives or 50 ms pass, instead of napping 1 ms
        // as runEventsUntil does.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

bool updateActivationEnvironment(QDBusConnection bus, QString *error)
{
    // Registering the type lets the map be sent as a string-to-string dictionary; an unset
    // variable is sent as an empty string.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QMap<QString, QString> environment;
    for (const char *name :
         {"TESSALY_ROOT", "TESSALY_CONFIG", "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME",
          "XDG_CACHE_HOME", "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS"})
        environment.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
    QDBusMessage update = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("UpdateActivationEnvironment"));
    update << QVariant::fromValue(environment);
    // A blocking call; error may be null, and when it is given, an error reply's message is stored
    // in it.
    const QDBusMessage reply = bus.call(update);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    if (error)
        *error = reply.errorMessage();
    return false;
}

void stopNameOwner(QDBusConnection bus, const QString &name)
{
    QDBusConnectionInterface *daemon = bus.interface();
    const QDBusReply<uint> pid = daemon->servicePid(name);
    // No owner means no pid, so there is nothing to end.
    if (!pid.isValid())
        return;
    ::kill(pid_t(pid.value()), SIGTERM);
    // Waits at most waitFor's default of 30 seconds; the result is not checked.
    waitFor([&] { return !daemon->isServiceRegistered(name).value(); });
}

QString busPeerProgram()
{
    return QStringLiteral(TESSALY_TEST_BUS_PEER);
}

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

BusAddressesRestorer::BusAddressesRestorer()
    : m_sessionAddress(qgetenv("DBUS_SESSION_BUS_ADDRESS"))
    , m_systemAddress(qgetenv("DBUS_SYSTEM_BUS_ADDRESS"))
{
}

// A variable that was unset at construction is set back as empty rather than removed.
BusAddressesRestorer::~BusAddressesRestorer()
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_sessionAddress);
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_systemAddress);
}
