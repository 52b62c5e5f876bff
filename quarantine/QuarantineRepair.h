#pragma once

#include "quarantine/QuarantineCatalog.h"

#include <QString>
#include <QStringList>

// Brings the quarantine folder and its catalog back in line: tells whether every entry has its
// archive and every archive its entry, drops entries whose archives are gone (an existing archive
// is never deleted), removes the catalog file for a rebuild and closes the folder to others.
class QuarantineRepair
{
public:
    explicit QuarantineRepair(QuarantineCatalog &catalog);

    // Whether the folder holds any regular "*.dat" file that is not hidden.
    static bool anyArchivesIn(const QString &folder);
    // Whether the catalog file exists and describes every name in the quarantine folder.
    bool allArchivesDescribed();
    // Whether the folder needs no repair.
    bool confirm(const QString &folder);
    // Drops entries without archives and recovers archives without entries.
    bool fix(const QString &folder);
    bool rebuild(const QString &folder);
    void closeFolderToOthers();

private:
    bool dropEntriesWithoutArchives(const QString &folder, const QStringList &names);

    QuarantineCatalog &m_catalog;
};
