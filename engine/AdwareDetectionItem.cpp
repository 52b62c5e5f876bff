/*
 * Builds, archives and compares detection-list rows. A finding row starts ticked with an empty
 * user, while groupItem makes an unticked header whose name and group name are both the family.
 * The coder functions write and read seven keys, decoding the nested group and removal action with
 * only each one's base class name allowed. The two duplicate tests scan a row list linearly and
 * differ in how strictly they match.
 */
#include "AdwareDetectionItem.h"

#include "base/FindingIdentity.h"
#include "engine/DetectionClassSets.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

AdwareDetectionItem::AdwareDetectionItem(const QString &name)
    : m_selected(true)
    , m_name(name)
    , m_user(QString(""))
{
}

AdwareDetectionItemPtr AdwareDetectionItem::groupItem(const QString &familyName)
{
    auto row = std::make_shared<AdwareDetectionItem>(familyName);
    row->m_groupItem = true;
    // Reset here because the constructor ticks every row, and a header must start unticked.
    row->m_selected = false;
    row->m_groupName = familyName;
    return row;
}

void AdwareDetectionItem::encodeWithCoder(KeyedArchiver &coder) const
{
    coder.encodeBool(QStringLiteral("groupItem"), m_groupItem);
    coder.encodeBool(QStringLiteral("selected"), m_selected);
    coder.encodeString(QStringLiteral("groupName"), m_groupName);
    coder.encodeString(QStringLiteral("name"), m_name);
    coder.encodeString(QStringLiteral("user"), m_user);
    coder.encodeObject(QStringLiteral("adwareGroup"), m_adwareGroup);
    coder.encodeObject(QStringLiteral("adwareRemovalAction"), m_adwareRemovalAction);
}

bool AdwareDetectionItem::initWithCoder(KeyedUnarchiver &coder)
{
    m_groupItem = coder.decodeBool(QStringLiteral("groupItem"));
    m_selected = coder.decodeBool(QStringLiteral("selected"));
    m_groupName = coder.decodeString(QStringLiteral("groupName"));
    m_name = coder.decodeString(QStringLiteral("name"));
    m_user = coder.decodeString(QStringLiteral("user"));
    m_adwareGroup = coder.decodeObjectOfClass<AdwareDetectionGroup>(
        QStringLiteral("adwareGroup"), {AdwareDetectionGroup::staticClassName()});
    m_adwareRemovalAction = coder.decodeObjectOfClass<AdwareRemovalAction>(
        QStringLiteral("adwareRemovalAction"), {AdwareRemovalAction::staticClassName()});
    // Every decode runs before this single check, so a failure leaves earlier fields set.
    return !coder.hasFailed();
}

bool AdwareDetectionItem::isDuplicate(const QList<AdwareDetectionItemPtr> &rows) const
{
    // Null rows and rows whose archive class name differs are skipped. The user must match
    // exactly, while group and name are compared through FindingIdentity.
    for (const AdwareDetectionItemPtr &row : rows) {
        // The same finding names the same file: a name in another case may be another file.
        if (row && row->archiveClassName() == staticClassName() && row->m_user == m_user
            && FindingIdentity(row->m_groupName, row->m_name)
                == FindingIdentity(m_groupName, m_name))
            return true;
    }
    return false;
}

bool AdwareDetectionItem::isDuplicateAdware(const QList<AdwareDetectionItemPtr> &rows) const
{
    // Exact string equality on name and group, ignoring the user: rows of two users with the same
    // finding match here but not in isDuplicate.
    for (const AdwareDetectionItemPtr &row : rows) {
        if (row && row->archiveClassName() == staticClassName() && row->m_name == m_name
            && row->m_groupName == m_groupName)
            return true;
    }
    return false;
}
