// ZelkGardwell's check of the authorization data a request carries.
#include "connections/ZelkHelperCommon.h"
#include "helper/ZelkGardwell.h"
#include "platform/Authorizer.h"

namespace {
const QString osStatusDomain = QStringLiteral("NSOSStatusErrorDomain");
constexpr qint32 parameterError = -50;

// An OS-status error with no message; the status is its code.
BusError osStatusError(qint32 status)
{
    return BusError(osStatusDomain, status, QString());
}
} // namespace

void ZelkGardwell::checkAuthorization(const QString &caller, const QByteArray &authData,
                                      const QString &command,
                                      std::function<void(const BusError &)> done)
{
    // A command without a right, or data that does not begin with the subject form and add a name
    // after it, is answered -50 before polkit is asked.
    const QString right = ZelkHelperCommon::authorizationRightForCommand(command);
    const QByteArray subjectPrefix = ZelkHelperCommon::authorizationForBusName(QString());
    if (right.isEmpty() || !authData.startsWith(subjectPrefix)
        || authData.size() == subjectPrefix.size()) {
        done(osStatusError(parameterError));
        return;
    }
    // polkit would answer for whichever connection the data names: only the caller's own counts.
    if (authData != ZelkHelperCommon::authorizationForBusName(caller)) {
        logRefusal(caller, QStringLiteral("the authorization of another connection refused"));
        done(osStatusError(ZelkHelperCommon::RightMissingStatus));
        return;
    }
    // done runs in this object's thread. A check that itself failed (no answer, an authority
    // error) denies like a plain no, with RightMissingStatus, and its reason is logged within the
    // caller's refusal limit.
    m_authorizer->checkAuthorization(
        caller, right, this, [this, done, caller](bool allowed, const QString &failure) {
            if (!failure.isEmpty())
                logRefusal(caller, failure);
            done(allowed ? BusError() : osStatusError(ZelkHelperCommon::RightMissingStatus));
        });
}
