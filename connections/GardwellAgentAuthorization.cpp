// GardwellAgent's authorization obtained up front and the blessings that use it.
#include "connections/GardwellAgent.h"
#include "connections/InstalledRights.h"
#include "connections/ZelkHelperCommon.h"
#include "platform/PolkitAuthorizer.h"

#include <QDBusConnection>
#include <QEventLoop>
#include <QFileInfo>
#include <QLoggingCategory>

#include <optional>

// Warnings from polkit's answer and from initAuth are logged under this category.
Q_LOGGING_CATEGORY(lcGardwellAuth, "tessaly.connections.gardwell.auth")

namespace {
// pkexec's own action, checked for a program that no installed policy names.
const QString pkexecAction = QStringLiteral("org.freedesktop.policykit.exec");

// Waits for polkit's answer here: the caller needs it before going on. The authorizer bounds the
// wait (a person may be typing a password).
bool askPolkit(const QDBusConnection &bus, const QString &subject, const QString &action)
{
    // The answer can arrive during checkAuthorization itself, so the loop runs only while allowed
    // is still unset; otherwise exec() would wait for a quit that has already happened.
    PolkitAuthorizer authorizer(bus);
    QObject context;
    QEventLoop loop;
    std::optional<bool> allowed;
    authorizer.checkAuthorization(subject, action, &context, [&](bool yes, const QString &failure) {
        if (!failure.isEmpty())
            qCWarning(lcGardwellAuth).noquote() << failure;
        allowed = yes;
        loop.quit();
    });
    if (!allowed)
        loop.exec();
    // Without an answer this counts as a refusal.
    return allowed.value_or(false);
}
} // namespace

void GardwellAgent::initialize()
{
    initAuth();
}

QString GardwellAgent::blessingRight()
{
    // Uses the helper's install right only when the rights installed for Label list it; before
    // that, pkexec's generic action is checked.
    return InstalledRights::actionIds(Label).contains(ZelkHelperCommon::InstallRight)
        ? ZelkHelperCommon::InstallRight
        : pkexecAction;
}

bool GardwellAgent::initAuth()
{
    const QDBusConnection bus = QDBusConnection::systemBus();
    // baseService() is this connection's unique bus name, used as the polkit subject; it is empty
    // when there is no connection.
    const QString subject = bus.baseService();
    if (!bus.isConnected() || subject.isEmpty()) {
        qCWarning(lcGardwellAuth) << "no system bus to ask polkit on";
        return false;
    }
    const QString right = blessingRight();
    if (!askPolkit(bus, subject, right)) {
        qCWarning(lcGardwellAuth).noquote() << "not authorized for" << right;
        return false;
    }
    const QByteArray reference = subject.toUtf8();
    setAuth(reference, ZelkHelperCommon::authorizationForBusName(subject));
    const int rights = ZelkHelperCommon::setupAuthorizationRights(reference);
    // Rights that are not ready are only logged: the authorization is still kept and true is
    // returned.
    if (rights != ZelkHelperCommon::RightsReady)
        qCWarning(lcGardwellAuth) << "the helper's rights are not ready, status" << rights;
    return true;
}

bool GardwellAgent::isAuthorized() const
{
    QMutexLocker lock(&m_lock);
    // Authorized means setAuth stored a non-empty reference; m_lock is taken because requests may
    // come from any thread.
    return !m_authRef.isEmpty();
}

bool GardwellAgent::installGardwell()
{
    return blesslGardwell();
}

bool GardwellAgent::blesslGardwell()
{
    // Fails until initAuth has succeeded.
    if (!isAuthorized()) {
        qCWarning(lcGardwellAuth) << "no authorization to bless the helper with";
        return false;
    }
    return blessHelperWithLabel(Label);
}

bool GardwellAgent::privilegedHelperActionInstallSystemTool(const QString &srcPath,
                                                            const QByteArray &auth)
{
    // auth is only checked for being non-empty and is not passed on to the installer.
    if (auth.isEmpty()) {
        qCWarning(lcGardwellAuth) << "no authorization to install a tool with";
        return false;
    }
    const QFileInfo source(srcPath);
    if (srcPath.isEmpty() || source.fileName().isEmpty()) {
        qCWarning(lcGardwellAuth) << "no tool to install";
        return false;
    }
    // The installer runs elsewhere: it gets the path whole.
    return runBlessProgram(source.fileName(), source.absoluteFilePath());
}
