/*
 * Runs python3-dbusmock's polkitd template as a child process and drives it through the mock's own
 * D-Bus methods on the bus that QDBusConnection::systemBus() reaches. start() must come first: it
 * launches the process and polls until the authority's bus name appears or the process ends.
 * setAllowed() and hangActions() both go through callMock(), which sends a blocking call to the
 * Authority object. The destructor ends the process if it is still running.
 */
#include "PolkitMock.h"

#include "TestBuses.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QStandardPaths>

#include <signal.h>
#include <sys/prctl.h>

namespace {
const QString authorityName = QStringLiteral("org.freedesktop.PolicyKit1");

// The system's interpreter: dbusmock is a Debian package, not in other Pythons on the path.
QString python()
{
    return QFile::exists(QStringLiteral("/usr/bin/python3"))
        ? QStringLiteral("/usr/bin/python3")
        : QStandardPaths::findExecutable(QStringLiteral("python3"));
}
} // namespace

PolkitMock::PolkitMock() = default;

PolkitMock::~PolkitMock()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // terminate() sends SIGTERM; kill() follows only when the mock has not ended after 10 seconds.
    if (!m_process.waitForFinished(10000))
        m_process.kill();
    m_process.waitForFinished(10000);
}

bool PolkitMock::start(QString *error)
{
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    // The child gets SIGTERM when the test program dies, so a crashed test leaves no mock running.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process.start(python(),
                    {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                     QStringLiteral("--template"), QStringLiteral("polkitd")});
    if (!m_process.waitForStarted(10000)) {
        *error = QStringLiteral("python3 -m dbusmock did not start");
        return false;
    }
    QDBusConnectionInterface *bus = QDBusConnection::systemBus().interface();
    // The wait also ends when the process exits, so a mock that dies at startup fails at once
    // instead of after the full wait; the state check that follows tells the two endings apart.
    if (!waitFor([&] {
            return m_process.state() != QProcess::Running
                || bus->isServiceRegistered(authorityName).value();
        })
        || m_process.state() != QProcess::Running) {
        *error = QStringLiteral("the polkitd mock did not take its bus name");
        return false;
    }
    return true;
}

bool PolkitMock::setAllowed(const QStringList &actions)
{
    return callMock(QStringLiteral("SetAllowed"), actions);
}

bool PolkitMock::hangActions(const QStringList &actions)
{
    return callMock(QStringLiteral("SimulateHangActions"), actions);
}

bool PolkitMock::callMock(const QString &method, const QStringList &actions)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        authorityName, QStringLiteral("/org/freedesktop/PolicyKit1/Authority"),
        QStringLiteral("org.freedesktop.DBus.Mock"), method);
    call << actions;
    // A blocking call; any error reply, such as an unknown method or no mock owning the name,
    // gives false.
    return QDBusConnection::systemBus().call(call).type() == QDBusMessage::ReplyMessage;
}
