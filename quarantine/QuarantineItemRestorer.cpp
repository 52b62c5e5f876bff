#include "QuarantineItemRestorer.h"

#include "base/ExtendedFileAttributes.h"
#include "base/StringExtensions.h"
#include "base/Utility.h"
#include "platform/FileDescriptor.h"
#include "platform/FolderChain.h"
#include "platform/SafeFileMove.h"
#include "quarantine/QuarantineCatalog.h"
#include "quarantine/QuarantineConsole.h"
#include "quarantine/QuarantineEntryRemoval.h"
#include "quarantine/QuarantineFileAttributes.h"
#include "quarantine/QuarantineFiles.h"
#include "quarantine/QuarantineItemArchive.h"
#include "quarantine/QuarantineRestoreBounds.h"
#include "quarantine/QuarantineTrust.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace QuarantineConsole;
using namespace QuarantineFiles;
using namespace QuarantineTrust;

namespace {

// A restored item's archive goes through the quarantine folder's handle, its immutable flag
// lifted on its own handle: a quarantine in a user's folder may have been swapped meanwhile.
bool removeRestoredArchive(const QString &archive)
{
    const QFileInfo info(archive);
    const FileDescriptor folder = openQuarantineFolder(info.absolutePath());
    if (!folder.valid())
        return false;
    const QByteArray name = QFile::encodeName(info.fileName());
    // The flag is lifted only on a file that passes the trust checks: another file may have
    // been linked in under the name meanwhile.
    const RegularFile::Opened file = openTrusted(folder.get(), archive, nullptr);
    int flags = 0;
    if (file.ok() && ::ioctl(file.fd.get(), FS_IOC_GETFLAGS, &flags) == 0
        && (flags & FS_IMMUTABLE_FL)) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(file.fd.get(), FS_IOC_SETFLAGS, &flags);
    }
    return ::unlinkat(folder.get(), name.constData(), 0) == 0 || errno == ENOENT;
}

// The bytes anyone may still write on the disk that holds the path, or its nearest folder that
// exists: root's reserve is kept for the system, root's own restores included.
std::optional<quint64> freeSpaceFor(const QString &path)
{
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    struct statvfs disk
    {
    };
    while (::statvfs(QFile::encodeName(existing).constData(), &disk) != 0) {
        if (errno != ENOENT || existing == QLatin1String("/"))
            return std::nullopt;
        existing = QFileInfo(existing).absolutePath();
    }
    return quint64(disk.f_bavail) * quint64(disk.f_frsize);
}

} // namespace

QuarantineItemRestorer::QuarantineItemRestorer(QuarantineCatalog &catalog)
    : m_catalog(catalog)
{
}

