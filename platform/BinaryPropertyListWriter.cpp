#include "platform/BinaryPropertyListWriter.h"

#include "platform/Utf8Text.h"

#include <QHash>
#include <QtEndian>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace {
// Markers of the binary form's objects (high nibble) and its fixed values.
constexpr quint8 falseMarker = 0x08;
constexpr quint8 trueMarker = 0x09;
constexpr quint8 intMarker = 0x10;
constexpr quint8 realMarker = 0x23;
constexpr quint8 dateMarker = 0x33;
constexpr quint8 dataMarker = 0x40;
constexpr quint8 asciiMarker = 0x50;
constexpr quint8 utf16Marker = 0x60;
constexpr quint8 uidMarker = 0x80;
constexpr quint8 arrayMarker = 0xA0;
constexpr quint8 dictMarker = 0xD0;

// libplist reads identifiers of up to 32 bits only.
constexpr quint64 largestUid = 0xFFFFFFFFULL;

// One object of the output: a node written as it is, a string (a key or a string node's text:
// its UTF-8 bytes when ASCII, else its UTF-16 units), or a container with the numbers of its
// members (a dictionary's keys, then its values).
struct Object
{
    plist_t node = nullptr;
    QByteArray text;
    QString wideText;
    bool isString = false;
    std::vector<quint64> members;
    double dateSeconds = 0;
};

// Bytes needed for a number up to `largest`: 1, 2, 4 or 8.
int widthFor(quint64 largest)
{
    if (largest <= 0xFF)
        return 1;
    if (largest <= 0xFFFF)
        return 2;
    if (largest <= 0xFFFFFFFFULL)
        return 4;
    return 8;
}

void appendBigEndian(QByteArray &out, quint64 value, int width)
{
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
        out.append(char((value >> shift) & 0xFF));
}

// The power of two of a width: 1 -> 0, 2 -> 1, 4 -> 2, 8 -> 3.
quint8 widthPower(int width)
{
    return width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3;
}

void appendInteger(QByteArray &out, quint64 value)
{
    // Past 32 bits the value is written as 8 bytes, as signed numbers are.
    const int width = widthFor(value);
    out.append(char(intMarker | widthPower(width)));
    appendBigEndian(out, value, width);
}

// A marker with its count: in its low nibble when under 15, else after it as an integer.
void appendMarker(QByteArray &out, quint8 marker, quint64 count)
{
    if (count < 15) {
        out.append(char(marker | quint8(count)));
        return;
    }
    out.append(char(marker | 0x0F));
    appendInteger(out, count);
}

void appendDouble(QByteArray &out, quint8 marker, double value)
{
    quint64 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    out.append(char(marker));
    appendBigEndian(out, bits, 8);
}

bool isAscii(const QByteArray &text)
{
    for (const char c : text) {
        if (quint8(c) >= 0x80)
            return false;
    }
    return true;
}

// A date node's seconds exactly as libplist holds them. Its getter gives whole seconds and the
// fraction's magnitude, which loses the sign of dates within a second before the reference
// date and rounds fractions down; its own writer puts the held value as it is.
std::optional<double> dateSeconds(plist_t node)
{
    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &bytes, &length);
    std::optional<double> seconds;
    constexpr uint32_t objectStart = 8;
    if (bytes && length >= objectStart + 9 && quint8(bytes[objectStart]) == dateMarker) {
        const quint64 bits = qFromBigEndian<quint64>(bytes + objectStart + 1);
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        seconds = value;
    }
    std::free(bytes);
    return seconds;
}

class Writer
{
public:
    bool add(plist_t node, quint64 *number);
    QByteArray bytes() const;
    QString error() const { return m_error; }

private:
    bool addString(const QByteArray &text, quint64 *number);
    bool addScalar(plist_t node, plist_type type);
    bool addMembers(plist_t node, quint64 number);
    void appendObject(QByteArray &out, const Object &object, int refWidth) const;

    std::vector<Object> m_objects;
    QHash<QByteArray, quint64> m_strings;
    QString m_error;
};

bool Writer::addString(const QByteArray &text, quint64 *number)
{
    if (const auto found = m_strings.constFind(text); found != m_strings.constEnd()) {
        *number = *found;
        return true;
    }
    Object object {nullptr, text, {}, true, {}};
    if (!isAscii(text)) {
        std::optional<QString> wide = Utf8Text::strictDecode(text);
        if (!wide) {
            m_error = QStringLiteral("a text is not UTF-8");
            return false;
        }
        object.wideText = std::move(*wide);
    }
    *number = m_objects.size();
    m_objects.push_back(std::move(object));
    m_strings.insert(text, *number);
    return true;
}

// Values the format or libplist's reader cannot hold are refused here, before any byte is out.
bool Writer::addScalar(plist_t node, plist_type type)
{
    Object object {node, {}, {}, false, {}};
    if (type == PLIST_UID) {
        uint64_t value = 0;
        plist_get_uid_val(node, &value);
        if (value > largestUid) {
            m_error = QStringLiteral("identifier %1 is wider than 32 bits").arg(value);
            return false;
        }
    } else if (type == PLIST_DATE) {
        const std::optional<double> seconds = dateSeconds(node);
        if (!seconds) {
            m_error = QStringLiteral("a date cannot be read from its node");
            return false;
        }
        object.dateSeconds = *seconds;
    }
    m_objects.push_back(std::move(object));
    return true;
}

