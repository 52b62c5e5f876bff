/*
 * Checks and repairs the quarantine folder against the catalog's item list. Before each check or
 * change, the folder's recovered archives are deciphered through QuarantineSetAside. confirm tells
 * whether every entry's UUID has its ".dat" archive and no archive lacks an entry. fix drops
 * entries whose archives are missing and passes the folder on to QuarantineOrphanRecovery. rebuild
 * deletes the catalog file, and closeFolderToOthers hands the folder and the catalog's own files
 * to root.
 */
#include "QuarantineRepair.h"

#include "base/FolderPaths.h"
#include "base/Utility.h"
#include "platform/FolderChain.h"
#include "platform/RegularFile.h"
#include "platform/SafeFileMove.h"
#include "quarantine/QuarantineConsole.h"
#include "quarantine/QuarantineFiles.h"
#include "quarantine/QuarantineOrphanRecovery.h"
#include "quarantine/QuarantineSetAside.h"
#include "quarantine/QuarantineTrust.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace QuarantineConsole;
using namespace QuarantineFiles;
using namespace QuarantineTrust;

QuarantineRepair::QuarantineRepair(QuarantineCatalog &catalog)
    : m_catalog(catalog)
{
}

bool QuarantineRepair::anyArchivesIn(const QString &folder)
{
    // A listing that fails leaves names empty, and the answer is false.
    QStringList names;
    listFolder(folder, &names);
    for (const QString &name : std::as_const(names)) {
        if (name.startsWith(QLatin1Char('.')) || !name.endsWith(QStringLiteral(".dat")))
            continue;
        struct stat info
        {
        };
        // lstat does not follow links, so a link named "x.dat" is not counted; only a regular file
        // is.
        if (::lstat(QFile::encodeName(joinPath(folder, name)).constData(), &info) == 0
            && S_ISREG(info.st_mode))
            return true;
    }
    return false;
}

bool QuarantineRepair::allArchivesDescribed()
{
    const QString folder = QuarantineCatalog::quarantineCatalogFolderPath();
    // Recovered archives are deciphered before the folder is compared with the catalog.
    QuarantineSetAside(m_catalog).decipherRecoveredArchives(folder);
    if (!SafeFileMove::entryExists(QuarantineCatalog::quarantineCatalogFilePath()))
        return false;
    QStringList names;
    listFolder(folder, &names);
    // Counts listed names equal to some entry's UUID plus ".dat". The result is true only when
    // that count equals the whole listing: 3 names with 2 matched gives false.
    qsizetype matches = 0;
    for (const QString &name : std::as_const(names)) {
        if (containsReservedName(name))
            continue;
        for (const QuarantineItemPtr &item : std::as_const(m_catalog.m_quarantineItems)) {
            if (name == item->uuid() + QStringLiteral(".dat"))
                ++matches;
        }
    }
    return matches == names.size();
}

bool QuarantineRepair::confirm(const QString &folder)
{
    // The catalog's contents are taken before the folder is closed and its archives deciphered.
    const QList<QVariantMap> items = m_catalog.quarantineContents();
    closeFolderToOthers();
    QuarantineSetAside(m_catalog).decipherRecoveredArchives(folder);
    QStringList names;
    // A missing folder (ENOENT) is no error here; names then stays empty.
    if (!listFolder(folder, &names) && errno != ENOENT) {
        errorLog(QStringLiteral("Could not list the quarantine folder %1: %2")
                     .arg(folder, errnoText(errno)));
        return false;
    }
    // Without a catalog file, the folder needs no repair only when no archive lies in it.
    if (!SafeFileMove::entryExists(joinPath(folder, catalogFileName)))
        return !anyArchivesIn(QuarantineCatalog::quarantineCatalogFolderPath());
    for (const QVariantMap &item : items) {
        const QString uuid = item.value(QStringLiteral("uuid")).toString();
        // The first entry with a non-canonical UUID, or without its archive in the listing, means
        // a repair is needed.
        if (!QuarantineItem::isCanonicalUuid(uuid)
            || !names.contains(uuid + QStringLiteral(".dat")))
            return false;
    }
    // An archive the catalog does not describe needs the repair as much as a missing one.
    return QuarantineOrphanRecovery(m_catalog).archivesWithoutEntries(names).isEmpty();
}