bool QuarantineItemRestorer::restore(const QString &uuid)
{
    static const QString method = QStringLiteral("-[QuarantineCatalog restoreItemFromQuarantine:]");
    bool restored = false;
    try {
        debugLog(method + QLatin1Char(' '));
        FileDescriptor lock;
        if (!m_catalog.beginChange(&lock))
            return false;
        const QuarantineItemPtr item = m_catalog.findQuarantineItemByUUID(uuid);
        if (!item) {
            const QString line
                = QStringLiteral(" %1:  %2")
                      .arg(QStringLiteral(" Unable to restore file, File Missing"), uuid);
            statusOut(line);
            scanLog(line);
            debugLog(QStringLiteral("Quarantine item not found: %1").arg(uuid));
            return false;
        }
        const QString archive = item->quarantineFilePath();
        if (archive.isEmpty()) {
            QuarantineCatalog::refuseInvalidUuid(item->uuid());
            return false;
        }
        if (!Utility::fileExists(archive))
            return false;
        QString why;
        const QString target = QuarantineRestoreBounds::destination(*item, &why);
        if (target.isEmpty()) {
            const QString line
                = QStringLiteral(" Not restored, kept in the quarantine: it came from %1, %2")
                      .arg(StringExtensions::escapingControlCharacters(item->filePath()), why);
            statusOut(line);
            scanLog(line);
            return false;
        }
        if (why = QuarantineCatalog::protectedReason(target); !why.isEmpty()) {
            const QString line = QStringLiteral(" Not restored: %1:  %2").arg(why, target);
            statusOut(line);
            scanLog(line);
            return false;
        }
        restored = restoreFromArchive(item, archive, target);
        return restored;
    } catch (const std::exception &exception) {
        const QString line
            = QStringLiteral(" %1:  %2")
                  .arg(QStringLiteral(
                           " A quarantined file has been damaged, and cannot be recovered."),
                       uuid);
        statusOut(line);
        if (const QuarantineItemPtr item = m_catalog.findQuarantineItemByUUID(uuid);
            item && !restored && !item->quarantineFilePath().isEmpty()) {
            const QString archive = item->quarantineFilePath();
            if (m_catalog.migrateRecoveredQuarantineItem(archive, archive)) {
                statusOut(QStringLiteral(" Could not migrate file Exception Error!!!!!"));
                statusOut(QStringLiteral(" "));
            }
        }
        scanLog(line);
        errorLog(
            QStringLiteral("EXCEPTION: QuarantineCatalog:restoreItemFromQuarantine: exception: %1")
                .arg(QString::fromLocal8Bit(exception.what())));
        return restored;
    }
}

