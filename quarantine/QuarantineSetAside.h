#pragma once

#include "quarantine/QuarantineCatalog.h"

#include <QString>

// "Recovered Files" beside the catalog: what cannot stay in the quarantine (a catalog that
// cannot be read, a damaged archive) is set aside there rather than deleted, as it may be the
// only copy, and what still deciphers there is kept deciphered, to be opened without the catalog.
class QuarantineSetAside
{
public:
    explicit QuarantineSetAside(QuarantineCatalog &catalog);

    // Moves the file into "Recovered Files" beside it; where it went, or "" and the error.
    static QString setAside(const QString &path, QString *error);
    // Sets a damaged archive aside and drops its entry; false when it stays where it is.
    bool setAsideDamagedArchive(const QString &archivePath);
    // Moves one trusted archive of the quarantine into the "Recovered Files" of the destination's
    // folder, under the destination's name.
    QuarantineFileErrorResult moveIntoRecoveredFiles(const QString &source,
                                                     const QString &destination);
    // Deciphers in place the archives already in the folder's "Recovered Files".
    QuarantineFileErrorResult decipherRecoveredArchives(const QString &folder);

private:
    QuarantineCatalog &m_catalog;
};
