/*
 * Finds archives in the quarantine folder that no catalog entry names and takes them into the
 * "Recovered Files" folder. recoverArchivesWithoutEntries looks at the folder once without the
 * lock and again under the catalog's change lock, then hands each orphan to recoverArchive and
 * reportRecovery. recoverArchive unpacks a readable archive into a new folder of its own and
 * removes it, or else moves it whole into "Recovered Files". copyRecoveredItems runs every catalog
 * archive name of a folder through the same path. The catalog's item list, refusal and
 * keep-unreadable flag are read directly from it.
 */
#include "QuarantineOrphanRecovery.h"

#include "base/Utility.h"
#include "platform/FileDescriptor.h"
#include "platform/SafeFileMove.h"
#include "quarantine/QuarantineConsole.h"
#include "quarantine/QuarantineFiles.h"
#include "quarantine/QuarantineItemArchive.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace QuarantineConsole;
using namespace QuarantineFiles;

QuarantineOrphanRecovery::QuarantineOrphanRecovery(QuarantineCatalog &catalog)
    : m_catalog(catalog)
{
}

// The archive names of the listing (".dat" and legacy ".xml" under a UUID) that no entry
// describes, whatever made them orphans.
QStringList QuarantineOrphanRecovery::archivesWithoutEntries(const QStringList &names) const
{
    QStringList orphans;
    for (const QString &name : names) {
        // Reserved names, and names the catalog does not take for its archives, are never reported
        // as orphans.
        if (containsReservedName(name) || !QuarantineCatalog::isCatalogArchiveName(name))
            continue;
        const bool described
            = std::any_of(m_catalog.m_quarantineItems.cbegin(), m_catalog.m_quarantineItems.cend(),
                          [&](const QuarantineItemPtr &item) {
                              // A name is described only when it is exactly an entry's UUID plus
                              // ".dat". Any other accepted archive name is reported even when an
                              // entry has its UUID.
                              return item->uuid() + QStringLiteral(".dat") == name;
                          });
        if (!described)
            orphans.append(name);
    }
    return orphans;
}

void QuarantineOrphanRecovery::recoverArchivesWithoutEntries(const QString &folder)
{
    // A refused catalog, or an unreadable one that is being kept, has entries that cannot be
    // compared with the folder, so nothing is recovered.
    if (!m_catalog.m_refusal.isEmpty() || m_catalog.m_keepUnreadableCatalog)
        return;
    QStringList names;
    // A first look without the lock, so the lock is taken only when an orphan was seen.
    if (!listFolder(folder, &names) || archivesWithoutEntries(names).isEmpty())
        return;
    // Under the lock, so an archive whose entry another run is about to save is no orphan.
    FileDescriptor lock;
    // Once the lock is held, the refusal and keep flags are checked again rather than relying on
    // what the unlocked look saw.
    if (!m_catalog.beginChange(&lock) || !m_catalog.m_refusal.isEmpty()
        || m_catalog.m_keepUnreadableCatalog)
        return;
    // The folder is listed anew, because the listing taken before the lock may no longer hold.
    names.clear();
    if (!listFolder(folder, &names))
        return;
    const QStringList orphans = archivesWithoutEntries(names);
    if (orphans.isEmpty())
        return;
    const QString line
        = QStringLiteral(" The quarantine catalog has no entry for %1 quarantined item(s):")
              .arg(orphans.size());
    statusOut(line);
    scanLog(line);
    const QString recovered = QuarantineCatalog::recoveredFilesFolder(folder);
    // Each orphan is recovered and reported on its own, so one that fails does not stop the rest.
    for (const QString &name : orphans)
        reportRecovery(name, recoverArchive(folder, name, recovered));
    // A blank status line closes the list of reported archives.
    statusOut(QStringLiteral(" "));
}

