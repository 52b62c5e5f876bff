#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class AppSettings;

// Moves the leftovers of an earlier helper installation to the user's Trash, once per
// installation of the application. The list ships as the bundle resource
// "UninstallGardwellFiles.txt"; the helper does the move, since the files may belong to root.
class Uninstaller
{
public:
    // Asks the helper to move the paths into the folder; the outcome is not awaited.
    using Mover = std::function<void(const QStringList &paths, const QString &folder)>;

    // The application's settings and the helper client.
    static Uninstaller &instance();

    Uninstaller(AppSettings &settings, Mover mover);

    // Runs the clean-up unless the settings say it ran; then records that it ran, whatever
    // its outcome.
    void checkRemoveOldGardwell();
    void uninstallPreviousGardwellFiles();

    // The listed paths that exist, "~" expanded; lines are taken as they stand (not trimmed).
    static QStringList existingListedPaths(const QByteArray &list);

private:
    AppSettings &m_settings;
    Mover m_mover;
};