bool QuarantineItemRestorer::restoreFromArchive(const QuarantineItemPtr &item,
                                                const QString &archive, const QString &original)
{
    QString error;
    QuarantineItemArchive opened;
    const bool readable = opened.open(archive, &error);
    if (!readable && ::geteuid() == 0 && !untrustedArchive(archive).isEmpty()) {
        // Someone else could have written it: never read, never moved, never deleted.
        const QString line = QStringLiteral(" A quarantined file was refused (%1):  %2")
                                 .arg(untrustedArchive(archive), archive);
        statusOut(line);
        scanLog(line);
        return false;
    }
    QString bindingError;
    const QByteArray binding = QuarantineItemArchive::archiveBinding(*item);
    const bool deciphered = readable && opened.decipher(&binding, &bindingError);
    if (!bindingError.isEmpty()) {
        // Another entry's archive: it is left where it is for its own entry.
        const QString line = QStringLiteral(" A quarantined file was refused (%1):  %2")
                                 .arg(bindingError, archive);
        statusOut(line);
        scanLog(line);
        return false;
    }
    if (!deciphered) {
        const QString line
            = QStringLiteral(" %1:  %2")
                  .arg(QStringLiteral(
                           " A quarantined file cannot be decrypted, and cannot be recovered"),
                       archive);
        statusOut(line);
        errorLog(QStringLiteral("Could decrypt restore file from quarantine: %1").arg(archive));
        errorLog(QStringLiteral(">> Original file path: %1").arg(original));
        scanLog(line);
        scanLog(QStringLiteral("  >> Original file path: %1").arg(original));
        const bool kept = m_catalog.deleteOnErrorfileByUUID(archive);
        reportDamagedArchive(archive, kept, item->uuid());
        return false;
    }

    // A damaged archive is set aside; a destination that cannot take the files keeps the item.
    const std::optional<QStringList> names = opened.entryNames(&error);
    const bool archiveSound = names.has_value();
    if (archiveSound && !item->folder() && *names != QStringList {QFileInfo(original).fileName()}) {
        // A file item's archive is unpacked beside the user's other files: anything more than
        // the file itself would land among them.
        const QString line
            = QStringLiteral(" Not restored, kept in the quarantine: its archive holds other "
                             "entries than the file itself:  %1")
                  .arg(original);
        statusOut(line);
        scanLog(line);
        return false;
    }
    const QString destination = item->folder() ? original : QFileInfo(original).absolutePath();
    if (archiveSound) {
        // Checked before anything moves: an archive whose files cannot fit would fill the disk
        // its user works on and still not come back.
        const std::optional<quint64> needed = opened.statedDataSize(&error);
        const std::optional<quint64> free = freeSpaceFor(destination);
        if (needed && free && *needed > *free) {
            const QString line
                = QStringLiteral(" Not restored, kept in the quarantine: its files take %1 bytes "
                                 "and the disk it goes to has %2 bytes free:  %3")
                      .arg(*needed)
                      .arg(*free)
                      .arg(original);
            statusOut(line);
            scanLog(line);
            return false;
        }
    }
    QStringList notes;
    bool unpacked = false;
    QString movedAside;
    if (archiveSound) {
        // Whatever now stands where the item was is kept: it goes to "Recovered Files" first.
        if (SafeFileMove::entryExists(original)) {
            const QString movedTo = moveExistingAside(original, &error);
            if (movedTo.isEmpty()) {
                const QString line
                    = QStringLiteral(" %1:  %2")
                          .arg(QStringLiteral(" Not restored: something else is at the original "
                                              "path and could not be moved aside (%1)")
                                   .arg(error),
                               original);
                statusOut(line);
                scanLog(line);
                return false;
            }
            const QString line
                = QStringLiteral(" Existing item at %1 moved to: %2").arg(original, movedTo);
            statusOut(line);
            scanLog(line);
            movedAside = movedTo;
        }
        unpacked = opened.unzip(destination, &notes, &error, itemFinish(item, original));
        if (QuarantineCatalog::s_afterUnpacking)
            QuarantineCatalog::s_afterUnpacking(original);
    }
    if (!unpacked) {
        errorLog(
            QStringLiteral("Could not restore file from quarantine: %1 (%2)").arg(archive, error));
        errorLog(QStringLiteral(">> Original file path: %1").arg(original));
        if (archiveSound) {
            // The archive is sound and stays with its entry: the restore can be tried again.
            const QString line = QStringLiteral(" Not restored, kept in the quarantine: %1:  %2")
                                     .arg(error, original);
            statusOut(line);
            scanLog(line);
            if (!movedAside.isEmpty())
                putBackMovedAside(movedAside, original);
            statusOut(QStringLiteral(" "));
            return false;
        }
        const QString line
            = QStringLiteral(" %1:  %2")
                  .arg(QStringLiteral(
                           " A quarantined file cannot be unzipped, and cannot be recovered"),
                       archive);
        statusOut(line);
        scanLog(line);
        const bool kept = m_catalog.deleteOnErrorfileByUUID(archive);
        reportDamagedArchive(archive, kept, item->uuid());
        return false;
    }

    statusOut(QStringLiteral(" Restoring: %1").arg(item->uuid()));
    statusOut(QStringLiteral(" Restored to: %1").arg(original));
    for (const QString &note : std::as_const(notes)) {
        statusOut(QStringLiteral(" Not restored: %1").arg(note));
        scanLog(QStringLiteral("Not restored: %1").arg(note));
    }
    statusOut(QStringLiteral(" "));
    scanLog(QStringLiteral("Restored quarantined item %1 to %2").arg(item->uuid(), original));

    debugLog(QStringLiteral("----<<<<< %1  Remove quarantineFilePath! %2")
                 .arg(QStringLiteral("-[QuarantineCatalog restoreItemFromQuarantine:]"), archive));
    if (!removeRestoredArchive(archive)) {
        QuarantineEntryRemoval(m_catalog).keepRestoredArchive(item, errnoText(errno));
        return true;
    }
    m_catalog.removeItem(item);
    m_catalog.save();
    return true;
}

