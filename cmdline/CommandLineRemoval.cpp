/*
 * Carries out removal after a scan. Each finding's removal runs first and queues files and login
 * items with the quarantine singletons; then the queued login items are removed and the queued
 * paths are moved into the quarantine catalog. Before anything changes, it refuses a read-only
 * machine disk, an untrusted quarantine folder, or one whose catalog path is too long. Counts of
 * removed items, failures and removed folders are written into the scanner, and failed paths are
 * logged and handed to the shared quarantine errors list. A stop request is honoured between items
 * through two process-wide atomics.
 */
#include "cmdline/CommandLineRemoval.h"

#include "base/FindingIdentity.h"
#include "base/Logger.h"
#include "base/StringExtensions.h"
#include "base/SystemLogger.h"
#include "base/Utility.h"
#include "cmdline/ConsoleApplication.h"
#include "cmdline/ConsoleQuarantineSink.h"
#include "engine/AdwareScanner.h"
#include "engine/FileQuarantine.h"
#include "engine/LoginItemQuarantine.h"
#include "engine/LoginItems.h"
#include "engine/QuarantineErrors.h"
#include "platform/MachineRoot.h"
#include "quarantine/QuarantineCatalog.h"
#include "quarantine/QuarantineFolderLength.h"
#include "quarantine/QuarantineTrust.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace {
// Set by requestStop from outside the removal loop. Cleared by the scope guard when a removal
// ends.
std::atomic<bool> stopRequested {false};
// Records that a removal actually stopped; stopped() reports it.
std::atomic<bool> stoppedEarly {false};

// Checked between items only, so the item in hand is always finished.
bool stopNow()
{
    if (stopRequested.load())
        stoppedEarly = true;
    // Once stoppedEarly is set, every later check in the same removal returns true, even after the
    // request is cleared.
    return stoppedEarly.load();
}

bool isFolder(const QString &path)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

struct QueuedPath
{
    QString path;
    AdwareRemovalActionPtr item;
};

bool present(const QString &path)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Files first, then folders deepest first, so a folder whose findings all went is seen empty.
void orderForMoving(QList<QueuedPath> &queue)
{
    // Depth is the count of slashes: "/a/b/c" has 3 and so moves before "/a/b" with 2.
    const auto depth = [](const QueuedPath &entry) { return entry.path.count(QLatin1Char('/')); };
    std::stable_sort(queue.begin(), queue.end(), [&](const QueuedPath &a, const QueuedPath &b) {
        const bool aFolder = isFolder(a.path);
        const bool bFolder = isFolder(b.path);
        // stable_sort keeps the queue order among files, and among folders of equal depth.
        if (aFolder != bFolder)
            return !aFolder;
        return aFolder && depth(a) > depth(b);
    });
}

bool machineDiskIsReadOnly()
{
    // The host machine is checked at "/", any other machine at its mounted root.
    const QString root = MachineRoot::isHostRoot() ? QStringLiteral("/") : MachineRoot::root();
    struct statvfs disk
    {
    };
    // A failed statvfs counts as writable, and each move then reports its own failure.
    return ::statvfs(QFile::encodeName(root).constData(), &disk) == 0
        && (disk.f_flag & ST_RDONLY) != 0;
}

bool runRemoval(const AdwareRemovalActionPtr &item)
{
    // Exceptions are caught here, so one failing finding is logged and counted as not removed
    // instead of ending the whole removal.
    try {
        return item->remove();
    } catch (const std::exception &error) {
        SystemLogger::instance().error("removal of a %s finding stopped: %s",
                                       qUtf8Printable(item->adwareName()), error.what());
    } catch (...) {
        SystemLogger::instance().error("removal of a %s finding stopped",
                                       qUtf8Printable(item->adwareName()));
    }
    return false;
}
} // namespace

void CommandLineRemoval::requestStop()
{
    stopRequested = true;
}

bool CommandLineRemoval::stopped()
{
    return stoppedEarly.load();
}

