#include "platform/MachineRoot.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>

namespace {
QMutex rootMutex;
bool rootLoaded = false;
QString canonicalRoot;

QString loadRoot()
{
    const QString configured = qEnvironmentVariable("TESSALY_ROOT");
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
