/*
 * Holds one detected family's rule items and moves them through the keyed archive. encodeWithCoder
 * writes the Firefox flag, three strings and the removal list under fixed keys, and initWithCoder
 * reads the same keys back, accepting removal items only of the classes DetectionClassSets allows.
 * isDuplicate compares a candidate with each held item, first as a login item and then by its
 * finding texts, so a new item can be checked against those already held.
 */
#include "AdwareDetectionGroup.h"

#include "engine/AdwareLoginRemovalAction.h"
#include "engine/DetectionClassSets.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

// The compromise URL starts as an empty, non-null string; the Firefox flag and adware type keep
// their member defaults.
AdwareDetectionGroup::AdwareDetectionGroup(const QString &familyName, const QString &threatType)
    : m_threatType(threatType)
    , m_adwareName(familyName)
    , m_compromiseURL(QString(""))
{
}

void AdwareDetectionGroup::encodeWithCoder(KeyedArchiver &coder) const
{
    coder.encodeBool(QStringLiteral("damagesFirefox"), m_damagesFirefox);
    coder.encodeString(QStringLiteral("threatType"), m_threatType);
    coder.encodeString(QStringLiteral("adwareName"), m_adwareName);
    coder.encodeString(QStringLiteral("compromiseURL"), m_compromiseURL);
    coder.encodeObjects(QStringLiteral("adwareRemovals"), m_adwareRemovals);
}

bool AdwareDetectionGroup::initWithCoder(KeyedUnarchiver &coder)
{
    // Every decode runs even after an earlier one failed, and only the final hasFailed check
    // decides the result, so a false return can leave some fields already overwritten.
    m_damagesFirefox = coder.decodeBool(QStringLiteral("damagesFirefox"));
    m_threatType = coder.decodeString(QStringLiteral("threatType"));
    m_adwareName = coder.decodeString(QStringLiteral("adwareName"));
    m_compromiseURL = coder.decodeString(QStringLiteral("compromiseURL"));
    m_adwareRemovals = coder.decodeArrayOfObjects<AdwareRemovalAction>(
        QStringLiteral("adwareRemovals"),
        DetectionClassSets::removalClasses() << QStringLiteral("NSMutableArray"));
    return !coder.hasFailed();
}

AdwareRemovalActionPtr AdwareDetectionGroup::adwareRemovalActionAtIndex(int index) const
{
    // For a group of 3 items, index 3 or -1 returns null rather than reaching at() out of range.
    if (index < 0 || index >= adwareCount())
        return nullptr;
    return m_adwareRemovals.at(index);
}

namespace {
// Login items of one family are the same finding when name and user agree, whatever they print.
bool sameLoginItem(const AdwareRemovalAction &candidate, const AdwareRemovalAction &existing)
{
    // dynamic_cast gives null for anything that is not a login item, so both must be login items;
    // the class-name checks also reject subclasses that report another archive name.
    const auto *first = dynamic_cast<const AdwareLoginRemovalAction *>(&candidate);
    const auto *second = dynamic_cast<const AdwareLoginRemovalAction *>(&existing);
    return first && second
        && first->archiveClassName() == AdwareLoginRemovalAction::staticClassName()
        && second->archiveClassName() == AdwareLoginRemovalAction::staticClassName()
        && first->adwareName() == second->adwareName()
        && first->loginItemName() == second->loginItemName()
        && first->loginItemUser() == second->loginItemUser();
}

bool sameDescription(const AdwareRemovalAction &candidate, const AdwareRemovalAction &existing)
{
    if (candidate.adwareName() != existing.adwareName())
        return false;
    // The item's own paths, never its joined description split again: a name may hold a comma.
    const QStringList parts = existing.findingTexts();
    // With fewer than two finding texts, the whole descriptions are compared. Otherwise the
    // candidate matches any single text: an item holding paths /a and /b catches a candidate whose
    // description is /b.
    if (parts.size() < 2)
        return candidate.description() == existing.description();
    return parts.contains(candidate.description());
}
} // namespace

bool AdwareDetectionGroup::isDuplicate(const AdwareRemovalActionPtr &candidate) const
{
    // A null candidate is never a duplicate, and null held entries are skipped.
    if (!candidate)
        return false;
    for (const AdwareRemovalActionPtr &existing : m_adwareRemovals) {
        if (!existing)
            continue;
        // The first match ends the search; both tests also require the adware name to agree.
        if (sameLoginItem(*candidate, *existing) || sameDescription(*candidate, *existing))
            return true;
    }
    return false;
}
