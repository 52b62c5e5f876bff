/*
 * Gathers the paths of what the machine starts on its own, from the session's login items and from
 * fixed folder listings. Launch agents, launch daemons and startup items come from those folders.
 * The result is returned under four labels and also kept in the object's fields.
 */
#include "StartupItems.h"

#include "base/FileManagerExtensions.h"
#include "base/FolderPaths.h"
#include "engine/LoginItems.h"
#include "platform/MachineRoot.h"

namespace {
QStringList cleanListing(const QString &folder)
{
    return StartupItems::cleanUnwantedFiles(
        FileManagerExtensions::enumerateFilesAtPath(folder, false));
}
} // namespace

QStringList StartupItems::cleanUnwantedFiles(const QStringList &paths)
{
    QStringList kept;
    // Drops every path that ends in ".DS_Store"; the order and any duplicates are kept.
    for (const QString &path : paths) {
        if (!path.endsWith(QLatin1String(".DS_Store")))
            kept.append(path);
    }
    return kept;
}

QVariantMap StartupItems::getStartupItems()
{
    m_loginItems.clear();
    // Each login item's URL is kept as a local path, which is empty for a URL that is not a local
    // file.
    for (const LoginItemEntry &entry : LoginItems::loginItems())
        m_loginItems.append(entry.url().toLocalFile());

    m_launchAgents.clear();
    // Agents of each user library come first, then those of the local library, all in one list.
    for (const QString &library : FolderPaths::getUserLibraryFolderPaths())
        m_launchAgents += cleanListing(library + QStringLiteral("/LaunchAgents"));
    const QString localLibrary = FolderPaths::getSystemFolderPath(FolderPaths::LocalLibrary);
    m_launchAgents += cleanListing(localLibrary + QStringLiteral("/LaunchAgents"));

    m_launchDaemons = cleanListing(localLibrary + QStringLiteral("/LaunchDaemons"));
    m_startupItems = cleanListing(MachineRoot::hostPath(QStringLiteral("/Library/StartupItems")));

    return {{QStringLiteral("Login Item"), m_loginItems},
            {QStringLiteral("Launch Agent"), m_launchAgents},
            {QStringLiteral("Launch Daemon"), m_launchDaemons},
            {QStringLiteral("Startup Item"), m_startupItems}};
}
