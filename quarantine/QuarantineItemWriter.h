#pragma once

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

    QuarantineCatalog &m_catalog;
};
