#pragma once

#include "quarantine/QuarantineItem.h"

#include <QString>

class QuarantineCatalog;

// How an item is written: measured, archived through one handle of its folder (never through a
// link) into a sealed file that must read back whole, entered in the catalog, and only then
// removed, taking only what the archive holds.
class QuarantineItemWriter
{
public:
    explicit QuarantineItemWriter(QuarantineCatalog &catalog);

    bool add(const QString &path, const QString &threatFamily, const QString &threatType,
             const QString &action, bool folder);

private:
    static bool removeEmptyFolder(const QString &path);
    // Why the saved catalog, read as a later command reads it, does not hold the entry ("" when
    // it does).
    QString unreadEntryReason(const QString &uuid) const;
    // Records the archived item in the catalog; why it could not be ("" when it was). An entry
    // that is not recorded is taken out again, and its archive goes once nothing names it.
    QString record(const QuarantineItemPtr &item, const QString &archive);

    QuarantineCatalog &m_catalog;
};
