/*
 * Declares the archivable record of one detected family: its name, threat type, compromise URL,
 * Firefox flag and the removal actions that found something, shared through
 * AdwareDetectionGroupPtr. The archive work and the duplicate test live in the .cpp; the accessors
 * copy values in and out.
 */
#pragma once

#include "engine/AdwareRemovalAction.h"

#include <QList>
#include <QString>

#include <memory>

// One detected family with the rule items of it that found something.
class AdwareDetectionGroup : public ArchivedObject
{
public:
    AdwareDetectionGroup() = default;
    AdwareDetectionGroup(const QString &familyName, const QString &threatType);

    static QString staticClassName() { return QStringLiteral("AdwareDetectionGroup"); }
    QString archiveClassName() const override { return staticClassName(); }
    void encodeWithCoder(KeyedArchiver &coder) const override;
    // Not an override, unlike encodeWithCoder; it returns false once the coder has recorded a
    // failure.
    bool initWithCoder(KeyedUnarchiver &coder);

    // Appends without any check, so null entries and duplicates go in as given; isDuplicate is a
    // separate call.
    void appendAdware(const AdwareRemovalActionPtr &item) { m_adwareRemovals.append(item); }
    int adwareCount() const { return int(m_adwareRemovals.size()); }
    // Null for an index outside 0..adwareCount()-1.
    AdwareRemovalActionPtr adwareRemovalActionAtIndex(int index) const;
    bool isDuplicate(const AdwareRemovalActionPtr &candidate) const;
    // Applies exactly the isDuplicate test and has no exclusion rule of its own.
    bool isFileExcluded(const AdwareRemovalActionPtr &candidate) const
    {
        return isDuplicate(candidate);
    }

    bool damagesFirefox() const { return m_damagesFirefox; }
    void setDamagesFirefox(bool value) { m_damagesFirefox = value; }
    QString adwareType() const { return m_adwareType; }
    void setAdwareType(const QString &value) { m_adwareType = value; }
    QString threatType() const { return m_threatType; }
    void setThreatType(const QString &value) { m_threatType = value; }
    QString adwareName() const { return m_adwareName; }
    void setAdwareName(const QString &value) { m_adwareName = value; }
    QString compromiseURL() const { return m_compromiseURL; }
    void setCompromiseURL(const QString &value) { m_compromiseURL = value; }
    // Returns a copy of the list, so appending to the result leaves the group unchanged, while the
    // items themselves are shared.
    QList<AdwareRemovalActionPtr> adwareRemovals() const { return m_adwareRemovals; }
    void setAdwareRemovals(const QList<AdwareRemovalActionPtr> &value) { m_adwareRemovals = value; }

private:
    bool m_damagesFirefox = false;
    QString m_adwareType; // never coded
    QString m_threatType;
    QString m_adwareName;
    QString m_compromiseURL;
    // Items are shared pointers, so a change to an item shows through every holder of it.
    QList<AdwareRemovalActionPtr> m_adwareRemovals;
};

using AdwareDetectionGroupPtr = std::shared_ptr<AdwareDetectionGroup>;
