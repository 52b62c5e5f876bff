#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

// The product's installed uninstall lists ("UninstallFiles.txt", "UninstallGardwellFiles.txt":
// one path per line, ";" starts a comment, a leading "~" is the user's home). A move request may
// name their paths without a scan having reported them; "~" stands for the caller's own home.
// A list counts only when root owns it and nobody else may write it. The installed application
// itself (its folder and the programs its install manifest lists) may be moved too, for uninstall.
class UninstallLists
{
public:
    // The lists in folders, first found wins per list (default: the resources beside the
    // helper).
    explicit UninstallLists(const QStringList &folders = defaultFolders());

    bool names(const QString &path, uid_t uid) const;
    // The list entries with "~" expanded for the uid (both its home in the scanned machine and
    // its account home, since the front end may resolve either).
    QStringList pathsFor(uid_t uid) const;

    static QStringList defaultFolders();

private:
    QStringList m_lines;
    QStringList m_applicationPaths;
};
