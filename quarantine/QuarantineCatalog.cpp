/*
 * Keeps the quarantine catalog, a keyed archive of QuarantineItem objects in the quarantine
 * folder, and the entry points that change it. A change starts with beginChange, which takes an
 * exclusive flock on the folder, clears archives left unfinished by a stopped run and reloads the
 * catalog, so each read-modify-write works on fresh items under the lock; save then writes the
 * whole list atomically. load refuses a folder others could change and never overwrites a catalog
 * it could not read: it sets it aside or marks it to be kept, which makes save refuse. Adding,
 * restoring, repair, setting aside and orphan recovery are handed to helper classes built on the
 * catalog itself.
 */
#include "QuarantineCatalog.h"

#include "base/AES256Cipher.h"
#include "base/ProtectedFolders.h"
#include "base/RC4Encrypt.h"
#include "base/Utility.h"
#include "platform/FileDescriptor.h"
#include "platform/FolderHandle.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/RegularFile.h"
#include "platform/SafeFileMove.h"
#include "quarantine/QuarantineConsole.h"
#include "quarantine/QuarantineEntryRemoval.h"
#include "quarantine/QuarantineFiles.h"
#include "quarantine/QuarantineInterruption.h"
#include "quarantine/QuarantineItemArchive.h"
#include "quarantine/QuarantineItemRestorer.h"
#include "quarantine/QuarantineItemWriter.h"
#include "quarantine/QuarantineOrphanRecovery.h"
#include "quarantine/QuarantineRepair.h"
#include "quarantine/QuarantineSetAside.h"
#include "quarantine/QuarantineSettings.h"
#include "quarantine/QuarantineTrust.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <chrono>
#include <exception>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace QuarantineConsole;
using namespace QuarantineFiles;
using namespace QuarantineTrust;

// ---- class level ------------------------------------------------------------------------------

QuarantineCatalog &QuarantineCatalog::instance()
{
    // A function-local static, constructed on first use; its constructor loads the catalog.
    static QuarantineCatalog catalog;
    return catalog;
}

QString QuarantineCatalog::quarantineCatalogFolderPath()
{
    return QuarantineSettings::current().quarantineFolderPath();
}

namespace {

// Why the folder could not be opened, as the console says it.
QString folderFailureText(const QString &folder, const QString &why, int error)
{
    // A non-empty reason means the folder was reached but refused; otherwise it could not be
    // reached and the error code says why.
    if (!why.isEmpty())
        return refusedFolderText(folder, why, error);
    return SafeFileMove::unreachableFolderText(
        QStringLiteral("The quarantine folder %1").arg(folder), error);
}

} // namespace

bool QuarantineCatalog::ensureQuarantineFolder(const QString &folder)
{
    QString why;
    // The handle is only probed and closed again; errno from the failed open is read straight
    // after, before anything else can change it.
    if (openQuarantineFolder(folder, &why).valid())
        return true;
    errorOut(folderFailureText(folder, why, errno));
    return false;
}

QString QuarantineCatalog::quarantineCatalogFilePath()
{
    return joinPath(quarantineCatalogFolderPath(), catalogFileName);
}

bool QuarantineCatalog::isCatalogArchiveName(const QString &name)
{
    // Example: a 36-character canonical UUID plus ".dat" or ".xml" gives exactly 40 characters;
    // any other length or ending is rejected before the UUID is checked.
    if (name.size() != 40
        || !(name.endsWith(QStringLiteral(".dat")) || name.endsWith(QStringLiteral(".xml"))))
        return false;
    return QuarantineItem::isCanonicalUuid(name.left(36));
}

bool QuarantineCatalog::liesInQuarantine(const QString &path)
{
    // Both sides are made absolute and cleaned so they compare as text; only direct children of
    // the quarantine folder or of its recovered-files folder count, not deeper entries.
    const QString folder
        = QDir::cleanPath(QFileInfo(quarantineCatalogFolderPath()).absoluteFilePath());
    const QString parent = QFileInfo(QDir::cleanPath(QFileInfo(path).absoluteFilePath())).path();
    return !path.isEmpty() && (parent == folder || parent == recoveredFilesFolder(folder));
}

QString QuarantineCatalog::recoveredFilesFolder(const QString &folder)
{
    return joinPath(folder, recoveredFilesName);
}

