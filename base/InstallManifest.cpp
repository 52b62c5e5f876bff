/*
 * Lists what uninstall moves: the cleaned application folder, then the absolute manifest lines
 * that fall under the prefix's program folders.
 */
#include "base/InstallManifest.h"

#include <QDir>

#include <algorithm>

QStringList InstallManifest::applicationPaths(const QString &bundleFolder,
                                              const QStringList &manifestLines)
{
    if (bundleFolder.isEmpty())
        return {};
    const QString folder = QDir::cleanPath(bundleFolder);
    // The prefix is two levels up: "/usr/local/share/tessaly" gives "/usr/local".
    const QString prefix = QDir::cleanPath(folder + QStringLiteral("/../.."));
    const QStringList programFolders {prefix + QStringLiteral("/bin/"),
                                      prefix + QStringLiteral("/libexec/")};
    QStringList paths {folder};
    for (const QString &line : manifestLines) {
        // Relative lines are skipped.
        if (!line.startsWith(QLatin1Char('/')))
            continue;
        const QString path = QDir::cleanPath(line);
        const bool program = std::any_of(
            programFolders.begin(), programFolders.end(),
            [&](const QString &programFolder) { return path.startsWith(programFolder); });
        // The trailing "/" keeps "/usr/local/binx" out; a repeated path keeps its first place.
        if (program && !paths.contains(path))
            paths.append(path);
    }
    return paths;
}
