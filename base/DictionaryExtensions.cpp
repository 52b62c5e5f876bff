/*
 * Reads and writes QVariantMap values the way property lists treat mixed types. Text values go
 * through their own parsing to bool and int, and numbers are truncated and clamped to 32 bits. A
 * map can also be exported as indented JSON or as a libxml2 element with one text child per entry.
 */
#include "base/DictionaryExtensions.h"

#include "base/ArrayExtensions.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace {
bool isText(const QVariant &value)
{
    // Only QString counts as text; byte arrays and other types go to QVariant's own conversions.
    return value.typeId() == QMetaType::QString;
}

// Texts read as property-list texts do: leading blanks, a sign and zeros skipped, then a leading
// Y, T or non-zero digit means true; the integer is the leading digits ("42px" -> 42).
bool textBoolValue(const QString &text)
{
    const QString trimmed = text.trimmed();
    qsizetype i = 0;
    // "  -007" skips the sign and the zeros and stops at 7, so it is true. "000" runs out and is
    // false.
    if (i < trimmed.size() && (trimmed.at(i) == u'+' || trimmed.at(i) == u'-'))
        ++i;
    while (i < trimmed.size() && trimmed.at(i) == u'0')
        ++i;
    if (i >= trimmed.size())
        return false;
    const QChar first = trimmed.at(i).toUpper();
    return first == u'Y' || first == u'T' || (first >= u'1' && first <= u'9');
}

qint32 textIntValue(const QString &text)
{
    const QByteArray latin = text.trimmed().toLatin1();
    // strtoll stops at the first non-digit ("px" gives 0); overflowing text saturates and is then
    // clamped to INT32_MIN..INT32_MAX.
    const long long value = std::strtoll(latin.constData(), nullptr, 10);
    return qint32(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

// A number's integer value drops the fraction (3.7 -> 3, -2.5 -> -2), as a C conversion does.
qint32 truncatedInt(double value)
{
    if (std::isnan(value))
        return 0;
    // Infinities clamp to the 32-bit limits; NaN was mapped to 0 above because it has no order to
    // clamp by.
    return qint32(std::clamp(std::trunc(value), double(INT32_MIN), double(INT32_MAX)));
}
} // namespace

QString DictionaryExtensions::jsonString(const QVariantMap &dictionary)
{
    // A map JSON cannot hold gives an empty string instead of a partial document.
    if (!ArrayExtensions::isJsonRepresentable(dictionary))
        return QStringLiteral("");
    return QString::fromUtf8(
        QJsonDocument(QJsonObject::fromVariantMap(dictionary)).toJson(QJsonDocument::Indented));
}

XmlNodePtr DictionaryExtensions::xmlElementWithName(const QVariantMap &dictionary,
                                                    const QString &name)
{
    const auto xmlText = [](const QString &text) { return text.toUtf8(); };
    XmlNodePtr element(xmlNewNode(nullptr, BAD_CAST xmlText(name).constData()));
    if (!element)
        return nullptr;
    // QVariantMap is key-ordered, so the children appear sorted by key, with each value written as
    // its toString text.
    for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
        // xmlNewTextChild escapes the content.
        xmlNewTextChild(element.get(), nullptr, BAD_CAST xmlText(it.key()).constData(),
                        BAD_CAST xmlText(it.value().toString()).constData());
    }
    return element;
}

bool DictionaryExtensions::boolForKey(const QVariantMap &dictionary, const QString &key)
{
    const QVariant value = dictionary.value(key);
    // A missing key is an invalid QVariant, whose toBool is false.
    return isText(value) ? textBoolValue(value.toString()) : value.toBool();
}

void DictionaryExtensions::setBool(QVariantMap &dictionary, bool value, const QString &key)
{
    dictionary.insert(key, value);
}

qint32 DictionaryExtensions::intForKey(const QVariantMap &dictionary, const QString &key)
{
    const QVariant value = dictionary.value(key);
    if (isText(value))
        return textIntValue(value.toString());
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float)
        return truncatedInt(value.toDouble());
    // A missing key or an unconvertible value yields 0.
    return value.toInt();
}

void DictionaryExtensions::setInt(QVariantMap &dictionary, qint32 value, const QString &key)
{
    dictionary.insert(key, value);
}

bool DictionaryExtensions::containsKey(const QVariantMap &dictionary, const QString &key)
{
    return dictionary.contains(key);
}