bool Writer::add(plist_t node, quint64 *number)
{
    const plist_type type = plist_get_node_type(node);
    if (type == PLIST_STRING) {
        uint64_t length = 0;
        const char *text = plist_get_string_ptr(node, &length);
        return addString(QByteArray(text ? text : "", qsizetype(length)), number);
    }
    if (type == PLIST_KEY) {
        char *key = nullptr;
        plist_get_key_val(node, &key);
        const bool added = addString(QByteArray(key ? key : ""), number);
        std::free(key);
        return added;
    }
    switch (type) {
    case PLIST_BOOLEAN:
    case PLIST_UINT:
    case PLIST_REAL:
    case PLIST_DATE:
    case PLIST_DATA:
    case PLIST_UID:
    case PLIST_ARRAY:
    case PLIST_DICT:
        break;
    default:
        m_error = QStringLiteral("a node of type %1 has no binary form").arg(int(type));
        return false;
    }
    *number = m_objects.size();
    if (type != PLIST_ARRAY && type != PLIST_DICT)
        return addScalar(node, type);
    m_objects.push_back({node, {}, {}, false, {}});
    return addMembers(node, *number);
}

bool Writer::addMembers(plist_t node, quint64 number)
{
    std::vector<quint64> members;
    if (plist_get_node_type(node) == PLIST_ARRAY) {
        const uint32_t size = plist_array_get_size(node);
        members.reserve(size);
        for (uint32_t i = 0; i < size; ++i) {
            quint64 member = 0;
            if (!add(plist_array_get_item(node, i), &member))
                return false;
            members.push_back(member);
        }
    } else if (plist_get_node_type(node) == PLIST_DICT) {
        std::vector<quint64> values;
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(node, &iterator);
        for (;;) {
            char *key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, iterator, &key, &value);
            if (!key)
                break;
            quint64 keyNumber = 0;
            const bool keyAdded = addString(QByteArray(key), &keyNumber);
            std::free(key);
            members.push_back(keyNumber);
            quint64 member = 0;
            if (!keyAdded || !add(value, &member)) {
                std::free(iterator);
                return false;
            }
            values.push_back(member);
        }
        std::free(iterator);
        members.insert(members.end(), values.cbegin(), values.cend());
    }
    m_objects[number].members = std::move(members);
    return true;
}

void Writer::appendObject(QByteArray &out, const Object &object, int refWidth) const
{
    if (object.isString) {
        if (isAscii(object.text)) {
            appendMarker(out, asciiMarker, quint64(object.text.size()));
            out.append(object.text);
            return;
        }
        appendMarker(out, utf16Marker, quint64(object.wideText.size()));
        for (const QChar unit : object.wideText)
            appendBigEndian(out, unit.unicode(), 2);
        return;
    }
    const plist_t node = object.node;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        out.append(char(value ? trueMarker : falseMarker));
        return;
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        appendInteger(out, value);
        return;
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        appendDouble(out, realMarker, value);
        return;
    }
    case PLIST_DATE:
        appendDouble(out, dateMarker, object.dateSeconds);
        return;
    case PLIST_DATA: {
        uint64_t length = 0;
        const char *data = plist_get_data_ptr(node, &length);
        appendMarker(out, dataMarker, length);
        out.append(data, qsizetype(length));
        return;
    }
    case PLIST_UID: {
        uint64_t value = 0;
        plist_get_uid_val(node, &value);
        const int width = widthFor(value);
        out.append(char(uidMarker | quint8(width - 1)));
        appendBigEndian(out, value, width);
        return;
    }
    case PLIST_ARRAY:
    case PLIST_DICT: {
        const bool isArray = plist_get_node_type(node) == PLIST_ARRAY;
        const quint64 count = isArray ? object.members.size() : object.members.size() / 2;
        appendMarker(out, isArray ? arrayMarker : dictMarker, count);
        for (const quint64 member : object.members)
            appendBigEndian(out, member, refWidth);
        return;
    }
    default:
        return;
    }
}

QByteArray Writer::bytes() const
{
    // Wide enough to number as many objects as there are, not just the last one's number, and
    // offsets wide enough to hold where their table starts: a strict reader asks both.
    const int refWidth = widthFor(m_objects.size());
    QByteArray out("bplist00");
    std::vector<quint64> offsets;
    offsets.reserve(m_objects.size());
    for (const Object &object : m_objects) {
        offsets.push_back(quint64(out.size()));
        appendObject(out, object, refWidth);
    }
    const quint64 tableOffset = quint64(out.size());
    const int offsetWidth = widthFor(tableOffset);
    for (const quint64 offset : offsets)
        appendBigEndian(out, offset, offsetWidth);
    // The trailer, 32 bytes: 5 unused, the sort version, both widths, the object count, the top
    // object (the first) and where the offset table starts.
    out.append(QByteArray(5, '\0'));
    out.append(char(0));
    out.append(char(offsetWidth));
    out.append(char(refWidth));
    appendBigEndian(out, m_objects.size(), 8);
    appendBigEndian(out, 0, 8);
    appendBigEndian(out, tableOffset, 8);
    return out;
}
} // namespace

QByteArray BinaryPropertyListWriter::write(plist_t root, QString *error)
{
    Writer writer;
    quint64 top = 0;
    if (!root || !writer.add(root, &top)) {
        if (error)
            *error = root ? writer.error() : QStringLiteral("no property list");
        return {};
    }
    if (error)
        error->clear();
    return writer.bytes();
}
