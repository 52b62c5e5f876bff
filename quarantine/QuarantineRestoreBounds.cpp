#include "quarantine/QuarantineRestoreBounds.h"

#include "platform/MachineRoot.h"

#include <QDir>

#include <atomic>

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
