#include "engine/DetectedThreatsCoding.h"

#include "engine/DetectionClassSets.h"
#include "engine/KeyedCoder.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

#include <QLoggingCategory>
#include <QUrl>

#include <algorithm>

Q_LOGGING_CATEGORY(lcThreatsCoding, "tessaly.engine.threats")

namespace {
const KeyedClassSet plistClasses = {
    QStringLiteral("NSDictionary"), QStringLiteral("NSArray"), QStringLiteral("NSString"),
    QStringLiteral("NSNumber"),     QStringLiteral("NSData"),  QStringLiteral("NSDate"),
};

const QString urlMark = QStringLiteral("$url");

// The archive holds property-list values only: an address travels as a one-key map, and text
// lists come back as lists of texts, which codedValue turns back into what the coder reads.
QVariant plistValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QUrl:
        return QVariantMap {{urlMark, value.toUrl().toString(QUrl::FullyEncoded)}};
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
QVariant codedValue(const QVariant &value)
{
    if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        if (map.size() == 1 && map.contains(urlMark))
            return QUrl(map.value(urlMark).toString(), QUrl::StrictMode);
        QVariantMap converted;
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            converted.insert(it.key(), codedValue(it.value()));
        return converted;
    }
    if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList) {
        const QVariantList list = value.toList();
        const bool allText = !list.isEmpty()
            && std::all_of(list.cbegin(), list.cend(), [](const QVariant &element) {
                   return element.typeId() == QMetaType::QString;
               });
        if (allText)
            return value.toStringList();
        QVariantList converted;
        for (const QVariant &element : list)
            converted.append(codedValue(element));
        return converted;
    }
    return value;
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
            KeyedCoder::unarchive(codedValue(tree).toMap(), allowed));
        if (!group) {
            qCWarning(lcThreatsCoding) << "detected groups refused: not a detection group";
            return {};
        }
        groups.append(group);
    }
    return groups;
}