QuarantineZipArchive::ItemFinish QuarantineItemRestorer::itemFinish(const QuarantineItemPtr &item,
                                                                    const QString &original)
{
    // The folder of a folder item is not an entry of its archive, and a file's entry may have
    // been made after its flag was lifted (archives of earlier versions): the item itself takes
    // the catalog's attributes, extended ones first (a file's are in its entry), then owner,
    // mode, time and last the immutable flag, which would forbid the others. All of it goes
    // through the handles unpacking made: the item's folders lie in its user's folders, where
    // any name may have been swapped for a link since.
    QuarantineZipArchive::ItemFinish finish;
    if (!item->folder())
        finish.entryName = QFile::encodeName(QFileInfo(original).fileName());
    // The folders above it, as they were when it was quarantined, for any made again.
    QString folder = QFileInfo(original).path();
    for (const QString &recorded :
         item->parentFolders().split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList parts = recorded.split(QLatin1Char(':'));
        bool ok[3] = {false, false, false};
        const QuarantineZipArchive::ItemFinish::Folder owner {
            uid_t(parts.value(0).toUInt(&ok[0])), gid_t(parts.value(1).toUInt(&ok[1])),
            mode_t(parts.value(2).toUInt(&ok[2], 8) & 07777)};
        if (parts.size() != 3 || !ok[0] || !ok[1] || !ok[2] || folder == QLatin1String("/"))
            break;
        finish.recordedFolders.insert(folder, owner);
        folder = QFileInfo(folder).path();
    }
    finish.apply = [item, original](int fd, const char *name) {
        if (item->folder() && !item->extendedFileAttributes().isEmpty()) {
            if (ExtendedFileAttributes::setAllValuesOnDescriptor(fd, item->extendedFileAttributes(),
                                                                 original))
                debugLog(QStringLiteral("Set file attributes of: %1").arg(original));
            else
                errorLog(QStringLiteral("Could not set file attributes of: %1").arg(original));
        }
        QString error;
        if (!item->fileAttributes().isEmpty()
            && !QuarantineFileAttributes::setAttributes(item->fileAttributes(), fd, name, &error))
            errorLog(QStringLiteral("Could not restore file attributes on file: %1 (%2)")
                         .arg(original, error));
    };
    return finish;
}

QString QuarantineItemRestorer::moveExistingAside(const QString &path, QString *error)
{
    const QString recovered
        = QuarantineCatalog::recoveredFilesFolder(QuarantineCatalog::quarantineCatalogFolderPath());
    FileDescriptor folder(FolderChain::open(recovered, true));
    if (!folder.valid()) {
        *error = errnoText(errno);
        return {};
    }
    QString movedTo;
    if (!SafeFileMove::moveIntoFolder(path, recovered, QFileInfo(path).fileName(), &movedTo, error))
        return {};
    return movedTo;
}

void QuarantineItemRestorer::putBackMovedAside(const QString &movedTo, const QString &original)
{
    // What stood at the path goes back only where nothing has taken its place meanwhile.
    QString error;
    QString back;
    const bool free = !SafeFileMove::entryExists(original);
    if (free
        && SafeFileMove::moveIntoFolder(movedTo, QFileInfo(original).path(),
                                        QFileInfo(original).fileName(), &back, &error)) {
        const QString line = QStringLiteral(" Existing item moved back to: %1").arg(back);
        statusOut(line);
        scanLog(line);
        return;
    }
    const QString line = QStringLiteral(" Existing item stays in: %1 (%2)")
                             .arg(movedTo, free ? error : QStringLiteral("its path is taken"));
    statusOut(line);
    scanLog(line);
}

void QuarantineItemRestorer::reportDamagedArchive(const QString &archive, bool kept,
                                                  const QString &uuid)
{
    if (kept) {
        statusOut(
            QStringLiteral(" Damaged file kept in: %1")
                .arg(QuarantineCatalog::recoveredFilesFolder(QFileInfo(archive).absolutePath())));
        scanLog(QStringLiteral("Damaged quarantine archive of %1 kept in \"Recovered Files\"")
                    .arg(uuid));
    } else {
        statusOut(QStringLiteral(" Could not migrate files"));
    }
    statusOut(QStringLiteral(" "));
}