QString QuarantineCatalog::protectedReason(const QString &path)
{
    // Both the catalog folder and the protected settings file are passed as places that may not be
    // touched.
    return ProtectedFolders::whyProtected(
        path,
        {quarantineCatalogFolderPath(), QuarantineSettings::current().protectedSettingsFile()});
}

void QuarantineCatalog::refuseInvalidUuid(const QString &uuid)
{
    const QString line
        = QStringLiteral(" %1:  %2")
              .arg(QStringLiteral(" A quarantine entry was refused: its UUID is not valid"), uuid);
    statusOut(line);
    scanLog(line);
}

// ---- one writer at a time --------------------------------------------------------------------

namespace {

// ".<UUID>.dat.partial": the name an archive has while it is written.
bool isUnfinishedArchiveName(const QByteArray &name)
{
    // For ".<UUID>.dat<suffix>" the dot and the unfinished suffix are cut off, leaving
    // "<UUID>.dat", which must itself be a catalog archive name ending in .dat.
    const QByteArray archive = name.mid(1, name.size() - 1 - unfinishedSuffix.size());
    return name.startsWith('.') && name.endsWith(unfinishedSuffix) && archive.endsWith(".dat")
        && QuarantineCatalog::isCatalogArchiveName(QFile::decodeName(archive));
}

// One writer holds the quarantine's lock at a time, so an unfinished archive found under the
// lock was left by a run that stopped while writing it: it goes, if it is a file of ours. Only
// names in the locked folder's handle are removed; nothing is followed.
void removeUnfinishedArchives(int folder)
{
    // A folder whose names cannot be listed is left alone; this cleanup never stops the change.
    const std::optional<QList<QByteArray>> names = FolderHandle::entryNames(folder);
    if (!names)
        return;
    QStringList removed;
    for (const QByteArray &name : *names) {
        struct stat info
        {
        };
        // Only regular files owned by the effective user go; links, folders and other users' files
        // with such names stay.
        if (!isUnfinishedArchiveName(name)
            || ::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
            continue;
        // A name that cannot be removed is logged and the loop goes on with the rest.
        if (::unlinkat(folder, name.constData(), 0) == 0)
            removed.append(QFile::decodeName(name));
        else
            errorLog(QStringLiteral("Could not remove the unfinished archive %1: %2")
                         .arg(QFile::decodeName(name), errnoText(errno)));
    }
    if (!removed.isEmpty())
        warnLog(QStringLiteral("Removed %1 unfinished archive(s) left by a run that stopped: %2")
                    .arg(removed.size())
                    .arg(removed.join(QStringLiteral(", "))));
}

} // namespace

// The default wait for another run's lock is 30 seconds.
int QuarantineCatalog::s_lockWaitMilliseconds = 30000;

// Applies to every later beginChange, since the value is static.
void QuarantineCatalog::setLockWaitMilliseconds(int milliseconds)
{
    s_lockWaitMilliseconds = milliseconds;
}

// On success the caller owns the locked descriptor in lock, and the lock lasts until that
// descriptor is closed, so it must stay alive for the whole change. On every failure lock is reset
// and an error has already been printed.
bool QuarantineCatalog::beginChange(FileDescriptor *lock)
{
    const QString folder = quarantineCatalogFolderPath();
    QString why;
    // The folder is opened through the checked route first, and "." is then reopened read-only
    // through that handle to get a descriptor flock can hold.
    FileDescriptor path = openQuarantineFolder(folder, &why);
    if (path.valid())
        lock->reset(::openat(path.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!lock->valid()) {
        // The refusal reason is only passed when the folder itself was refused; when the reopen
        // failed, errno tells why.
        errorOut(folderFailureText(folder, path.valid() ? QString() : why, errno));
        return false;
    }
    // The catalog's read-modify-write holds the folder's lock, so two runs never lose entries.
    const auto deadline
        = std::chrono::steady_clock::now() + std::chrono::milliseconds(s_lockWaitMilliseconds);
    // Non-blocking tries every 50 ms: EWOULDBLOCK or EINTR retry, any other error fails at once,
    // and a stop request or the deadline ends the wait. With 30000 ms that is roughly 600 tries.
    while (::flock(lock->get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            errorOut(QStringLiteral("The quarantine folder %1 cannot be locked: %2")
                         .arg(folder, errnoText(errno)));
            lock->reset();
            return false;
        }
        if (QuarantineInterruption::stopRequested()) {
            errorOut(QStringLiteral("The quarantine was not changed: %1.")
                         .arg(QuarantineInterruption::stoppedText()));
            lock->reset();
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            errorOut(QStringLiteral("The quarantine is in use by another run of this program; "
                                    "try again when it has finished."));
            errorLog(QStringLiteral("Quarantine folder %1 stayed locked").arg(folder));
            lock->reset();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Only while the lock is held can an unfinished archive be known to be abandoned; the reload
    // then picks up what a run that held the lock before has saved.
    removeUnfinishedArchives(lock->get());
    load();
    return true;
}

// ---- load and save ----------------------------------------------------------------------------

QuarantineCatalog::QuarantineCatalog()
{
    // The item class is registered before load reads any items.
    QuarantineItem::registerClass();
    load();
}

// Why the catalog file cannot be taken (empty when it can); fills items when it can.
QString QuarantineCatalog::catalogProblem(const QString &path,
                                          QList<QuarantineItemPtr> *items) const
{
    struct stat info
    {
    };
    // lstat does not follow a link, so a link in the catalog's place fails the regular-file test
    // below.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return QStringLiteral("cannot be read: ") + errnoText(errno);
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("is not a regular file");
    // Run as root, a catalog someone else could have written is not trusted (read checks it
    // again through its handle).
    if (const QString why = untrustedArchive(path); !why.isEmpty())
        return QStringLiteral("is ") + why;
    QString error;
    const std::optional<QByteArray> data = readArchive(path, &error);
    if (!data)
        return QStringLiteral("cannot be read: ") + error;
    // Only arrays and quarantine items are allowed in the archive; an unarchiving error or a root
    // that is not a list marks the whole catalog damaged.
    const QVariant root = KeyedUnarchiver::unarchivedObject(
        *data, {QStringLiteral("NSArray"), QuarantineItem::staticClassName()}, &error);
    if (!error.isEmpty() || root.typeId() != QMetaType::QVariantList)
        return QStringLiteral("is damaged: ")
            + (error.isEmpty() ? QStringLiteral("its root is no list") : error);
    // One element of another kind rejects the whole catalog; the caller only uses items when no
    // problem is returned.
    for (const QVariant &element : root.toList()) {
        auto item = std::dynamic_pointer_cast<QuarantineItem>(element.value<ArchivedObjectPtr>());
        if (!item)
            return QStringLiteral("is damaged: it holds something other than quarantine items");
        items->append(item);
    }
    return {};
}

void QuarantineCatalog::load()
{
    // Each load starts from empty state, so a reload never carries items or a refusal from an
    // earlier one.
    m_quarantineItems.clear();
    m_keepUnreadableCatalog = false;
    m_refusal.clear();
    // In a folder others could change, nothing is read, set aside or written.
    if (const QString why = folderRefusal(quarantineCatalogFolderPath()); !why.isEmpty()) {
        // The keep flag is set too, so save will not write into a refused folder.
        m_refusal = why;
        m_keepUnreadableCatalog = true;
        return;
    }
    const QString path = quarantineCatalogFilePath();
    // A missing catalog file is an empty quarantine, not a problem.
    if (!SafeFileMove::entryExists(path))
        return;
    QList<QuarantineItemPtr> items;
    const QString problem = catalogProblem(path, &items);
    if (problem.isEmpty()) {
        m_quarantineItems = items;
        return;
    }
    m_refusal = QStringLiteral("%1 %2").arg(path, problem);
    // Never replace a catalog that could not be read: set it aside, or keep it untouched.
    QString error;
    // An empty result means the catalog could not be moved, and error holds why.
    const QString movedTo = QuarantineSetAside::setAside(path, &error);
    if (!movedTo.isEmpty()) {
        errorOut(QStringLiteral("The quarantine catalog %1 %2. It was set aside as %3; the "
                                "quarantined items are kept.")
                     .arg(path, problem, movedTo));
    } else {
        // From here on save refuses and deleteQuarantineCatalogFile does nothing, so the
        // unreadable file survives.
        m_keepUnreadableCatalog = true;
        errorOut(QStringLiteral("The quarantine catalog %1 %2 and could not be set aside (%3). "
                                "It is left untouched; the quarantine cannot be changed until it "
                                "is repaired or removed.")
                     .arg(path, problem, error));
    }
    errorLog(QStringLiteral("Quarantine catalog %1 %2").arg(path, problem));
}

// Writes the whole in-memory list in place of the file; m_saveError holds why the last save failed
// and is cleared at the start of each call.
bool QuarantineCatalog::save()
{
    const QString path = quarantineCatalogFilePath();
    m_saveError.clear();
    if (m_keepUnreadableCatalog) {
        m_saveError
            = QStringLiteral("the catalog %1 could not be read and is not overwritten").arg(path);
        errorLog(
            QStringLiteral("The unreadable quarantine catalog %1 is not overwritten").arg(path));
        return false;
    }
    QVariantList list;
    for (const QuarantineItemPtr &item : std::as_const(m_quarantineItems))
        list.append(QVariant::fromValue(ArchivedObjectPtr(item)));
    QString error;
    // Empty data is taken as failure, so the catalog is never written empty by this path.
    const QByteArray data = KeyedArchiver::archivedData(QVariant(list), &error);
    if (data.isEmpty()) {
        m_saveError = QStringLiteral("the catalog could not be archived: %1").arg(error);
        errorLog(QStringLiteral("Could not archive the quarantine catalog: %1").arg(error));
        return false;
    }
    // The file is replaced in one step, so a reader sees either the old or the new catalog.
    if (!writeAtomically(path, data, &error)) {
        m_saveError = QStringLiteral("the catalog %1 could not be written: %2").arg(path, error);
        errorLog(QStringLiteral("Could not write the quarantine catalog %1: %2").arg(path, error));
        return false;
    }
    return true;
}

// ---- adding (QuarantineItemWriter) and restoring (QuarantineItemRestorer) ---------------------

std::function<void(const QString &)> QuarantineCatalog::s_beforeRemovingOriginal;

// Hooks are static, shared by every catalog, and a later call replaces an earlier hook.
void QuarantineCatalog::setBeforeRemovingOriginalHook(std::function<void(const QString &)> hook)
{
    s_beforeRemovingOriginal = std::move(hook);
}

// Both hooks are empty until a setter below installs one.
std::function<void(const QString &)> QuarantineCatalog::s_afterMeasuring;
std::function<void(const QString &)> QuarantineCatalog::s_afterUnpacking;

void QuarantineCatalog::setAfterUnpackingHook(std::function<void(const QString &)> hook)
{
    s_afterUnpacking = std::move(hook);
}

void QuarantineCatalog::setAfterMeasuringHook(std::function<void(const QString &)> hook)
{
    s_afterMeasuring = std::move(hook);
}

bool QuarantineCatalog::addItemToQuarantine(const QString &path, const QString &threatFamily,
                                            const QString &threatType, const QString &action,
                                            bool folder)
{
    // A writer is built on this catalog for each call.
    return QuarantineItemWriter(*this).add(path, threatFamily, threatType, action, folder);
}

bool QuarantineCatalog::restoreItemFromQuarantine(const QString &uuid)
{
    // An item already marked restored only needs its entry finished; any other uuid goes through
    // the full restore.
    if (const QuarantineItemPtr item = findQuarantineItemByUUID(uuid); item && item->restored())
        return QuarantineEntryRemoval(*this).finishRestored(uuid);
    return QuarantineItemRestorer(*this).restore(uuid);
}

// ---- deleting and look-ups ----------------------------------------------------------------------

bool QuarantineCatalog::deleteItemFromQuarantine(const QString &uuid)
{
    const QString missing = QStringLiteral("An error occurred deleting the file, File Missing:");
    try {
        FileDescriptor lock;
        // lock stays alive until return, so the lookup, the removal and the save all run under the
        // folder's lock on items beginChange has just reloaded.
        if (!beginChange(&lock))
            return false;
        const QuarantineItemPtr item = findQuarantineItemByUUID(uuid);
        if (!item) {
            statusOut(QStringLiteral("  %1  %2").arg(missing, uuid));
            scanLog(QStringLiteral(" %1  %2").arg(missing, uuid));
            return false;
        }
        const QString archive = item->quarantineFilePath();
        // An empty archive path drops only the entry and saves; the call still reports false.
        if (archive.isEmpty()) {
            // It names no archive this catalog could have made: only the entry goes.
            refuseInvalidUuid(item->uuid());
            removeItem(item);
            save();
            return false;
        }
        // The locked folder's descriptor is handed on so the archive is removed relative to that
        // folder.
        return QuarantineEntryRemoval(*this).deleteArchive(item, lock.get());
    } catch (const std::exception &exception) {
        // Any exception ends the delete with false after a status line, a scan log line and an
        // error log with its text.
        const QString line
            = QStringLiteral("  %1  %2")
                  .arg(QStringLiteral("An error occurred deleting the file from quarantine:"),
                       uuid);
        statusOut(line);
        scanLog(line);
        errorLog(
            QStringLiteral("EXCEPTION: QuarantineCatalog:deleteItemFromQuarantine: exception: %1")
                .arg(QString::fromLocal8Bit(exception.what())));
        return false;
    }
}

QuarantineItemPtr QuarantineCatalog::findQuarantineItemByUUID(const QString &uuid) const
{
    // Each item checked is logged, found or not.
    static const QString method = QStringLiteral("-[QuarantineCatalog findQuarantineItemByUUID:]");
    debugLog(QStringLiteral("%1 uuid: %2").arg(method, uuid));
    for (const QuarantineItemPtr &item : m_quarantineItems) {
        if (item->uuid() == uuid) {
            debugLog(QStringLiteral("%1 Found uuid: %2").arg(method, uuid));
            return item;
        }
        debugLog(QStringLiteral("%1 Not Found uuid: %2").arg(method, item->uuid()));
    }
    return nullptr;
}

QuarantineItemPtr QuarantineCatalog::getQuarantineItemForFilePath(const QString &path) const
{
    for (const QuarantineItemPtr &item : m_quarantineItems) {
        // Paths are compared without regard to case; the first match in list order wins.
        if (item->filePath().compare(path, Qt::CaseInsensitive) == 0)
            return item;
    }
    return nullptr;
}

QList<QVariantMap> QuarantineCatalog::quarantineContents() const
{
    QList<QVariantMap> contents;
    for (const QuarantineItemPtr &item : m_quarantineItems)
        contents.append(item->dictionary());
    return contents;
}

QuarantineItemPtr QuarantineCatalog::lastQuarantinedItem() const
{
    // The last item in list order, or null when the catalog is empty.
    return m_quarantineItems.isEmpty() ? nullptr : m_quarantineItems.last();
}

void QuarantineCatalog::deleteAllQuarantineContents()
{
    // Only the in-memory list is emptied; the file changes at the next save.
    m_quarantineItems.clear();
}

bool QuarantineCatalog::deleteQuarantineCatalogFile()
{
    const QString path = quarantineCatalogFilePath();
    // Refused while an unreadable catalog is being kept; a missing file also returns false.
    if (m_keepUnreadableCatalog || !SafeFileMove::entryExists(path))
        return false;
    return RegularFile::remove(path);
}

void QuarantineCatalog::removeItem(const QuarantineItemPtr &item)
{
    // Removes every occurrence of this same pointer.
    m_quarantineItems.removeAll(item);
}

// ---- archives ---------------------------------------------------------------------------------

bool QuarantineCatalog::encryptQuarantineFile(const QString &path)
{
    QString error;
    // The file is read, enciphered whole in memory and written back atomically; on any failed step
    // false is returned and the file keeps its old contents.
    const std::optional<QByteArray> data = readArchive(path, &error);
    if (!data)
        return false;
    const std::optional<QByteArray> result
        = AES256Cipher::AES256EncryptWithKey(*data, RC4Encrypt::mainKey());
    return result && writeAtomically(path, *result, &error);
}

bool QuarantineCatalog::decryptQuarantineFile(const QString &path)
{
    QString error;
    QuarantineItemArchive opened;
    // Opened and deciphered without a binding before anything is written.
    if (!opened.open(path, &error) || !opened.decipher(nullptr, &error))
        return false;
    // Written beside it a piece at a time, then put in its place.
    const QFileInfo info(path);
    FileDescriptor folder(SafeFileMove::openFolderNoFollow(info.absolutePath()));
    const QByteArray name = QFile::encodeName(info.fileName());
    // ".<name>.plain" lies in the same folder, so the rename below stays inside one folder; O_EXCL
    // makes an existing file of that name fail the open.
    const QByteArray plain = "." + name + ".plain";
    FileDescriptor out(folder.valid()
                           ? ::openat(folder.get(), plain.constData(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
                           : -1);
    if (!out.valid())
        return false;
    // fsync runs before the rename so the data is on disk before the plain file takes the
    // archive's name; on any failure the temporary file is removed.
    if (opened.writePlain(out.get()) && ::fsync(out.get()) == 0
        && ::renameat(folder.get(), plain.constData(), folder.get(), name.constData()) == 0)
        return true;
    ::unlinkat(folder.get(), plain.constData(), 0);
    return false;
}

bool QuarantineCatalog::checkDecryptQuarantineFile(const QString &archivePath)
{
    // A trial run: decipher and unpack a copy in a scratch folder; the archive and its entry
    // stay as they are.
    if (!liesInQuarantine(archivePath))
        return false;
    QString error;
    QuarantineItemArchive opened;
    if (!opened.open(archivePath, &error))
        return false;
    // The UUID is the first 36 characters of the file name; a binding is only checked when the
    // catalog has an entry for it.
    const QuarantineItemPtr item
        = findQuarantineItemByUUID(QFileInfo(archivePath).fileName().left(36));
    const QByteArray binding = item ? QuarantineItemArchive::archiveBinding(*item) : QByteArray();
    if (!opened.decipher(item ? &binding : nullptr, &error))
        return false;
    // The scratch folder lies under ".Temp" beside the archive, and QTemporaryDir removes it with
    // its contents when trial goes out of scope.
    const QString work = joinPath(QFileInfo(archivePath).absolutePath(), QStringLiteral(".Temp"));
    Utility::ensureFolderPathExists(work);
    QTemporaryDir trial(
        joinPath(work, QFileInfo(archivePath).fileName() + QStringLiteral("-XXXXXX")));
    if (!trial.isValid())
        return false;
    const bool unpacked = opened.unzip(trial.path(), nullptr, &error);
    if (!unpacked)
        debugLog(QStringLiteral("Trial unpack of %1 failed: %2").arg(archivePath, error));
    return unpacked;
}

// ---- set aside (QuarantineSetAside), repair (QuarantineRepair), orphans
// (QuarantineOrphanRecovery)

bool QuarantineCatalog::deleteOnErrorfileByUUID(const QString &archivePath)
{
    // These wrappers keep the catalog's entry points and build a helper on this catalog for each
    // call.
    return QuarantineSetAside(*this).setAsideDamagedArchive(archivePath);
}

QuarantineFileErrorResult
QuarantineCatalog::migrateRecoveredQuarantineItem(const QString &source, const QString &destination)
{
    return QuarantineSetAside(*this).moveIntoRecoveredFiles(source, destination);
}

QuarantineFileErrorResult
QuarantineCatalog::unencryptRecoveredQuarantineItems(const QString &folder, const QString &)
{
    return QuarantineSetAside(*this).decipherRecoveredArchives(folder);
}

bool QuarantineCatalog::anyQuarantineFilesExist() const
{
    return QuarantineRepair::anyArchivesIn(quarantineCatalogFolderPath());
}

bool QuarantineCatalog::checkFilesInQuarantine()
{
    return QuarantineRepair(*this).allArchivesDescribed();
}

bool QuarantineCatalog::confirmQuarantineItems(const QString &folder)
{
    return QuarantineRepair(*this).confirm(folder);
}

bool QuarantineCatalog::fixQuarantineCatalog(const QString &folder)
{
    return QuarantineRepair(*this).fix(folder);
}

bool QuarantineCatalog::rebuildQuarantineCatalogFile(const QString &folder)
{
    return QuarantineRepair(*this).rebuild(folder);
}

void QuarantineCatalog::setPermissionsOfQuarantineFolder()
{
    QuarantineRepair(*this).closeFolderToOthers();
}

void QuarantineCatalog::recoverArchivesWithoutEntries(const QString &folder)
{
    QuarantineOrphanRecovery(*this).recoverArchivesWithoutEntries(folder);
}

QuarantineFileErrorResult
QuarantineCatalog::migrateRecoveredQuarantineItems(const QString &source,
                                                   const QString &destination)
{
    return QuarantineOrphanRecovery(*this).migrateRecoveredItems(source, destination);
}

QuarantineFileErrorResult
QuarantineCatalog::copyRecoveredQuarantineItems(const QString &source, const QString &destination)
{
    return QuarantineOrphanRecovery(*this).copyRecoveredItems(source, destination);
}
