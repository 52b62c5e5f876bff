#include "ActivatedHelper.h"

#include "TestBuses.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <signal.h>
#include <sys/stat.h>

namespace {
const QString helperName = QStringLiteral("com.tessaly.Gardwell");
} // namespace

bool ActivatedHelper::prepare(const QString &machineRoot, const QStringList &allowedActions,
                              QString *error)
{
    qDBusRegisterMetaType<QMap<QString, QString>>();
    ::chmod(QFile::encodeName(QFileInfo(machineRoot).path()).constData(), 0755);
    if (!m_authority.start(error))
        return false;
    if (!m_authority.setAllowed(allowedActions)) {
        *error = QStringLiteral("polkit's mock refused the allowed actions");
        return false;
    }
    QMap<QString, QString> environment;
    for (const char *name : {"TESSALY_ROOT", "TESSALY_CONFIG", "HOME", "XDG_DATA_HOME",
                             "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        environment.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
    QDBusMessage update = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("UpdateActivationEnvironment"));
    update << QVariant::fromValue(environment);
    const QDBusMessage answer = QDBusConnection::systemBus().call(update);
    if (answer.type() != QDBusMessage::ReplyMessage) {
        *error = answer.errorMessage();
        return false;
    }
    return true;
}

ActivatedHelper::~ActivatedHelper()
{
    QDBusConnectionInterface *daemon = QDBusConnection::systemBus().interface();
    if (!daemon)
        return;
    const QDBusReply<uint> pid = daemon->servicePid(helperName);
    if (!pid.isValid())
        return;
    ::kill(pid_t(pid.value()), SIGTERM);
    waitFor([&] { return !daemon->isServiceRegistered(helperName).value(); });
}
