/*
 * Converts property lists, binary or XML, to and from QVariant trees, and reads and writes them as
 * files. Reading bounds the size, then sends bytes starting "bplist" through
 * BinaryPropertyListCheck before toVariant walks libplist's nodes; all other bytes go to
 * XmlPropertyListReader. Writing refuses any text holding U+0000, builds a libplist tree with
 * fromVariant and serializes it, and SafeFileWrite replaces the file. Unsigned integers of 2^63
 * and above, dates counted from the property-list epoch and CF$UID maps are carried across in both
 * directions.
 */
#include "PropertyList.h"

#include "platform/BinaryPropertyListCheck.h"
#include "platform/RegularFile.h"
#include "platform/SafeFileWrite.h"
#include "platform/Utf8Text.h"
#include "platform/XmlPropertyListReader.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Property-list dates count seconds from 2001-01-01 UTC.
const qint64 referenceEpoch = 978307200;

// Declared ahead because dictionaryToVariant and toVariant call each other.
QVariant toVariant(plist_t node, int depth);

// libplist keeps one 64-bit value per integer and a size that tells a signed one (8 bytes) from
// an unsigned one of 2^63 and above (16 bytes), and shows that size only in the text it writes.
bool writtenAsNegative(plist_t node)
{
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(node, &xml, &length);
    // A node holding the bits of 2^64-1 is written "<integer>-1" when signed, and as
    // 18446744073709551615 when unsigned, so the minus sign tells them apart.
    const bool negative = xml && QByteArray(xml, qsizetype(length)).contains("<integer>-");
    free(xml);
    return negative;
}

// Only a node read as unsigned is written as unsigned, so one is read from a one-value list.
plist_t newInteger(const QVariant &value)
{
    // A negative Int or LongLong wraps here to the same 64 bits (-1 becomes 2^64-1), which a node
    // made by plist_new_uint writes back as signed.
    const quint64 number = value.toULongLong();
    // Only a ULongLong above 2^63-1 takes the XML route: 2^63 is parsed from
    // "<integer>9223372036854775808</integer>" to get a node of the unsigned size.
    if (value.typeId() != QMetaType::ULongLong
        || number <= quint64(std::numeric_limits<qint64>::max()))
        return plist_new_uint(number);
    const QByteArray xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><integer>"
        + QByteArray::number(number) + "</integer></plist>";
    plist_t node = nullptr;
    plist_from_xml(xml.constData(), uint32_t(xml.size()), &node);
    // When the parse gives no integer node, plist_new_uint still keeps the 64 bits, though not the
    // unsigned size.
    return node && plist_get_node_type(node) == PLIST_UINT ? node : plist_new_uint(number);
}

QVariantMap dictionaryToVariant(plist_t node, int depth)
{
    QVariantMap map;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(node, &iter);
    for (;;) {
        char *key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, iter, &key, &value);
        // A null value ends the walk; a key handed back with it is still freed.
        if (!value) {
            free(key);
            break;
        }
        // Keys are decoded like strings; QMap::insert replaces, so of two keys that decode alike
        // the later one's value stays.
        map.insert(Utf8Text::decode(key), toVariant(value, depth + 1));
        free(key);
    }
    free(iter);
    return map;
}

QVariant toVariant(plist_t node, int depth)
{
    // Past 512 levels of nesting the result is an invalid QVariant instead of deeper recursion,
    // which bounds stack use on deeply nested input.
    if (!node || depth > 512)
        return {};
    switch (plist_get_node_type(node)) {
    case PLIST_DICT:
        return dictionaryToVariant(node, depth);
    case PLIST_ARRAY: {
        // By iterator: libplist finds a parsed array's n-th item by walking the list.
        QVariantList list;
        plist_array_iter iter = nullptr;
        plist_array_new_iter(node, &iter);
        for (;;) {
            plist_t item = nullptr;
            plist_array_next_item(node, iter, &item);
            if (!item)
                break;
            list.append(toVariant(item, depth + 1));
        }
        free(iter);
        return list;
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        uint64_t length = 0;
        // The length is used, not a terminating NUL, so every byte reaches Utf8Text::decode.
        const char *text = plist_get_string_ptr(node, &length);
        return Utf8Text::decode(QByteArrayView(text, qsizetype(length)));
    }
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return bool(value);
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        // Above 2^63-1 writtenAsNegative decides: bits of 2^64-1 read from "-1" return qint64 -1,
        // and read from 18446744073709551615 they return quint64.
        if (value > uint64_t(std::numeric_limits<qint64>::max()) && !writtenAsNegative(node))
            return quint64(value);
        return qint64(value);
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return value;
    }
    case PLIST_DATE: {
        int32_t seconds = 0, micro = 0;
        plist_get_date_val(node, &seconds, &micro);
        // seconds 0 and micro 500000 give 978307200500 ms since the Unix epoch; any remainder
        // below a millisecond is dropped.
        return QDateTime::fromMSecsSinceEpoch((referenceEpoch + seconds) * 1000 + micro / 1000,
                                              QTimeZone::utc());
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char *data = plist_get_data_ptr(node, &length);
        return QByteArray(data, qsizetype(length));
    }
    case PLIST_UID: {
        uint64_t value = 0;
        plist_get_uid_val(node, &value);
        // A UID becomes a one-entry "CF$UID" map, the shape fromVariant turns back into a UID.
        return QVariantMap {{QStringLiteral("CF$UID"), quint64(value)}};
    }
    default:
        // Any other node type becomes an invalid QVariant.
        return {};
    }
}

