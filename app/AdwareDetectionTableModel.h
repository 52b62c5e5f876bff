#pragma once

#include "base/FindingIdentity.h"
#include "engine/AdwareDetectionGroup.h"
#include "engine/AdwareDetectionItem.h"

#include <QAbstractTableModel>
#include <QImage>
#include <QSet>

#include <utility>

// The rows of the detection list: one header row per family and one row per finding, built
// from the structured findings (each path, or each user of a login item, is one row; a comma in
// a path is just a character). Also keeps the list as plain text for saving and copying.
class AdwareDetectionTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { CheckboxColumn = 0, NameColumn = 1, ImportantColumn = 2, ColumnCount = 3 };
    // Header rows vs finding rows, for the view's elision and fonts.
    static constexpr int IsGroupItemRole = Qt::UserRole + 1;

    explicit AdwareDetectionTableModel(QObject *parent = nullptr);

    // Builds the rows from the groups, in the order given.
    void setDetectedAdware(const QList<AdwareDetectionGroupPtr> &groups);
    QList<AdwareDetectionGroupPtr> detectedAdware() const { return m_detectedAdware; }
    QList<AdwareDetectionItemPtr> adwareItems() const { return m_adwareItems; }
    QString tableViewText() const { return m_tableViewText; }
    // Finding rows listed (headers not counted).
    int threatFileCount() const { return m_threatFileCount; }

    // True when at least one finding row is ticked.
    bool anyItemsSelected() const;
    void selectAllItems(bool select);
    // The picture of the "important" column.
    static QImage importantImage();

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

Q_SIGNALS:
    void selectionChanged();

private:
    void addAdwareRemovalItem(const AdwareRemovalActionPtr &item,
                              const AdwareDetectionGroupPtr &group, const QString &groupName,
                              const QString &adwareDescription, int index);
    bool isImportant(const AdwareDetectionItem &row) const;

    QList<AdwareDetectionGroupPtr> m_detectedAdware;
    QList<AdwareDetectionItemPtr> m_adwareItems;
    QString m_tableViewText;
    int m_threatFileCount = 0;
    // The user and identity of each finding row listed, each found once as its row is added:
    // a long list never asks the file system about earlier rows again.
    QSet<std::pair<QString, FindingIdentity>> m_listedFindings;
};