bool QuarantineRepair::fix(const QString &folder)
{
    QuarantineSetAside(m_catalog).decipherRecoveredArchives(folder);
    // Without a catalog file there is nothing to repair.
    if (!SafeFileMove::entryExists(joinPath(folder, catalogFileName)))
        return true;
    QStringList names;
    if (!listFolder(folder, &names)) {
        // Without a listing every archive would look missing: change nothing.
        errorLog(QStringLiteral("Could not list the quarantine folder %1: %2; the catalog is not "
                                "repaired")
                     .arg(folder, errnoText(errno)));
        return false;
    }
    // Entries are dropped before orphans are recovered, so recovery compares the folder with the
    // catalog as it stands after the drops.
    const bool answer = dropEntriesWithoutArchives(folder, names);
    QuarantineOrphanRecovery(m_catalog).recoverArchivesWithoutEntries(folder);
    return answer;
}

bool QuarantineRepair::dropEntriesWithoutArchives(const QString &folder, const QStringList &names)
{
    // A copy is walked, because removeItem changes the catalog's own list.
    const QList<QuarantineItemPtr> items = m_catalog.m_quarantineItems;
    QList<QuarantineItemPtr> missing;
    for (const QuarantineItemPtr &item : items) {
        const QString archiveName = item->uuid() + QStringLiteral(".dat");
        // An entry whose archive name is reserved counts as missing.
        if (containsReservedName(archiveName) || !names.contains(archiveName))
            missing.append(item);
    }
    if (missing.isEmpty())
        return true;
    bool dealtWith = false;
    for (const QuarantineItemPtr &item : std::as_const(missing)) {
        // A non-canonical UUID gives no path to check, so such an entry is dropped.
        const QString archive = QuarantineItem::isCanonicalUuid(item->uuid())
            ? joinPath(folder, item->uuid() + QStringLiteral(".dat"))
            : QString();
        // The disk is asked again, because the listing may be older than the folder.
        if (!archive.isEmpty() && SafeFileMove::entryExists(archive)) {
            // Something is there after all; an existing archive is never deleted.
            warnLog(QStringLiteral("Quarantine repair keeps %1 and its entry").arg(archive));
            continue;
        }
        // The catalog is saved after each removal, so every drop is kept even if a later one
        // fails.
        m_catalog.removeItem(item);
        m_catalog.save();
        dealtWith = true;
    }
    return dealtWith || !missing.contains(items.last());
}

bool QuarantineRepair::rebuild(const QString &folder)
{
    QuarantineSetAside(m_catalog).decipherRecoveredArchives(folder);
    const QString path = joinPath(folder, catalogFileName);
    // An unreadable catalog that is being kept is never removed, and a missing file gives false.
    if (m_catalog.m_keepUnreadableCatalog || !SafeFileMove::entryExists(path))
        return false;
    // Removing the catalog file is the whole rebuild step here; the result is whether it was
    // removed.
    return RegularFile::remove(path);
}

void QuarantineRepair::closeFolderToOthers()
{
    // Any exception is logged and not passed on.
    try {
        const QString folder = QuarantineCatalog::quarantineCatalogFolderPath();
        // Only an existing folder that folderRefusal accepts is changed.
        if (!Utility::folderExists(folder) || !folderRefusal(folder).isEmpty())
            return;
        // The folder is opened once, and every later change goes through this descriptor, so the
        // path is not looked up again.
        const int folderFd = FolderChain::open(QFileInfo(folder).absoluteFilePath(), false);
        if (folderFd < 0) {
            debugLog(QStringLiteral("%1; its owner is left as it is")
                         .arg(SafeFileMove::unreachableFolderText(
                             QStringLiteral("The quarantine folder %1").arg(folder), errno)));
            return;
        }
        // The folder itself, unless it is (in) a user's folder, which must stay its user's.
        if (!FolderPaths::isInUserFolder(QFileInfo(folder).absoluteFilePath())
            && ::fchownat(folderFd, "", 0, 0, AT_EMPTY_PATH) != 0)
            debugLog(QStringLiteral("Could not give %1 to root: %2").arg(folder, errnoText(errno)));
        // Its files are checked before anything is done with them: one that is not root's (or
        // is linked elsewhere) is never given to root.
        closeToOthers(folderFd, folder, catalogFileName);
        // Only entries whose UUID plus ".dat" is a catalog archive name have their archive handed
        // on.
        for (const QuarantineItemPtr &item : std::as_const(m_catalog.m_quarantineItems)) {
            const QString name = item->uuid() + QStringLiteral(".dat");
            if (QuarantineCatalog::isCatalogArchiveName(name))
                closeToOthers(folderFd, folder, name);
        }
        ::close(folderFd);
    } catch (const std::exception &exception) {
        // The exception's text is logged, and the folder is left as far as the changes went.
        errorLog(QStringLiteral("QuarantineCatalog Set Permissions exception: %1")
                     .arg(QString::fromLocal8Bit(exception.what())));
    }
}