QuarantineFileErrorResult
QuarantineOrphanRecovery::migrateRecoveredItems(const QString &source, const QString &destination)
{
    // With no source or no destination, nothing is done and no error is returned.
    if (source.isEmpty() || destination.isEmpty())
        return std::nullopt;
    // A destination that cannot be used as a quarantine folder ends the migration with EACCES
    // before anything is moved.
    if (!QuarantineCatalog::ensureQuarantineFolder(destination))
        return fileError(EACCES,
                         QStringLiteral("The quarantine folder %1 is not used").arg(destination));
    Utility::ensureFolderPathExists(QuarantineCatalog::recoveredFilesFolder(destination));
    const QString folder = QuarantineCatalog::quarantineCatalogFolderPath();
    const QuarantineFileErrorResult error = copyRecoveredItems(folder, folder);
    // The error is logged under the method's name and also returned to the caller.
    if (error)
        debugLog(QStringLiteral("%1  %2").arg(
            QStringLiteral("-[QuarantineCatalog migrateRecoveredQuarantineItems:destination:]"),
            error->description));
    return error;
}

QuarantineFileErrorResult QuarantineOrphanRecovery::copyRecoveredItems(const QString &source,
                                                                       const QString &destination)
{
    static const QString method
        = QStringLiteral("-[QuarantineCatalog copyRecoveredQuarantineItems:destination:]");
    // Archives go into the destination's "Recovered Files" folder, which is made first if it is
    // missing.
    const QString recovered = QuarantineCatalog::recoveredFilesFolder(destination);
    Utility::ensureFolderPathExists(recovered);
    QStringList names;
    // When the source cannot be listed, nothing is moved and the errno of the listing is returned.
    if (!listFolder(source, &names))
        return fileError(errno,
                         QStringLiteral("Could not list %1: %2").arg(source, errnoText(errno)));
    // Only the last move that failed is returned. Earlier failures reach the console and scan log
    // through reportRecovery.
    QuarantineFileErrorResult lastError;
    for (const QString &name : std::as_const(names)) {
        const QString from = joinPath(source, name);
        if (containsReservedName(name) || !QuarantineCatalog::isCatalogArchiveName(name)) {
            // Only the catalog's own archives move; anything else in the folder stays.
            debugLog(QStringLiteral("%1 source: %2  dest: %3")
                         .arg(method, from, joinPath(recovered, name)));
            continue;
        }
        debugLog(QStringLiteral(" ***************************************** moving "));
        const ArchiveRecovery recovery = recoverArchive(source, name, recovered);
        const auto outcome = [](bool done) {
            return done ? QStringLiteral("succeeded") : QStringLiteral("failed");
        };
        debugLog(QStringLiteral("%1 : %2  decrypt %3: %4")
                     .arg(method, from, outcome(recovery.deciphered), recovery.location));
        debugLog(QStringLiteral("%1 : %2  unzip %3: %4")
                     .arg(method, from,
                          outcome(recovery.outcome == ArchiveRecovery::Outcome::Unpacked),
                          recovery.location));
        reportRecovery(name, recovery);
        // Only NotMoved becomes an error. A refused archive stays where it is and adds no error
        // here.
        if (recovery.outcome == ArchiveRecovery::Outcome::NotMoved)
            lastError = fileError(
                EIO, QStringLiteral("Could not move %1: %2").arg(from, recovery.reason));
    }
    return lastError;
}

