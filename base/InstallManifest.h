#pragma once

#include <QString>
#include <QStringList>

// The installed application as uninstall moves it: its folder ("<prefix>/share/tessaly") and the
// programs the install put down below "<prefix>/bin" and "<prefix>/libexec", as the install
// manifest in that folder ("InstallManifest.txt", one installed path a line) lists them.
class InstallManifest
{
public:
    static QString fileName() { return QStringLiteral("InstallManifest.txt"); }
    // The folder first, then the listed programs in manifest order (cleaned, without repeats).
    static QStringList applicationPaths(const QString &bundleFolder,
                                        const QStringList &manifestLines);
};
