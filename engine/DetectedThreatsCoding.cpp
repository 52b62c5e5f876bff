/*
 * Converts detected groups to and from keyed-archive bytes. Encoding wraps each non-null group as
 * an archived object in one list; decoding lets the unarchiver build only the group class set,
 * then requires every element to be a detection group, returning all of them or none.
 */
#include "engine/DetectedThreatsCoding.h"

#include "engine/DetectionClassSets.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcThreatsCoding, "tessaly.engine.threats")

QByteArray DetectedThreatsCoding::encode(const QList<AdwareDetectionGroupPtr> &groups)
{
    // Null groups are skipped, so the decoded list can be shorter than the one given.
    QVariantList objects;
    for (const AdwareDetectionGroupPtr &group : groups) {
        if (group)
            objects.append(QVariant::fromValue(ArchivedObjectPtr(group)));
    }
    QString error;
    const QByteArray bytes = KeyedArchiver::archivedData(QVariant(objects), &error);
    // Empty bytes mean archiving failed; they are returned as they are.
    if (bytes.isEmpty())
        qCWarning(lcThreatsCoding) << "cannot archive the detected groups:" << error;
    return bytes;
}

QList<AdwareDetectionGroupPtr> DetectedThreatsCoding::decode(const QByteArray &bytes,
                                                             const KeyedArchiveLimits &limits)
{
    QString error;
    const QVariant objects = KeyedUnarchiver::unarchivedObject(
        bytes, DetectionClassSets::groupClasses(), &error, limits);
    if (!error.isEmpty() || objects.typeId() != QMetaType::QVariantList) {
        qCWarning(lcThreatsCoding) << "detected groups refused:" << error;
        return {};
    }
    QList<AdwareDetectionGroupPtr> groups;
    for (const QVariant &object : objects.toList()) {
        auto group
            = std::dynamic_pointer_cast<AdwareDetectionGroup>(object.value<ArchivedObjectPtr>());
        // One element of another class refuses the whole list rather than keeping the groups
        // around it.
        if (!group) {
            qCWarning(lcThreatsCoding) << "detected groups refused: not a detection group";
            return {};
        }
        groups.append(group);
    }
    return groups;
}
