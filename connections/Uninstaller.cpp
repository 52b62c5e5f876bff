/*
 * Finds the leftover files named in a clean-up list shipped with the bundle and asks the helper to
 * move the ones that exist into the user's Trash, once per settings store. checkRemoveOldGardwell
 * gates the run on a settings flag. uninstallPreviousGardwellFiles reads the list under a size cap
 * and filters it through existingListedPaths. It then creates the Trash with owner-only rights if
 * it is missing and hands the paths to the injected Mover. instance() binds the Mover to a helper
 * request whose outcome is ignored.
 */
#include "connections/Uninstaller.h"

#include "base/AppSettings.h"
#include "base/FileText.h"
#include "base/FolderPaths.h"
#include "base/MainBundle.h"
#include "base/Utility.h"
#include "connections/GardwellAgent.h"
#include "platform/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcUninstaller, "tessaly.connections.uninstaller")

namespace {
// The size limit passed to RegularFile::read for the clean-up list, 1 MiB.
constexpr qint64 listCap = 1024 * 1024;
} // namespace

Uninstaller &Uninstaller::instance()
{
    static Uninstaller uninstaller(
        AppSettings::instance(), [](const QStringList &paths, const QString &folder) {
            // The completion callback discards its result, so the move is requested but never
            // confirmed.
            GardwellAgent::instance().removeFiles(
                paths, folder, {}, [](bool, const QStringList &, const BusError &) {});
        });
    return uninstaller;
}

Uninstaller::Uninstaller(AppSettings &settings, Mover mover)
    : m_settings(settings)
    , m_mover(std::move(mover))
{
}

void Uninstaller::checkRemoveOldGardwell()
{
    if (m_settings.didCheckRemoveGardwell())
        return;
    uninstallPreviousGardwellFiles();
    // The flag is set even when the list was absent, unreadable or matched nothing, so a clean-up
    // that failed is not retried.
    m_settings.setDidCheckRemoveGardwell(true);
    m_settings.save();
}

QStringList Uninstaller::existingListedPaths(const QByteArray &list)
{
    QStringList paths;
    for (const QString &line : FileText::decode(list).split(QLatin1Char('\n'))) {
        // Blank lines and lines starting with ';' are skipped. Other lines are used untrimmed, so
        // a line "~/x " keeps its trailing space and names a different path.
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        const QString path = FolderPaths::expandTilde(line);
        if (Utility::fileExists(path))
            paths.append(path);
    }
    return paths;
}

void Uninstaller::uninstallPreviousGardwellFiles()
{
    const QString resource = MainBundle::pathForResource(QStringLiteral("UninstallGardwellFiles"),
                                                         QStringLiteral("txt"));
    if (resource.isEmpty())
        return;
    const RegularFile::Contents list = RegularFile::read(resource, listCap);
    if (!list.ok()) {
        qCWarning(lcUninstaller).noquote() << "cannot read the clean-up list" << resource;
        return;
    }
    const QStringList paths = existingListedPaths(list.data);
    if (paths.isEmpty())
        return;
    // The helper moves only into a folder that exists and is the caller's own.
    const QString trash = FolderPaths::getSystemFolderPath(FolderPaths::Trash);
    // Creation is tried only when the Trash is not a directory. A failure is only logged, and the
    // move is still requested.
    if (!QFileInfo(trash).isDir()
        && (!QDir().mkpath(trash)
            || !QFile::setPermissions(trash,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)))
        qCWarning(lcUninstaller).noquote() << "cannot create the Trash folder" << trash;
    m_mover(paths, trash);
}
