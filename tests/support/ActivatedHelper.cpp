/*
 * Lets the test system bus activate the helper for one test. prepare opens the parent of the
 * machine root to others and starts polkit's mock. It then grants the listed actions and hands the
 * system bus to updateActivationEnvironment. The first failing step stops it and leaves its reason
 * in error. The destructor stops whatever owns the helper's bus name, so the next activation is a
 * fresh process.
 */
#include "ActivatedHelper.h"

#include "TestBuses.h"
#include "connections/ZelkHelperCommon.h"

#include <QDBusConnection>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {
const QString helperName = QStringLiteral("com.tessaly.Gardwell");
} // namespace

bool ActivatedHelper::prepare(const QString &machineRoot, const QStringList &allowedActions,
                              QString *error)
{
    ::chmod(QFile::encodeName(QFileInfo(machineRoot).path()).constData(), 0755);
    if (!m_authority.start(error))
        return false;
    if (!m_authority.setAllowed(allowedActions)) {
        *error = QStringLiteral("polkit's mock refused the allowed actions");
        return false;
    }
    return updateActivationEnvironment(QDBusConnection::systemBus(), error);
}

ActivatedHelper::~ActivatedHelper()
{
    // Only a connected system bus has an interface, so an object that never reached a bus tears
    // down without touching one.
    if (QDBusConnection::systemBus().interface())
        stopNameOwner(QDBusConnection::systemBus(), helperName);
}

QStringList ActivatedHelper::scanAndMoveRights()
{
    return {ZelkHelperCommon::ScanFilesRight, ZelkHelperCommon::MoveFilesRight};
}
