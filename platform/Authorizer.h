#pragma once

#include <QObject>
#include <QString>

#include <functional>

// Decides whether a caller on the system bus may run a privileged action. The real decision is
// polkit's (PolkitAuthorizer); tests put a fake in its place.
class Authorizer
{
public:
    // failure: why the check itself failed (no answer, an error of the authority), empty for a
    // plain yes or no. It is the caller's to log: a caller open to every user limits its lines.
    using Done = std::function<void(bool allowed, const QString &failure)>;

    virtual ~Authorizer() = default;
    // Asks for actionId on behalf of the bus connection `caller` (its unique name). done runs
    // once, in context's thread while context lives; every failure denies.
    virtual void checkAuthorization(const QString &caller, const QString &actionId,
                                    QObject *context, Done done)
        = 0;
};
