#pragma once

#include "quarantine/QuarantineRestoreItem.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The legacy restore list "RestoreList.xml" in the quarantine folder, whose items' archives are
// plain ZIP files "<uuid>.xml". The XML is read with libxml2: never the network, never an
// entity expanded. The whole list is always written back in its XML form.
class QuarantineRestoreCatalog
{
public:
    static QuarantineRestoreCatalog &instance();
    static QString quarantineRestoreCatalogFilePath();

    // A list loaded from the current folder (the shared one is instance()).
    QuarantineRestoreCatalog();

    void load();
    // The entries of the file in document order; none when the file does not read as XML.
    std::optional<QList<QuarantineRestoreItemPtr>>
    parseQuarantineXMLData(const QString &path) const;
    // The path argument is not used: the list's path always comes from the settings.
    bool createQuarantineRestoreFile(const QString &path);
    // Inserts one entry at the top of the file's list.
    bool save(const QuarantineRestoreItemPtr &item);
    // Writes the whole in-memory list as the file.
    bool save();

    bool addItemToQuarantineRestore(const QString &path, const QString &threatFamily,
                                    const QString &uuid, const QString &action);
    bool restoreItemFromQuarantineRestore(const QString &uuid);
    bool deleteQuarantineRestoreFile(const QString &path);
    bool deleteItemFromQuarantineRestore(const QString &uuid);
    bool deleteItemsFromQuarantineRestore(const QStringList &uuids);
    QuarantineRestoreItemPtr findQuarantineRestoreItemByUUID(const QString &uuid) const;
    qsizetype findQuarantineRestoreItemIndex(const QString &uuid) const;
    QList<QuarantineRestoreItemPtr> quarantineRestoreContents() const;

    QList<QuarantineRestoreItemPtr> quarantineRestoreItems() const
    {
        return m_quarantineRestoreItems;
    }
    void setQuarantineRestoreItems(const QList<QuarantineRestoreItemPtr> &items)
    {
        m_quarantineRestoreItems = items;
    }

private:
    QList<QuarantineRestoreItemPtr> m_quarantineRestoreItems;
};