// Unpacks one archive into its own folder in "Recovered Files" (so equal names of two items
// never collide) and removes it; what cannot be unpacked is kept there whole. An archive that
// fails the trust checks is never read, moved or removed.
QuarantineOrphanRecovery::ArchiveRecovery
QuarantineOrphanRecovery::recoverArchive(const QString &folder, const QString &name,
                                         const QString &recovered)
{
    using Outcome = ArchiveRecovery::Outcome;
    // The outcome starts as Refused, so every early return below reports a refusal with its
    // reason.
    ArchiveRecovery result;
    const QString path = joinPath(folder, name);
    // Both the archive and its place in "Recovered Files" must lie in the quarantine, or the
    // archive is not touched.
    if (!QuarantineCatalog::liesInQuarantine(path)
        || !QuarantineCatalog::liesInQuarantine(joinPath(recovered, name))) {
        result.reason = QStringLiteral("it is not in the quarantine folder");
        return result;
    }
    QuarantineItemArchive opened;
    // When the archive cannot be opened, open's reason is kept and the outcome stays Refused.
    if (!opened.open(path, &result.reason))
        return result;
    QString error;
    // A plain ZIP is taken as it is, as legacy archives are.
    const bool readable = opened.decipher(nullptr, &error, true);
    // deciphered is recorded even when reading fails later, so the report can still name the
    // original path.
    result.deciphered = opened.deciphered();
    if (result.deciphered)
        result.originalPath = opened.originalPath();
    Utility::ensureFolderPathExists(recovered);
    if (readable && opened.entryNames(&error)) {
        // The folder is named after the first 36 characters of the archive name and made unique,
        // so an existing entry in "Recovered Files" is never reused.
        const QString target = SafeFileMove::uniqueName(
            joinPath(recovered, name.left(36)),
            [](const QString &taken) { return SafeFileMove::entryExists(taken); });
        // Another user's item keeps its files' modes there: only root may enter it.
        const bool made
            = ::geteuid() != 0 || ::mkdir(QFile::encodeName(target).constData(), 0700) == 0;
        if (!made)
            error = QStringLiteral("%1 could not be made: %2").arg(target, errnoText(errno));
        if (made && opened.unzip(target, nullptr, &error)) {
            result.outcome = Outcome::Unpacked;
            result.location = target;
            result.reason.clear();
            // The archive is removed only after a whole unpack. If removal fails, the outcome is
            // still Unpacked and reason says why.
            if (!removeEntry(path, &error))
                result.reason = QStringLiteral("the archive could not be removed: ") + error;
            return result;
        }
        // rmdir removes only an empty folder, so files from a partial unpack stay in it.
        if (made && ::geteuid() == 0)
            ::rmdir(QFile::encodeName(target).constData()); // only if nothing came of it
    }
    // The reason the archive is kept whole is the decipher, list or unzip error when it
    // deciphered, and a general text otherwise.
    result.reason = result.deciphered ? error : QStringLiteral("it neither deciphers nor unpacks");
    QString moveError;
    // The archive keeps its own name, and location receives the path it ends up at.
    if (!SafeFileMove::moveIntoFolder(path, recovered, name, &result.location, &moveError)) {
        warnLog(QStringLiteral(" %1").arg(moveError));
        result.outcome = Outcome::NotMoved;
        result.reason = moveError;
        return result;
    }
    result.outcome = Outcome::KeptWhole;
    // What still deciphers is kept deciphered, so it can be opened without the catalog.
    m_catalog.decryptQuarantineFile(result.location);
    return result;
}

void QuarantineOrphanRecovery::reportRecovery(const QString &name, const ArchiveRecovery &recovery)
{
    using Outcome = ArchiveRecovery::Outcome;
    // The original path is shown only when the archive named it.
    const QString from = recovery.originalPath.isEmpty()
        ? QString()
        : QStringLiteral(" (quarantined from %1)").arg(recovery.originalPath);
    QString line;
    // Each outcome gives one line, written to both the console and the scan log.
    switch (recovery.outcome) {
    case Outcome::Unpacked:
        line = QStringLiteral(" Recovered %1%2 into: %3").arg(name, from, recovery.location);
        // For Unpacked, reason is set only when the archive could not be removed after unpacking.
        if (!recovery.reason.isEmpty())
            line += QStringLiteral(" (%1)").arg(recovery.reason);
        break;
    case Outcome::KeptWhole:
        line = QStringLiteral(" Kept %1 whole in: %2 (it could not be unpacked: %3)")
                   .arg(name, recovery.location, recovery.reason);
        break;
    case Outcome::Refused:
        line = QStringLiteral(" Left %1 where it is: it was refused (%2)")
                   .arg(name, recovery.reason);
        break;
    case Outcome::NotMoved:
        line = QStringLiteral(" Left %1 where it is: it could not be moved (%2)")
                   .arg(name, recovery.reason);
        break;
    }
    statusOut(line);
    scanLog(line);
}
