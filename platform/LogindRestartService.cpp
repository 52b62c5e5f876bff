/*
 * Asks logind over the system bus to reboot the machine, logging and returning false when the bus
 * is unreachable or the call comes back as an error.
 */
#include "platform/LogindRestartService.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDebug>

bool LogindRestartService::reboot()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        qWarning().noquote() << "Restart failed: no system bus:" << bus.lastError().message();
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Reboot"));
    call << true;
    // The call blocks until logind replies; a timeout also arrives as an ErrorMessage.
    const QDBusMessage reply = bus.call(call);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        qWarning().noquote() << "Restart failed:" << reply.errorName() << reply.errorMessage();
        return false;
    }
    return true;
}
