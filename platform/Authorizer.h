#pragma once

#include <QObject>
#include <QString>

#include <functional>

// Decides whether a caller on the system bus may run a privileged action. The real decision is
// polkit's (PolkitAuthorizer); tests put a fake in its place.
class Authorizer
{
public:
    using Done = std::function<void(bool allowed)>;

    virtual ~Authorizer() = default;
    // Asks for actionId on behalf of the bus connection `caller` (its unique name). done runs
    // once, in context's thread while context lives; every failure denies.
    virtual void checkAuthorization(const QString &caller, const QString &actionId,
                                    QObject *context, Done done)
        = 0;
};
