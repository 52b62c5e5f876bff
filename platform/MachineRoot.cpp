#include "platform/MachineRoot.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>

namespace {
QMutex rootMutex;
bool rootLoaded = false;
QString canonicalRoot;
QString rootProblem;

QString problemOf(const QString &configured)
{
    if (!qEnvironmentVariableIsSet("TESSALY_ROOT"))
        return {};
    if (configured.isEmpty())
        return QStringLiteral("TESSALY_ROOT is set but empty: it names no folder to scan.");
    if (!QFileInfo(configured).isDir())
        return QStringLiteral("TESSALY_ROOT names no folder to scan: %1").arg(configured);
    return {};
}

QString loadRoot()
{
    const QString configured = qEnvironmentVariable("TESSALY_ROOT");
    rootProblem = problemOf(configured);
    if (configured.isEmpty() || configured == QLatin1String("/"))
        return {};
    const QString canonical = QFileInfo(configured).canonicalFilePath();
    QString root = canonical.isEmpty() ? QDir::cleanPath(configured) : canonical;
    if (root == QLatin1String("/"))
        return {};
    return root;
}
} // namespace

QString MachineRoot::root()
{
    QMutexLocker lock(&rootMutex);
    if (!rootLoaded) {
        canonicalRoot = loadRoot();
        rootLoaded = true;
    }
    return canonicalRoot;
}

bool MachineRoot::isHostRoot()
{
    return root().isEmpty();
}

QString MachineRoot::problem()
{
    root();
    QMutexLocker lock(&rootMutex);
    return rootProblem;
}

QString MachineRoot::hostPath(const QString &macPath)
{
    if (!macPath.startsWith(QLatin1Char('/')))
        return macPath;
    const QString base = root();
    if (base.isEmpty() || macPath == base || macPath.startsWith(base + QLatin1Char('/')))
        return macPath;
    return base + macPath;
}

QString MachineRoot::macPath(const QString &hostPath)
{
    const QString base = root();
    if (base.isEmpty())
        return hostPath;
    if (hostPath == base)
        return QStringLiteral("/");
    if (hostPath.startsWith(base + QLatin1Char('/')))
        return hostPath.mid(base.size());
    return hostPath;
}

void MachineRoot::reload()
{
    QMutexLocker lock(&rootMutex);
    canonicalRoot = loadRoot();
    rootLoaded = true;
}
