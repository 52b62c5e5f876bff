/*
 * Provides helpers over QVariantList that keep texts and numbers apart. QVariant's own comparison
 * treats "1" as equal to 1, so whether each value is a text is compared first. isJsonRepresentable
 * walks lists and maps recursively and accepts only the listed scalar types and finite floats.
 * jsonString uses it to return an empty text instead of converting an array that JSON cannot hold.
 */
#include "base/ArrayExtensions.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace {
bool isText(const QVariant &value)
{
    return value.typeId() == QMetaType::QString;
}
// QVariant converts between texts and numbers when comparing ("1" == 1); object equality never
// does.
bool isEqualObject(const QVariant &first, const QVariant &second)
{
    return isText(first) == isText(second) && first == second;
}
} // namespace

bool ArrayExtensions::isJsonRepresentable(const QVariant &value)
{
    switch (value.typeId()) {
    // An invalid QVariant is accepted and stands for JSON null.
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    case QMetaType::Double:
    case QMetaType::Float:
        // NaN and infinities have no JSON form, so one value such as 1.0/0.0 anywhere in the array
        // makes jsonString return "".
        return std::isfinite(value.toDouble());
    case QMetaType::QVariantList:
        return std::all_of(value.toList().cbegin(), value.toList().cend(), isJsonRepresentable);
    case QMetaType::QStringList:
        return true;
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        return std::all_of(map.cbegin(), map.cend(), isJsonRepresentable);
    }
    default:
        return false;
    }
}

QString ArrayExtensions::jsonString(const QVariantList &array)
{
    if (!isJsonRepresentable(array))
        return QStringLiteral("");
    return QString::fromUtf8(
        QJsonDocument(QJsonArray::fromVariantList(array)).toJson(QJsonDocument::Indented));
}

QVariantList ArrayExtensions::uniqueItems(const QVariantList &array)
{
    QVariantList unique;
    for (const QVariant &item : array) {
        // Each item is compared with every kept one, so the cost is quadratic. For example, [1,
        // "1", 1] keeps 1 and "1".
        const auto equal = [&](const QVariant &kept) { return isEqualObject(kept, item); };
        if (std::none_of(unique.cbegin(), unique.cend(), equal))
            unique.append(item);
    }
    return unique;
}

void ArrayExtensions::addUniqueObject(QVariantList &array, const QVariant &object)
{
    // Only texts are checked for duplicates: adding 2 to [2] gives [2, 2], while adding "a" to
    // ["a"] leaves the array as it is.
    if (isText(object) && containsString(array, object.toString()))
        return;
    array.append(object);
}

bool ArrayExtensions::containsString(const QVariantList &array, const QString &text)
{
    return std::any_of(array.cbegin(), array.cend(), [&](const QVariant &item) {
        return isText(item) && item.toString() == text;
    });
}
