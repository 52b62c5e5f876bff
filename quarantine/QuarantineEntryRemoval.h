#pragma once

#include "quarantine/QuarantineItem.h"

#include <QString>

class QuarantineCatalog;

// How an entry leaves the catalog with its archive. Deleting unlinks the archive's name in the
// locked folder, reading and following nothing. An item that came back but whose archive could
// not be removed keeps its entry, marked restored, so the archive is never taken for an orphan
// and unpacked again; a later restore only removes it.
class QuarantineEntryRemoval
{
public:
    explicit QuarantineEntryRemoval(QuarantineCatalog &catalog);

    // The item's archive in the open, locked quarantine folder, and then its entry.
    bool deleteArchive(const QuarantineItemPtr &item, int folder);
    // The item is back but its archive could not be removed (why): said, and the run fails.
    void keepRestoredArchive(const QuarantineItemPtr &item, const QString &why);
    // A restore of an entry marked restored: its archive goes if it can now, nothing unpacks.
    bool finishRestored(const QString &uuid);

private:
    QuarantineCatalog &m_catalog;
};
