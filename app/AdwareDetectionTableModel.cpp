/*
 * Turns a list of detection groups into a flat table. setDetectedAdware resets the model, adding a
 * header row for each group and a finding row for each text of each removal action, and builds the
 * plain-text copy and the finding count in the same pass. A set of user and finding-identity pairs
 * drops repeats, so a repeated finding adds no row, text or count. Tick state lives on the row
 * objects; setData and selectAllItems change it and emit selectionChanged.
 */
#include "app/AdwareDetectionTableModel.h"

#include "base/Utility.h"
#include "engine/AdwareLoginRemovalAction.h"

#include <QApplication>
#include <QFont>
#include <QPainter>

AdwareDetectionTableModel::AdwareDetectionTableModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

void AdwareDetectionTableModel::setDetectedAdware(const QList<AdwareDetectionGroupPtr> &groups)
{
    // All state is rebuilt between the begin and end of the reset, so attached views refetch
    // everything once the rebuild is done.
    beginResetModel();
    m_detectedAdware = groups;
    m_adwareItems.clear();
    m_tableViewText.clear();
    m_threatFileCount = 0;
    m_listedFindings.clear();
    for (const AdwareDetectionGroupPtr &group : groups) {
        // A header row is added for every group, even one whose actions yield no findings.
        AdwareDetectionItemPtr header = AdwareDetectionItem::groupItem(group->adwareName());
        header->setAdwareGroup(group);
        m_adwareItems.append(header);
        // The text copy gives each family a line, then each kept finding on its own line after
        // three spaces: a family with two findings gives three lines.
        m_tableViewText += group->adwareName() + QLatin1Char('\n');
        for (int position = 0; position < group->adwareCount(); ++position) {
            const AdwareRemovalActionPtr item = group->adwareRemovalActionAtIndex(position);
            // Null actions are skipped. Each remaining action offers one row per finding text, and
            // index tells which text it is.
            if (!item)
                continue;
            const QStringList texts = item->findingTexts();
            for (int index = 0; index < texts.size(); ++index)
                addAdwareRemovalItem(item, group, group->adwareName(), texts[index], index);
        }
    }
    endResetModel();
    Q_EMIT selectionChanged();
}

void AdwareDetectionTableModel::addAdwareRemovalItem(const AdwareRemovalActionPtr &item,
                                                     const AdwareDetectionGroupPtr &group,
                                                     const QString &groupName,
                                                     const QString &adwareDescription, int index)
{
    auto row = std::make_shared<AdwareDetectionItem>(adwareDescription);
    row->setAdwareGroup(group);
    row->setGroupName(groupName);
    row->setAdwareRemovalAction(item);
    // For login items the row's user starts as the login item's user and is replaced by the user
    // at the same position as the text, when one exists. With three texts and two users, the third
    // row keeps the login item's user.
    if (item->archiveClassName() == AdwareLoginRemovalAction::staticClassName()) {
        const auto *login = static_cast<const AdwareLoginRemovalAction *>(item.get());
        row->setUser(login->loginItemUser());
        if (index < login->adwareUsers().size())
            row->setUser(login->adwareUsers().at(index));
    }
    // Optional findings start unticked; all others ticked.
    if (item->isOptional())
        row->setSelected(false);
    // A row of the same family and user that names the same finding is listed already.
    const qsizetype listed = m_listedFindings.size();
    // A duplicate insert leaves the set's size unchanged, which is how a repeat is detected. The
    // row is then dropped before it is listed, counted or written to the text.
    m_listedFindings.insert({row->user(), FindingIdentity(groupName, adwareDescription)});
    if (m_listedFindings.size() == listed)
        return;
    m_adwareItems.append(row);
    ++m_threatFileCount;
    m_tableViewText += QStringLiteral("   ") + adwareDescription + QLatin1Char('\n');
}

bool AdwareDetectionTableModel::anyItemsSelected() const
{
    for (const AdwareDetectionItemPtr &row : m_adwareItems) {
        if (!row->isGroupItem() && row->selected())
            return true;
    }
    return false;
}

void AdwareDetectionTableModel::selectAllItems(bool select)
{
    for (const AdwareDetectionItemPtr &row : m_adwareItems) {
        if (!row->isGroupItem())
            row->setSelected(select);
    }
    // One dataChanged over the whole table repaints every tick box. An empty table is skipped
    // because rowCount() - 1 would be -1.
    if (!m_adwareItems.isEmpty())
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
    Q_EMIT selectionChanged();
}

QImage AdwareDetectionTableModel::importantImage()
{
    // Draws a 16-pixel orange disc with a white exclamation mark on a transparent ground, built
    // fresh on each call.
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(226, 120, 20));
    painter.drawEllipse(QRectF(1, 1, 14, 14));
    painter.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(8, 4.5), QPointF(8, 9));
    painter.drawPoint(QPointF(8, 12));
    return image;
}

bool AdwareDetectionTableModel::isImportant(const AdwareDetectionItem &row) const
{
    // A header is important when its group has a compromise URL; a finding row is important when
    // its action is optional.
    if (row.isGroupItem())
        return row.adwareGroup() && !row.adwareGroup()->compromiseURL().isEmpty();
    return row.adwareRemovalAction() && row.adwareRemovalAction()->isOptional();
}

int AdwareDetectionTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_adwareItems.size());
}

int AdwareDetectionTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant AdwareDetectionTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_adwareItems.size())
        return {};
    const AdwareDetectionItem &row = *m_adwareItems[index.row()];
    // This role is answered for every column, before the column switch, so the delegate can ask on
    // any cell.
    if (role == IsGroupItemRole)
        return row.isGroupItem();
    switch (index.column()) {
    case CheckboxColumn:
        // A header row has no tick box to show.
        if (role == Qt::CheckStateRole && !row.isGroupItem())
            return row.selected() ? Qt::Checked : Qt::Unchecked;
        break;
    case NameColumn:
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return row.name();
        if (role == Qt::FontRole) {
            // The header and finding sizes stand to the system size as 14 and 12 to 13.
            QFont font = QApplication::font();
            // With a 10-point system font, a header gets about 10.8 points and a finding about
            // 9.2.
            font.setPointSizeF(font.pointSizeF() * (row.isGroupItem() ? 14.0 : 12.0) / 13.0);
            font.setBold(row.isGroupItem());
            return font;
        }
        if (role == Qt::ToolTipRole && !row.isGroupItem())
            return row.name();
        break;
    case ImportantColumn:
        if (role == Qt::DecorationRole && isImportant(row))
            return importantImage();
        if (role == Qt::ToolTipRole && isImportant(row))
            return Utility::localizedString(row.isGroupItem()
                                                ? QStringLiteral("ImportantAlertMalwareCompromise")
                                                : QStringLiteral("ImportantAlertMalwareOptional"));
        break;
    default:
        break;
    }
    return {};
}

bool AdwareDetectionTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.column() != CheckboxColumn || role != Qt::CheckStateRole)
        return false;
    const AdwareDetectionItemPtr &row = m_adwareItems[index.row()];
    if (row->isGroupItem())
        return false;
    // Only a full Qt::Checked value ticks the row; any other state, partial included, unticks it.
    row->setSelected(value.toInt() == Qt::Checked);
    Q_EMIT dataChanged(index, index);
    Q_EMIT selectionChanged();
    return true;
}

Qt::ItemFlags AdwareDetectionTableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    const bool header = m_adwareItems[index.row()]->isGroupItem();
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Only finding rows in the check column are user-checkable, matching data, which gives headers
    // no check state.
    if (index.column() == CheckboxColumn && !header)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}
