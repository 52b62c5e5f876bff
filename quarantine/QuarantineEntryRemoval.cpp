/*
 * Removes catalog entries together with their archives, reaching into the catalog's private
 * members. deleteArchive unlinks by name in a folder handle the caller has already locked.
 * keepRestoredArchive marks an entry restored and saves it when its archive could not go.
 * finishRestored takes the folder lock itself, then either clears a restored entry or releases the
 * lock and hands the uuid to a full restore.
 */
#include "QuarantineEntryRemoval.h"

#include "platform/FileDescriptor.h"
#include "quarantine/QuarantineCatalog.h"
#include "quarantine/QuarantineConsole.h"
#include "quarantine/QuarantineFiles.h"
#include "quarantine/QuarantineItemRestorer.h"
#include "quarantine/QuarantineTrust.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace QuarantineConsole;
using QuarantineFiles::errnoText;
using QuarantineTrust::untrustedReason;

QuarantineEntryRemoval::QuarantineEntryRemoval(QuarantineCatalog &catalog)
    : m_catalog(catalog)
{
}

// Nothing is read or followed, so an archive that failed a check goes as well, and the words say
// what was there.
bool QuarantineEntryRemoval::deleteArchive(const QuarantineItemPtr &item, int folder)
{
    const QString archive = item->quarantineFilePath();
    // Only the archive's last path component is used, relative to the folder handle, so the
    // folders along the stored path are not walked again.
    const QByteArray name = QFile::encodeName(QFileInfo(archive).fileName());
    struct stat entry
    {
    };
    struct stat holder
    {
    };
    // With AT_SYMLINK_NOFOLLOW a link under the archive's name is examined itself. A missing
    // archive still loses its entry and the catalog is saved, but false is returned because
    // nothing was deleted.
    if (::fstatat(folder, name.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
        const QString missing
            = QStringLiteral("An error occurred deleting the file, File Missing:");
        debugLog(
            QStringLiteral("Quarantine file not found  DELETING quarantineItem: %1").arg(archive));
        statusOut(QStringLiteral("  %1  %2").arg(missing, item->uuid()));
        scanLog(QStringLiteral("  %1  %2").arg(missing, item->uuid()));
        m_catalog.removeItem(item);
        m_catalog.save();
        return false;
    }
    QString refused;
    // unlinkat with no flags cannot remove a folder, so a folder is refused up front. A link or
    // any other entry is unlinked itself, leaving its target untouched.
    if (S_ISDIR(entry.st_mode))
        refused = QStringLiteral("a folder stands under the archive's name and is left as it is");
    else if (::unlinkat(folder, name.constData(), 0) != 0)
        refused = QStringLiteral("it could not be deleted: %1").arg(errnoText(errno));
    // On failure the entry stays in the catalog and nothing is saved.
    if (!refused.isEmpty()) {
        const QString line = QStringLiteral("  An error occurred deleting the file (%1):  %2")
                                 .arg(refused, archive);
        statusOut(line);
        scanLog(line);
        errorLog(QStringLiteral("Could not delete quarantined file: %1 error: %2")
                     .arg(archive, refused));
        return false;
    }
    // The entry's details, taken before the unlink, are set against the folder's to say what was
    // there. When the folder cannot be examined, no note is added.
    const QString why = ::fstat(folder, &holder) == 0 ? untrustedReason(entry, holder) : QString();
    m_catalog.removeItem(item);
    statusOut(
        QStringLiteral(" %1  %2%3")
            .arg(QStringLiteral(" Deleted:"), archive,
                 why.isEmpty() ? QString() : QStringLiteral(" (unread: it was %1)").arg(why)));
    // The save comes after the item is removed from memory and reported; its result does not
    // change the true return.
    m_catalog.save();
    return true;
}

void QuarantineEntryRemoval::keepRestoredArchive(const QuarantineItemPtr &item, const QString &why)
{
    // The entry stays, marked restored, so its archive is never unpacked again as an orphan.
    item->setRestored(true);
    // The message depends on the save. Without a successful save, the restored mark exists only in
    // memory.
    const QString line = m_catalog.save()
        ? QStringLiteral(" The archive of the restored item could not be removed (%1); it "
                         "stays in the quarantine, marked restored:  %2")
              .arg(why, item->quarantineFilePath())
        : QStringLiteral(" The archive of the restored item could not be removed (%1) "
                         "and the catalog could not mark it restored (%2); a restore "
                         "would bring it back again:  %3")
              .arg(why, m_catalog.saveError(), item->quarantineFilePath());
    statusOut(line);
    scanLog(line);
    // Even when the mark was saved, the run counts as partly failed because the archive is still
    // there.
    reportPartialFailure();
}

bool QuarantineEntryRemoval::finishRestored(const QString &uuid)
{
    // The lock is held through the lookup and the unlink, so the catalog reloaded by beginChange
    // is the one changed and saved.
    FileDescriptor lock;
    if (!m_catalog.beginChange(&lock))
        return false;
    const QuarantineItemPtr item = m_catalog.findQuarantineItemByUUID(uuid);
    if (!item || !item->restored()) {
        lock.reset(); // the restore takes the lock itself
        // An unknown uuid, or an entry not marked restored, gets an ordinary restore.
        return QuarantineItemRestorer(m_catalog).restore(uuid);
    }
    const QString archive = item->quarantineFilePath();
    const QByteArray name = QFile::encodeName(QFileInfo(archive).fileName());
    // ENOENT counts as success: the archive is already gone and only the entry remains to clear.
    if (::unlinkat(lock.get(), name.constData(), 0) != 0 && errno != ENOENT) {
        const QString line
            = QStringLiteral(" Restored earlier; its archive still cannot be removed "
                             "(%1) and stays in the quarantine:  %2")
                  .arg(errnoText(errno), archive);
        statusOut(line);
        scanLog(line);
        reportPartialFailure();
        // Returns true because the item itself is back; the entry stays marked restored, so a
        // later restore tries the removal again.
        return true;
    }
    // Only once the archive is gone does the restored entry leave the catalog.
    m_catalog.removeItem(item);
    m_catalog.save();
    const QString line = QStringLiteral(" Restored earlier to %1; its archive is removed now:  %2")
                             .arg(item->filePath(), archive);
    statusOut(line);
    scanLog(line);
    return true;
}
