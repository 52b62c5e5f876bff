#pragma once

#include <QString>
#include <QStringList>

// The folders no removal may take: the quarantine and the program's own data (leveled and scan
// logs, rules, caches, the private temporary folder, the machine-wide product folder, the product
// settings). Moving or archiving a finding that is one of them, holds one or lies inside one
// would destroy what the program keeps, the quarantine first of all, so every mover and archiver
// asks here first.
class ProtectedFolders
{
public:
    // The command line's default quarantine folder, below the scanned machine's root.
    static QString defaultQuarantineFolder();
    // The program's own folders and files of this process, as host paths.
    static QStringList programFolders();

    // Why the entry at the path may not be moved or archived; "" when it may. `destinations`
    // are the folders the caller moves or archives into (a removal folder, a quarantine), which
    // are protected like the program's own. Paths are compared by the identity of the folders on
    // disk as well as by text, so a link, a second mount or another letter case of the same folder
    // does not get past.
    static QString whyProtected(const QString &path, const QStringList &destinations = {});
    // The same with only the given folders protected.
    static QString whyProtectedFrom(const QString &path, const QStringList &folders);
};
