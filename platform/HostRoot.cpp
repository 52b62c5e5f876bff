#include "platform/HostRoot.h"

#include "platform/RegularFile.h"

#include <QMutex>

namespace {
QMutex rootMutex;
QString hostRoot;

// /proc and /sys values are a few bytes; anything larger is not what we asked for.
constexpr qint64 valueCap = 1024 * 1024;
} // namespace

QString HostRoot::root()
{
    QMutexLocker lock(&rootMutex);
    return hostRoot;
}

QString HostRoot::path(const QString &systemPath)
{
    return root() + systemPath;
}

QByteArray HostRoot::readValue(const QString &systemPath)
{
    const RegularFile::Contents contents = RegularFile::read(path(systemPath), valueCap);
    return contents.ok() ? contents.data.trimmed() : QByteArray();
}

void HostRoot::setRoot(const QString &root)
{
    QMutexLocker lock(&rootMutex);
    hostRoot = root == QLatin1String("/") ? QString() : root;
}
