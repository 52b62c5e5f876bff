#include "quarantine/QuarantineRestoreBounds.h"

#include "base/StringExtensions.h"
#include "platform/MachineRoot.h"
#include "quarantine/QuarantineItem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <atomic>
#include <sys/stat.h>

namespace {
std::atomic<bool> confinedToMachine {false};

// The folders a macOS disk holds at its top that items are taken from. An entry of an earlier
// version names no disk, so its old path is anchored only on one of these: a mount point's own
// folders ("tmp", "mnt", "media") are no part of the disk.
const QStringList diskTopFolders {QStringLiteral("Applications"), QStringLiteral("Library"),
                                  QStringLiteral("System"),       QStringLiteral("Users"),
                                  QStringLiteral("private"),      QStringLiteral("usr"),
                                  QStringLiteral("opt")};

bool isFolder(const QString &path)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// An entry of an earlier version whose old path is not below the root named now: where it lies
// on the disk is a guess from the folders of its path.
bool placedByGuess(const QuarantineItem &item)
{
    const QString root = MachineRoot::root();
    return item.machineRoot().isEmpty() && !item.filePath().startsWith(root + QLatin1Char('/'));
}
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
        const QString top = rest.section(QLatin1Char('/'), 1, 1);
        if (diskTopFolders.contains(top) && rest.size() > top.size() + 1
            && isFolder(root + QLatin1Char('/') + top))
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
    const QString root = MachineRoot::root();
    const QString onDisk = pathOnDisk(item);
    if (onDisk.isEmpty() && placedByGuess(item)) {
        *why = QStringLiteral("and none of its folders is one that the disk named now (%1) holds "
                              "at its top (%2): an entry of an earlier version names no disk, so "
                              "where it belongs cannot be told")
                   .arg(root, diskTopFolders.join(QStringLiteral(", ")));
        return {};
    }
    const QString target = onDisk.isEmpty() ? QString() : root + onDisk;
    *why = whyRefused(target);
    if (!why->isEmpty())
        return {};
    // A guessed place is taken only where the disk holds its folder: no chain of folders is
    // made for a guess.
    const QString folder = QFileInfo(target).path();
    if (placedByGuess(item) && !isFolder(folder)) {
        *why = QStringLiteral("and its folder %1 is not on the disk named now (%2): an entry of an "
                              "earlier version names no disk, so no folder is made for it")
                   .arg(StringExtensions::escapingControlCharacters(folder), root);
        return {};
    }
    return target;
}
