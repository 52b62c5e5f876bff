// ZelkGardwell's check of the authorization data a request carries.
#include "base/SystemLogger.h"
#include "connections/ZelkHelperCommon.h"
#include "helper/ZelkGardwell.h"
#include "platform/Authorizer.h"

namespace {
const QString osStatusDomain = QStringLiteral("NSOSStatusErrorDomain");
constexpr qint32 parameterError = -50;

BusError osStatusError(qint32 status)
{
    return BusError(osStatusDomain, status, QString());
}
} // namespace

void ZelkGardwell::checkAuthorization(const QString &caller, const QByteArray &authData,
                                      const QString &command,
                                      std::function<void(const BusError &)> done)
{
    const QString right = ZelkHelperCommon::authorizationRightForCommand(command);
    const QByteArray subjectPrefix = ZelkHelperCommon::authorizationForBusName(QString());
    if (right.isEmpty() || !authData.startsWith(subjectPrefix)
        || authData.size() == subjectPrefix.size()) {
        done(osStatusError(parameterError));
        return;
    }
    // polkit would answer for whichever connection the data names: only the caller's own counts.
    if (authData != ZelkHelperCommon::authorizationForBusName(caller)) {
        SystemLogger::instance().warn("%s sent the authorization of another connection: refused",
                                      qUtf8Printable(caller));
        done(osStatusError(ZelkHelperCommon::RightMissingStatus));
        return;
    }
    m_authorizer->checkAuthorization(caller, right, this, [done](bool allowed) {
        done(allowed ? BusError() : osStatusError(ZelkHelperCommon::RightMissingStatus));
    });
}
