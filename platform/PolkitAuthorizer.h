#pragma once

#include "platform/Authorizer.h"

#include <QDBusConnection>

// Asks polkit's authority on the system bus (org.freedesktop.PolicyKit1) about a caller named by
// its bus name, letting polkit ask the user to authenticate (auth_admin_keep actions). A denied
// action, a failed or timed-out call and a challenge left unanswered all deny.
class PolkitAuthorizer : public Authorizer
{
public:
    explicit PolkitAuthorizer(const QDBusConnection &systemBus);

    void checkAuthorization(const QString &caller, const QString &actionId, QObject *context,
                            Done done) override;

    // Long enough for a person to type a password, bounded so a dead authority never holds a
    // request for ever.
    static constexpr int callTimeoutMs = 5 * 60 * 1000;

private:
    QDBusConnection m_bus;
};
