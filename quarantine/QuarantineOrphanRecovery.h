#pragma once

#include "quarantine/QuarantineCatalog.h"

#include <QString>
#include <QStringList>

// Archives no catalog entry describes (a catalog older than its archives, a removal cut short)
// are taken into "Recovered Files": each unpacked into a folder of its own, or kept whole when it
// cannot be, and said on the console.
class QuarantineOrphanRecovery
{
public:
    explicit QuarantineOrphanRecovery(QuarantineCatalog &catalog);

    // The archive names of the listing (".dat" and legacy ".xml" under a UUID) that no entry
    // describes, whatever made them orphans.
    QStringList archivesWithoutEntries(const QStringList &names) const;
    void recoverArchivesWithoutEntries(const QString &folder);
    QuarantineFileErrorResult migrateRecoveredItems(const QString &source,
                                                    const QString &destination);
    QuarantineFileErrorResult copyRecoveredItems(const QString &source, const QString &destination);

private:
    // What became of one archive taken out of the quarantine folder.
    struct ArchiveRecovery
    {
        enum class Outcome { Unpacked, KeptWhole, Refused, NotMoved };
        Outcome outcome = Outcome::Refused;
        bool deciphered = false;
        // The original path when the archive names it ("" for older and legacy archives).
        QString originalPath;
        // The folder it was unpacked into, or where the whole archive was kept.
        QString location;
        QString reason;
    };

    ArchiveRecovery recoverArchive(const QString &folder, const QString &name,
                                   const QString &recovered);
    static void reportRecovery(const QString &name, const ArchiveRecovery &recovery);

    QuarantineCatalog &m_catalog;
};