bool CommandLineRemoval::removeDetectedAdware(AdwareScanner &scanner)
{
    // Cleared at the start, so stopped() reflects only this removal.
    stoppedEarly = false;
    ConsoleQuarantineSink::install();
    // A stop asked for ends with this removal: a later removal of the process starts afresh.
    const auto forgetStopRequest = qScopeGuard([] { stopRequested = false; });
    // Reset before the empty check, so a scan with no findings reports zeros.
    scanner.removedItemCount = 0;
    scanner.failedRemovedItemCount = 0;
    scanner.removedFolderCount = 0;
    const QList<AdwareDetectionGroupPtr> groups = scanner.detectedAdwareItems();
    // False means nothing was attempted. True is returned even when every item failed.
    if (groups.isEmpty())
        return false;
    // Every item would fail on its own for the same reason: say it once, before anything moves.
    if (machineDiskIsReadOnly()) {
        const QString root = MachineRoot::isHostRoot() ? QStringLiteral("/") : MachineRoot::root();
        ConsoleApplication::errorOut(
            QStringLiteral("The disk at %1 is mounted read-only: nothing was removed and nothing "
                           "was changed. Mount it writable and scan again with -remove.")
                .arg(StringExtensions::escapingControlCharacters(root)));
        return false;
    }
    // Nor does anything move into a quarantine that others could change.
    const QString folder = QuarantineCatalog::quarantineCatalogFolderPath();
    int error = 0;
    if (const QString why = QuarantineTrust::folderRefusal(folder, &error); !why.isEmpty()) {
        ConsoleApplication::errorOut(StringExtensions::escapingControlCharacters(
            QuarantineTrust::refusedFolderText(folder, why, error)));
        return false;
    }
    // Nor into one whose catalog no later command could open.
    if (const QString why = QuarantineFolderLength::refusal(folder); !why.isEmpty()) {
        ConsoleApplication::errorOut(StringExtensions::escapingControlCharacters(
            QStringLiteral("The quarantine folder %1 is not used: %2.").arg(folder, why)));
        return false;
    }

    FileQuarantine &files = FileQuarantine::instance();
    LoginItemQuarantine &loginItems = LoginItemQuarantine::instance();
    // Whatever an earlier removal of this process left queued is not this removal's.
    files.takeQuarantineFileArray();
    loginItems.takeLoginItemArray();

    QList<QueuedPath> queue;
    QSet<FindingIdentity> queuedFiles;
    for (const AdwareDetectionGroupPtr &group : groups) {
        for (const AdwareRemovalActionPtr &item : group->adwareRemovals()) {
            if (stopNow())
                break;
            // Findings marked pupItem are skipped entirely: no removal, no queueing and no count.
            if (item->pupItem())
                continue;
            const bool removed = runRemoval(item);
            // A login-kind removal is counted here when it succeeded. Files are counted later,
            // when they are moved.
            if (item->adwareClass() == AdwareRemovalAction::LoginKind && removed)
                ++scanner.removedItemCount;
            // Taken per finding, so each file is archived under its own family.
            // A file reached by two paths is moved once, whichever family found it first.
            for (const QString &path : files.takeQuarantineFileArray()) {
                // The identity is built from an empty first value and the path, so only the path
                // tells queued files apart.
                if (!queuedFiles.contains(FindingIdentity({}, path))) {
                    queuedFiles.insert(FindingIdentity({}, path));
                    queue.append({path, item});
                }
            }
        }
    }

    QStringList failures;
    Logger &log = Logger::instance();
    // Login items are removed before any file moves. A failure is recorded by name and user rather
    // than by path.
    for (const QVariantMap &entry : loginItems.takeLoginItemArray()) {
        if (stopNow())
            break;
        const QString name = entry.value(QStringLiteral("name")).toString();
        const QString user = entry.value(QStringLiteral("user")).toString();
        if (LoginItems::removeLoginItemName(name, user)) {
            ++scanner.removedItemCount;
        } else {
            ++scanner.failedRemovedItemCount;
            failures.append(QStringLiteral("Login item named: %1 for user: %2").arg(name, user));
        }
    }

    orderForMoving(queue);
    QuarantineCatalog &catalog = QuarantineCatalog::instance();
    for (const QueuedPath &entry : std::as_const(queue)) {
        if (stopNow())
            break;
        // A path no longer present when its turn comes counts as a failure.
        if (!present(entry.path)) {
            ++scanner.failedRemovedItemCount;
            failures.append(entry.path);
            continue;
        }
        const bool folder = isFolder(entry.path);
        // Folders come after files, so a folder whose contents have all moved is empty by now and
        // is removed instead of archived.
        if (folder && Utility::folderIsEmpty(entry.path)) {
            // Nothing to keep: the catalog removes an empty folder instead of archiving it.
            catalog.addItemToQuarantine(entry.path, entry.item->adwareName(),
                                        entry.item->threatType(), entry.item->action(), true);
            // Success is judged by whether the folder is gone, not by what the catalog returned.
            if (present(entry.path)) {
                ++scanner.failedRemovedItemCount;
                failures.append(entry.path);
            } else {
                ++scanner.removedFolderCount;
            }
            continue;
        }
        // The last argument tells the catalog whether the path is a folder.
        if (catalog.addItemToQuarantine(entry.path, entry.item->adwareName(),
                                        entry.item->threatType(), entry.item->action(), folder)) {
            ++scanner.removedItemCount;
        } else {
            ++scanner.failedRemovedItemCount;
            failures.append(entry.path);
        }
    }

    // Logged only after every move. Each path is escaped, so control characters in it print
    // visibly.
    for (const QString &failure : std::as_const(failures))
        log.writeLog(QStringLiteral("Could not remove: %1")
                         .arg(StringExtensions::escapingControlCharacters(failure)));
    // Replaces the shared list with this removal's failures. The list is empty when everything
    // succeeded or nothing failed before a stop.
    QuarantineErrors::sharedQuarantineErrorsArray().setQuarantineErrorsArray(failures);
    return true;
}
