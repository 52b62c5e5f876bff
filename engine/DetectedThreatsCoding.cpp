#include "engine/DetectedThreatsCoding.h"

#include "engine/DetectionClassSets.h"
#include "engine/KeyedCoder.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

#include <QLoggingCategory>
#include <QUrl>

Q_LOGGING_CATEGORY(lcThreatsCoding, "tessaly.engine.threats")

namespace {
const KeyedClassSet plistClasses = {
    QStringLiteral("NSDictionary"), QStringLiteral("NSArray"), QStringLiteral("NSString"),
    QStringLiteral("NSNumber"),     QStringLiteral("NSData"),  QStringLiteral("NSDate"),
};

// The archive holds property-list values only; addresses travel as their text, which the
// coder reads back as an address.
QVariant plistValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QUrl:
        return value.toUrl().toString(QUrl::FullyEncoded);
    case QMetaType::QVariantMap: {
        QVariantMap converted;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            converted.insert(it.key(), plistValue(it.value()));
        return converted;
    }
    case QMetaType::QVariantList: {
        QVariantList converted;
        for (const QVariant &element : value.toList())
            converted.append(plistValue(element));
        return converted;
    }
    default:
        return value;
    }
}
} // namespace

QByteArray DetectedThreatsCoding::encode(const QList<AdwareDetectionGroupPtr> &groups)
{
    QVariantList trees;
    for (const AdwareDetectionGroupPtr &group : groups) {
        if (group)
            trees.append(plistValue(KeyedCoder::archive(*group)));
    }
    QString error;
    const QByteArray bytes = KeyedArchiver::archivedData(QVariant(trees), &error);
    if (bytes.isEmpty())
        qCWarning(lcThreatsCoding) << "cannot archive the detected groups:" << error;
    return bytes;
}

QList<AdwareDetectionGroupPtr> DetectedThreatsCoding::decode(const QByteArray &bytes)
{
    QString error;
    const QVariant trees = KeyedUnarchiver::unarchivedObject(bytes, plistClasses, &error);
    if (!error.isEmpty() || trees.typeId() != QMetaType::QVariantList) {
        qCWarning(lcThreatsCoding) << "detected groups refused:" << error;
        return {};
    }
    QList<AdwareDetectionGroupPtr> groups;
    const QSet<QString> allowed = DetectionClassSets::groupClasses();
    for (const QVariant &tree : trees.toList()) {
        auto group = std::dynamic_pointer_cast<AdwareDetectionGroup>(
            KeyedCoder::unarchive(tree.toMap(), allowed));
        if (!group) {
            qCWarning(lcThreatsCoding) << "detected groups refused: not a detection group";
            return {};
        }
        groups.append(group);
    }
    return groups;
}
