/*
 * Moves files out of the quarantine into the "Recovered Files" folder that the catalog names
 * beside them, then has the catalog decipher them there. setAside is the bare move.
 * setAsideDamagedArchive adds a quarantine check and drops the archive's catalog entry.
 * moveIntoRecoveredFiles also refuses archives that untrustedArchive rejects.
 * decipherRecoveredArchives only works on files already recovered. The catalog reference is held,
 * not owned, so the catalog must outlive this object.
 */
#include "QuarantineSetAside.h"

#include "base/Utility.h"
#include "platform/SafeFileMove.h"
#include "quarantine/QuarantineConsole.h"
#include "quarantine/QuarantineFiles.h"
#include "quarantine/QuarantineTrust.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>

using namespace QuarantineConsole;
using namespace QuarantineFiles;
using namespace QuarantineTrust;

QuarantineSetAside::QuarantineSetAside(QuarantineCatalog &catalog)
    : m_catalog(catalog)
{
}

QString QuarantineSetAside::setAside(const QString &path, QString *error)
{
    const QString recovered
        = QuarantineCatalog::recoveredFilesFolder(QFileInfo(path).absolutePath());
    Utility::ensureFolderPathExists(recovered);
    QString movedTo;
    // The file keeps its own name, and movedTo receives the path SafeFileMove reports; an empty
    // result is the only failure signal to callers.
    if (!SafeFileMove::moveIntoFolder(path, recovered, QFileInfo(path).fileName(), &movedTo, error))
        return {};
    return movedTo;
}

bool QuarantineSetAside::setAsideDamagedArchive(const QString &archivePath)
{
    // The damaged file is kept in "Recovered Files" rather than deleted: it may be the only copy.
    if (!QuarantineCatalog::liesInQuarantine(archivePath)) {
        errorLog(QStringLiteral("Refusing to set aside %1: it is not in the quarantine folder")
                     .arg(archivePath));
        return false;
    }
    // The archive's base name is taken as its catalog UUID and looked up before the move, so the
    // entry can still be dropped when the file itself is already gone.
    const QString uuid = QFileInfo(archivePath).completeBaseName();
    const QuarantineItemPtr item = m_catalog.findQuarantineItemByUUID(uuid);
    if (SafeFileMove::entryExists(archivePath)) {
        QString error;
        const QString movedTo = setAside(archivePath, &error);
        if (movedTo.isEmpty()) {
            errorLog(QStringLiteral("Could not set the damaged file %1 aside: %2")
                         .arg(archivePath, error));
            return false;
        }
        warnLog(QStringLiteral("Damaged quarantine file %1 kept as %2").arg(archivePath, movedTo));
        // What still deciphers is kept deciphered, so it can be opened without the catalog.
        m_catalog.decryptQuarantineFile(movedTo);
    }
    // Reached after a successful move and also when no file was there, so an entry whose archive
    // vanished is removed too; the catalog is saved even when no entry matched.
    if (item)
        m_catalog.removeItem(item);
    m_catalog.save();
    return true;
}

QuarantineFileErrorResult QuarantineSetAside::moveIntoRecoveredFiles(const QString &source,
                                                                     const QString &destination)
{
    if (!QuarantineCatalog::liesInQuarantine(source)
        || !QuarantineCatalog::liesInQuarantine(destination))
        return fileError(EPERM,
                         QStringLiteral("Refusing to move %1 to %2: not in the quarantine "
                                        "folder")
                             .arg(source, destination));
    // Checked only after both paths pass the quarantine test: an archive for which
    // untrustedArchive gives a reason stays in place, with EPERM.
    if (const QString why = untrustedArchive(source); !why.isEmpty())
        return fileError(EPERM, QStringLiteral("Left %1 where it is: %2").arg(source, why));
    const QString recovered
        = QuarantineCatalog::recoveredFilesFolder(QFileInfo(destination).absolutePath());
    Utility::ensureFolderPathExists(recovered);
    QString moved;
    QString error;
    // Unlike setAside, the file takes the destination's name and goes to the "Recovered Files" of
    // the destination's folder, not the source's.
    if (!SafeFileMove::moveIntoFolder(source, recovered, QFileInfo(destination).fileName(), &moved,
                                      &error)) {
        warnLog(QStringLiteral(" %1").arg(error));
        return fileError(EIO, QStringLiteral("Could not move %1: %2").arg(source, error));
    }
    m_catalog.decryptQuarantineFile(moved);
    return std::nullopt;
}

QuarantineFileErrorResult QuarantineSetAside::decipherRecoveredArchives(const QString &folder)
{
    // Only archives already moved into "Recovered Files" are deciphered in place; the live
    // archives of the catalog are never touched here.
    const QString recovered = QuarantineCatalog::recoveredFilesFolder(folder);
    QStringList names;
    // A missing "Recovered Files" folder (ENOENT) means there is nothing to decipher and counts as
    // success; any other listing error is returned with its errno.
    if (!listFolder(recovered, &names)) {
        if (errno == ENOENT)
            return std::nullopt;
        return fileError(errno,
                         QStringLiteral("Could not list %1: %2").arg(recovered, errnoText(errno)));
    }
    for (const QString &name : std::as_const(names)) {
        const QString path = joinPath(recovered, name);
        struct stat info
        {
        };
        // Only regular files with a catalog archive name ending in ".dat" are deciphered; lstat
        // does not follow links, so a symbolic link with such a name is skipped.
        if (name.endsWith(QStringLiteral(".dat")) && QuarantineCatalog::isCatalogArchiveName(name)
            && ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode))
            m_catalog.decryptQuarantineFile(path);
    }
    return std::nullopt;
}