// libplist takes texts as C strings: one holding U+0000 could only be written shortened.
bool writableWhole(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            if (it.key().contains(QChar(0)) || !writableWhole(it.value()))
                return false;
        }
        return true;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        const QVariantList list = value.toList();
        // QStringList converts to a list of strings, and each item is checked in turn.
        return std::all_of(list.cbegin(), list.cend(), writableWhole);
    }
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::QDateTime:
    case QMetaType::QByteArray:
        return true;
    case QMetaType::QUrl:
        return !value.toUrl().toString().contains(QChar(0));
    default:
        // Any other type is written through toString, so it is checked in that form.
        return !value.toString().contains(QChar(0));
    }
}

plist_t fromVariant(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        // A map whose only key is "CF$UID" becomes a UID node, the counterpart of toVariant, so it
        // reads back as the same map.
        if (map.size() == 1 && map.contains(QStringLiteral("CF$UID")))
            return plist_new_uid(map.first().toULongLong());
        plist_t dict = plist_new_dict();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            plist_dict_set_item(dict, it.key().toUtf8().constData(), fromVariant(it.value()));
        return dict;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        plist_t array = plist_new_array();
        for (const QVariant &item : value.toList())
            plist_array_append_item(array, fromVariant(item));
        return array;
    }
    case QMetaType::Bool:
        return plist_new_bool(value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return newInteger(value);
    case QMetaType::Double:
    case QMetaType::Float:
        return plist_new_real(value.toDouble());
    case QMetaType::QDateTime: {
        // Milliseconds from the property-list epoch: 1500 ms splits into 1 second and 500000
        // microseconds.
        const qint64 ms = value.toDateTime().toMSecsSinceEpoch() - referenceEpoch * 1000;
        return plist_new_date(int32_t(ms / 1000), int32_t((ms % 1000) * 1000));
    }
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return plist_new_data(bytes.constData(), uint64_t(bytes.size()));
    }
    case QMetaType::QUrl:
        // A URL is written as its text, and it reads back as a QString.
        return plist_new_string(value.toUrl().toString().toUtf8().constData());
    default:
        // Other types go through toString; one that cannot convert is written as an empty string.
        return plist_new_string(value.toString().toUtf8().constData());
    }
}

bool fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return false;
}

QString unreadableReason(RegularFile::Status status)
{
    switch (status) {
    case RegularFile::Status::Missing:
        return QStringLiteral("no such file");
    case RegularFile::Status::NotRegular:
        return QStringLiteral("not a regular file");
    case RegularFile::Status::TooLarge:
        return QStringLiteral("larger than %1 bytes").arg(PropertyList::maxFileSize);
    default:
        return QStringLiteral("cannot be read");
    }
}
} // namespace

std::optional<QVariant> PropertyList::fromBytes(const QByteArray &bytes, Format *format,
                                                QString *error)
{
    // Empty input gets the same message as oversized input.
    if (bytes.isEmpty() || bytes.size() > maxFileSize) {
        fail(error, QStringLiteral("empty or larger than %1 bytes").arg(maxFileSize));
        return std::nullopt;
    }
    // Anything without the binary signature goes to the XML reader, which gives its own reason
    // when it fails.
    const bool binary = bytes.startsWith("bplist");
    std::optional<QVariant> value;
    if (binary) {
        // Checked first: libplist itself trusts the bytes.
        const std::unique_ptr<void, decltype(&plist_free)> root(
            BinaryPropertyListCheck::parse(bytes, error), &plist_free);
        if (root)
            value = toVariant(root.get(), 0);
    } else {
        value = XmlPropertyListReader::read(bytes, error);
    }
    // format is set only on success, so a failed read leaves the caller's value untouched.
    if (value && format)
        *format = binary ? Format::Binary : Format::Xml;
    return value;
}

QByteArray PropertyList::toBytes(const QVariant &value, Format format, QString *error)
{
    // Checked before any node exists, so a refused value allocates nothing in libplist.
    if (!writableWhole(value)) {
        fail(error, QStringLiteral("a text holds U+0000, which a property list cannot keep"));
        return {};
    }
    plist_t root = fromVariant(value);
    char *data = nullptr;
    uint32_t length = 0;
    QByteArray bytes;
    if (format == Format::Binary) {
        plist_to_bin(root, &data, &length);
        // The bytes are copied out before libplist's buffer is freed.
        bytes = QByteArray(data, qsizetype(length));
        plist_to_bin_free(data);
    } else {
        plist_to_xml(root, &data, &length);
        bytes = QByteArray(data, qsizetype(length));
        plist_to_xml_free(data);
    }
    // Freeing the root frees the whole tree fromVariant built.
    plist_free(root);
    return bytes;
}

std::optional<QVariant> PropertyList::read(const QString &path, Format *format, QString *error)
{
    const RegularFile::Contents contents = RegularFile::read(path, maxFileSize);
    if (!contents.ok()) {
        // The file's status picks the reason: missing, not regular, too large, or unreadable.
        fail(error, unreadableReason(contents.status));
        return std::nullopt;
    }
    QString why;
    std::optional<QVariant> value = fromBytes(contents.data, format, &why);
    if (!value)
        fail(error, QStringLiteral("not a property list: ") + why);
    return value;
}

std::optional<QVariantMap> PropertyList::readDictionary(const QString &path, Format *format)
{
    const std::optional<QVariant> value = read(path, format);
    // A list whose root is not a dictionary, such as an array, counts as absent, and the reason is
    // dropped.
    if (!value || value->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return value->toMap();
}

bool PropertyList::write(const QString &path, const QVariant &value, Format format, QString *error)
{
    QString why;
    const QByteArray bytes = toBytes(value, format, &why);
    // An empty result means failure; when toBytes gave no reason, the text is "nothing to write".
    if (bytes.isEmpty())
        return fail(error, why.isEmpty() ? QStringLiteral("nothing to write") : why);
    return SafeFileWrite::replaceContents(path, bytes, error);
}
