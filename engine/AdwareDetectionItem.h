#pragma once

#include "engine/AdwareDetectionGroup.h"
#include "engine/AdwareRemovalAction.h"

#include <QList>
#include <QString>

#include <memory>

class AdwareDetectionItem;
using AdwareDetectionItemPtr = std::shared_ptr<AdwareDetectionItem>;

// One row of the detection list: a family header or one finding of that family.
class AdwareDetectionItem : public ArchivedObject
{
public:
    AdwareDetectionItem() = default;
    // A finding row, ticked.
    explicit AdwareDetectionItem(const QString &name);
    // A header row for a family, unticked.
    static AdwareDetectionItemPtr groupItem(const QString &familyName);

    static QString staticClassName() { return QStringLiteral("AdwareDetectionItem"); }
    QString archiveClassName() const override { return staticClassName(); }
    void encodeWithCoder(KeyedArchiver &coder) const override;
    bool initWithCoder(KeyedUnarchiver &coder);

    // A row of the same family and user that names the same finding (FindingIdentity) is in the
    // list.
    bool isDuplicate(const QList<AdwareDetectionItemPtr> &rows) const;
    // The narrower test: equal name and family, exactly.
    bool isDuplicateAdware(const QList<AdwareDetectionItemPtr> &rows) const;

    bool isGroupItem() const { return m_groupItem; }
    void setGroupItem(bool value) { m_groupItem = value; }
    bool selected() const { return m_selected; }
    void setSelected(bool value) { m_selected = value; }
    QString groupName() const { return m_groupName; }
    void setGroupName(const QString &value) { m_groupName = value; }
    QString name() const { return m_name; }
    void setName(const QString &value) { m_name = value; }
    QString user() const { return m_user; }
    void setUser(const QString &value) { m_user = value; }
    AdwareDetectionGroupPtr adwareGroup() const { return m_adwareGroup; }
    void setAdwareGroup(const AdwareDetectionGroupPtr &value) { m_adwareGroup = value; }
    AdwareRemovalActionPtr adwareRemovalAction() const { return m_adwareRemovalAction; }
    void setAdwareRemovalAction(const AdwareRemovalActionPtr &value)
    {
        m_adwareRemovalAction = value;
    }

private:
    bool m_groupItem = false;
    bool m_selected = false;
    QString m_groupName;
    QString m_name;
    QString m_user;
    AdwareDetectionGroupPtr m_adwareGroup;
    AdwareRemovalActionPtr m_adwareRemovalAction;
};
