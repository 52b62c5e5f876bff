#include "QuarantineItemWriter.h"

#include "base/Utility.h"
#include "platform/FileDescriptor.h"
#include "platform/HandleLimit.h"
#include "platform/RegularFile.h"
#include "platform/SafeFileMove.h"
#include "quarantine/QuarantineArchivedRemoval.h"
#include "quarantine/QuarantineCatalog.h"
#include "quarantine/QuarantineConsole.h"
#include "quarantine/QuarantineFiles.h"
#include "quarantine/QuarantineItemArchive.h"
#include "quarantine/QuarantineItemAttributes.h"
#include "quarantine/QuarantineItemSize.h"
#include "quarantine/QuarantineSealedFile.h"
#include "quarantine/QuarantineTrust.h"
#include "quarantine/QuarantineZipArchive.h"

#include <QDir>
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

namespace {

// Writes the item's archive into the quarantine folder as it is made, under a name of its own
// until it has been read back as restore reads it; only then does it take its name. On any
// failure (a full disk) only that unfinished archive goes.
bool writeItemArchive(int parentFd, const QByteArray &name, bool folder, const QByteArray &binding,
                      const QString &archive, QuarantineZipArchive::Taken *taken, QString *error)
{
    const QFileInfo target(archive);
    const FileDescriptor folderPath = openQuarantineFolder(target.absolutePath());
    FileDescriptor quarantine(
        folderPath.valid() ? ::openat(folderPath.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                           : -1);
    if (!quarantine.valid()) {
        *error = SafeFileMove::unreachableFolderText(
            QStringLiteral("the quarantine folder %1").arg(target.absolutePath()), errno);
        return false;
    }
    const QByteArray archiveName = QFile::encodeName(target.fileName());
    const QByteArray partial = "." + archiveName + unfinishedSuffix;
    FileDescriptor out(::openat(quarantine.get(), partial.constData(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) {
        *error = QStringLiteral("could not create its archive: %1").arg(errnoText(errno));
        return false;
    }
    bool ok = false;
    if (auto sealed = QuarantineSealedFile::create(out.get(), binding, error)) {
        ok = QuarantineZipArchive::zipEntryAt(parentFd, name, folder, *sealed, taken, error);
        if (ok && !sealed->finish()) {
            *error = sealed->failure();
            ok = false;
        }
    }
    if (ok) {
        // Every entry's name, size and data check must read back before the original may go.
        const auto written = QuarantineSealedFile::open(out.get(), error);
        const std::optional<qint64> count
            = written ? QuarantineZipArchive::verify(*written, error) : std::nullopt;
        ok = count && *count == taken->count() && written->binding() == binding;
        if (count && !ok)
            *error = QStringLiteral("its archive did not read back whole");
    }
    if (ok
        && ::renameat2(quarantine.get(), partial.constData(), quarantine.get(),
                       archiveName.constData(), RENAME_NOREPLACE)
            != 0) {
        *error = QStringLiteral("could not put its archive in place: %1").arg(errnoText(errno));
        ok = false;
    }
    if (!ok)
        ::unlinkat(quarantine.get(), partial.constData(), 0);
    return ok;
}

// The item stays where it is; the console says why.
void reportNotArchived(const QString &path, const QString &why)
{
    const QString line = QStringLiteral("Not removed: %1: could not archive it: %2").arg(path, why);
    errorOut(line);
    scanLog(line);
    debugLog(QStringLiteral("Could not archive %1: %2").arg(path, why));
}

// Whether the path still leads, through no link, to the folder that is open: what was found
// there is removed only from where it was found.
bool sameFolderAtPath(int folderFd, const QString &path, QString *error)
{
    const FileDescriptor again(SafeFileMove::openFolderNoFollow(path));
    struct stat held
    {
    }, now {};
    if (!again.valid()) {
        *error = SafeFileMove::unreachableFolderText(path, errno);
        return false;
    }
    if (::fstat(folderFd, &held) != 0 || ::fstat(again.get(), &now) != 0
        || held.st_dev != now.st_dev || held.st_ino != now.st_ino) {
        *error = QStringLiteral("its folder %1 was moved").arg(path);
        return false;
    }
    return true;
}

// Lifts the item's flag and changes its group; a file item's archived change time is then the
// one those changes gave it, so they alone do not keep it in place.
void changeAttributes(QuarantineItemAttributes &attributes, int parentFd, const QByteArray &name,
                      const QString &path, QuarantineZipArchive::Taken *taken)
{
    struct stat before
    {
    }, after {};
    const bool known = ::fstatat(parentFd, name.constData(), &before, AT_SYMLINK_NOFOLLOW) == 0;
    attributes.change(path);
    if (known && !S_ISDIR(before.st_mode)
        && ::fstatat(parentFd, name.constData(), &after, AT_SYMLINK_NOFOLLOW) == 0
        && after.st_size == before.st_size && after.st_mtim.tv_sec == before.st_mtim.tv_sec
        && after.st_mtim.tv_nsec == before.st_mtim.tv_nsec) {
        taken->renew(name, before, after);
    }
}

} // namespace

QuarantineItemWriter::QuarantineItemWriter(QuarantineCatalog &catalog)
    : m_catalog(catalog)
{
}

bool QuarantineItemWriter::removeEmptyFolder(const QString &path)
{
    const QFileInfo info(path);
    FileDescriptor parent(SafeFileMove::openFolderNoFollow(info.absolutePath()));
    return parent.valid()
        && ::unlinkat(parent.get(), QFile::encodeName(info.fileName()).constData(), AT_REMOVEDIR)
        == 0;
}

QString QuarantineItemWriter::unreadEntryReason(const QString &uuid) const
{
    QList<QuarantineItemPtr> items;
    const QString path = QuarantineCatalog::quarantineCatalogFilePath();
    if (const QString problem = m_catalog.catalogProblem(path, &items); !problem.isEmpty())
        return QStringLiteral("the saved catalog %1 %2").arg(path, problem);
    for (const QuarantineItemPtr &saved : std::as_const(items)) {
        if (saved->uuid() == uuid)
            return {};
    }
    return QStringLiteral("the saved catalog %1 does not hold its entry").arg(path);
}

QString QuarantineItemWriter::record(const QuarantineItemPtr &item, const QString &archive)
{
    m_catalog.m_quarantineItems.append(item);
    if (!m_catalog.save()) {
        // Nothing was removed yet: the original is still whole, so the archive can go.
        m_catalog.m_quarantineItems.removeAll(item);
        RegularFile::remove(archive);
        return m_catalog.saveError();
    }
    // A catalog no later command can read would hide the item for good: the original stays.
    const QString unread = unreadEntryReason(item->uuid());
    if (unread.isEmpty())
        return {};
    m_catalog.m_quarantineItems.removeAll(item);
    // While the saved catalog may still name the archive, the archive stays with it.
    if (m_catalog.save())
        RegularFile::remove(archive);
    return unread;
}

bool QuarantineItemWriter::add(const QString &path, const QString &threatFamily,
                               const QString &threatType, const QString &action, bool folder)
{
    bool success = false;
    QuarantineItemAttributes attributes;
    try {
        if (const QString why = QuarantineCatalog::protectedReason(path); !why.isEmpty()) {
            const QString line = QStringLiteral("Not removed: %1: %2").arg(path, why);
            errorOut(line);
            scanLog(line);
            return false;
        }
        // Archived, changed and removed through this one handle of its folder, never through a
        // link: whatever is swapped in at the path later is not what was found.
        const QFileInfo itemInfo(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
        const QByteArray name = QFile::encodeName(itemInfo.fileName());
        const FileDescriptor parent(SafeFileMove::openFolderNoFollow(itemInfo.absolutePath()));
        if (!parent.valid()) {
            if (errno == ENOENT)
                debugLog(QStringLiteral("Quarantine - missing file: %1").arg(path));
            else
                reportNotArchived(
                    path, SafeFileMove::unreachableFolderText(QStringLiteral("its folder"), errno));
            return false;
        }
        struct stat entry
        {
        };
        if (name.isEmpty()
            || ::fstatat(parent.get(), name.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            debugLog(QStringLiteral("Quarantine - missing file: %1").arg(path));
            return false;
        }
        // A link is an entry of its own, archived as a link whatever it points to.
        folder = S_ISDIR(entry.st_mode);
        if (folder && Utility::folderIsEmpty(path)) {
            debugLog(
                QStringLiteral("An empty folder was detected for quarantine.  Deleting folder: %1")
                    .arg(path));
            // Only a folder that is really empty goes; links and aliases inside keep it.
            if (!removeEmptyFolder(path))
                debugLog(QStringLiteral("Could not remove the empty folder %1: %2")
                             .arg(path, errnoText(errno)));
            return false;
        }
        // A walk holds a handle per level of the item: as deep as the system lets a process go.
        HandleLimit::raiseToHardLimit();
        // Measured before any of it is read (hashed, then archived): reading takes time whatever
        // the archive would come to.
        if (const QString why = QuarantineItemSize::refusal(path); !why.isEmpty()) {
            reportNotArchived(path, why);
            return false;
        }
        if (QuarantineCatalog::s_afterMeasuring)
            QuarantineCatalog::s_afterMeasuring(path);
        FileDescriptor lock;
        if (!m_catalog.beginChange(&lock))
            return false;

        // Each file is read once, as it is archived (hashed on the way); a file its user grows
        // after the measurement stops the reading at the limit.
        auto item = std::make_shared<QuarantineItem>(path, threatFamily, threatType, action, folder,
                                                     QString());
        debugLog(QStringLiteral("quarantineItem: %1 ").arg(item->description()));
        // Archived as it is, flag and group included, before either is changed.
        QString error;
        const QString archive = item->quarantineFilePath();
        QuarantineZipArchive::Taken taken;
        bool archived = writeItemArchive(parent.get(), name, folder,
                                         QuarantineItemArchive::archiveBinding(*item), archive,
                                         &taken, &error);
        item->setFileMD5Hash(taken.fingerprint());
        // Nothing of the item changes before it is known to be the entry that was archived.
        if (archived && !attributes.open(parent.get(), name, entry)) {
            error = QStringLiteral("it changed while it was archived");
            archived = false;
            RegularFile::remove(archive);
        }
        success = archived;
        if (!archived) {
            reportNotArchived(path, error);
        } else {
            debugLog(
                QStringLiteral("Add object to array -- quarantineItem: %1 ").arg(item->filePath()));
            const QString unrecorded = record(item, archive);
            success = unrecorded.isEmpty();
            if (!success) {
                const QString line = QStringLiteral("Not removed: %1: the quarantine could not "
                                                    "record it: %2")
                                         .arg(path, unrecorded);
                errorOut(line);
                scanLog(line);
            }
        }
        if (success) {
            changeAttributes(attributes, parent.get(), name, path, &taken);
            if (QuarantineCatalog::s_beforeRemovingOriginal)
                QuarantineCatalog::s_beforeRemovingOriginal(path);
            // Only what the archive holds goes; whatever went exists in the archive now, so
            // entry and archive stay whatever happens.
            const auto outcome = sameFolderAtPath(parent.get(), itemInfo.absolutePath(), &error)
                ? QuarantineArchivedRemoval::removeAt(parent.get(), name, taken, &error)
                : QuarantineArchivedRemoval::Outcome::Failed;
            switch (outcome) {
            case QuarantineArchivedRemoval::Outcome::Removed:
                break;
            case QuarantineArchivedRemoval::Outcome::ChangedAndKept: {
                const QString line
                    = QStringLiteral("Not removed whole: %1: it changed while it was archived; "
                                     "what changed is left in place, the rest is quarantined")
                          .arg(path);
                errorOut(line);
                scanLog(line);
                success = false;
                break;
            }
            case QuarantineArchivedRemoval::Outcome::Failed:
                debugLog(QStringLiteral("Could not remove original item: %1 : error: %2")
                             .arg(path, error));
                success = false;
                break;
            }
        }
        if (!success)
            attributes.restore(path);
        return success;
    } catch (const std::exception &exception) {
        errorLog(QStringLiteral("QuarantineCatalog AddItem exception: %1")
                     .arg(QString::fromLocal8Bit(exception.what())));
        if (!success)
            attributes.restore(path);
        return success;
    }
}
