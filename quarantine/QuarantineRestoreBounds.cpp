#include "quarantine/QuarantineRestoreBounds.h"

#include "platform/MachineRoot.h"
#include "quarantine/QuarantineItem.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <sys/stat.h>

namespace {
std::atomic<bool> confinedToMachine {false};
} // namespace

void QuarantineRestoreBounds::confineToMachine(bool confined)
{
    confinedToMachine = confined;
}

QString QuarantineRestoreBounds::whyRefused(const QString &path)
{
    if (!confinedToMachine.load())
        return {};
    const QString root = MachineRoot::isHostRoot() ? QStringLiteral("/") : MachineRoot::root();
    // Only a plain absolute path is compared: "..", "." or "//" could climb out of the root
    // after the comparison.
    if (!path.startsWith(QLatin1Char('/')) || QDir::cleanPath(path) != path
        || !MachineRoot::holdsPath(path))
        return QStringLiteral("which is not on the disk named now (%1)").arg(root);
    if (MachineRoot::reachedThroughLink(path))
        return QStringLiteral("which is reached through a link on the disk named now (%1)")
            .arg(root);
    return {};
}

QString QuarantineRestoreBounds::pathOnDisk(const QuarantineItem &item)
{
    const QString path = item.filePath();
    if (!path.startsWith(QLatin1Char('/')) || QDir::cleanPath(path) != path || path.size() < 2)
        return {};
    const QString recorded = item.machineRoot();
    if (recorded == QLatin1String("/"))
        return path;
    if (!recorded.isEmpty())
        return path.startsWith(recorded + QLatin1Char('/')) ? path.mid(recorded.size()) : QString();
    const QString root = MachineRoot::root();
    if (root.isEmpty())
        return {};
    if (path.startsWith(root + QLatin1Char('/')))
        return path.mid(root.size());
    for (qsizetype slash = 0; slash >= 0; slash = path.indexOf(QLatin1Char('/'), slash + 1)) {
        const QString rest = path.mid(slash);
        struct stat info
        {
        };
        if (::lstat(
                QFile::encodeName(root + QLatin1Char('/') + rest.section(QLatin1Char('/'), 1, 1))
                    .constData(),
                &info)
            == 0)
            return rest;
    }
    return {};
}

QString QuarantineRestoreBounds::destination(const QuarantineItem &item, QString *why)
{
    if (!confinedToMachine.load())
        return item.filePath();
    if (MachineRoot::isHostRoot()) {
        *why = QStringLiteral("and a restore acts only on a disk named in TESSALY_ROOT, which "
                              "names none now (for example: sudo TESSALY_ROOT=/mnt/macos kavo "
                              "quarantine -restoreall)");
        return {};
    }
    const QString onDisk = pathOnDisk(item);
    const QString target = onDisk.isEmpty() ? QString() : MachineRoot::root() + onDisk;
    *why = whyRefused(target);
    return why->isEmpty() ? target : QString();
}
