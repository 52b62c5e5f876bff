/*
 * Checks a binary property list's bytes before libplist reads them, so that a list which is
 * malformed, or which would expand into too large a tree, is refused. Walker first reads the
 * trailer. It then walks the object graph depth first from the root, caching each object's Cost by
 * index. An object referred to from many places is checked once but counted at every place, since
 * the library copies it into each. An object met again while it is still being walked is a loop,
 * and each failure keeps its first reason.
 */
#include "platform/BinaryPropertyListCheck.h"

#include <QHash>

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>

namespace {
constexpr qsizetype HeaderSize = 8;
constexpr qsizetype TrailerSize = 32;

// Both helpers clamp at the largest quint64 instead of wrapping, so a huge sum or product still
// exceeds every limit it is compared with.
quint64 saturatingAdd(quint64 a, quint64 b)
{
    return a > std::numeric_limits<quint64>::max() - b ? std::numeric_limits<quint64>::max()
                                                       : a + b;
}

quint64 saturatingMultiply(quint64 a, quint64 b)
{
    if (a != 0 && b > std::numeric_limits<quint64>::max() / a)
        return std::numeric_limits<quint64>::max();
    return a * b;
}

class Walker
{
public:
    Walker(const QByteArray &bytes, const BinaryPropertyListCheck::Limits &limits)
        : m_data(reinterpret_cast<const unsigned char *>(bytes.constData()))
        , m_size(quint64(bytes.size()))
        , m_limits(limits)
    {
    }

    bool run(QString *error)
    {
        if (!readTrailer())
            return report(error);
        // The node bound is applied only after the walk, once m_references counts the references
        // of every container reached.
        const std::optional<Cost> cost = visit(m_root, 0);
        if (!cost)
            return report(error);
        if (cost->nodes > nodeLimit()) {
            m_error = QStringLiteral("the property list expands to more than %1 nodes")
                          .arg(nodeLimit());
            return report(error);
        }
        if (cost->work > m_limits.maxWork) {
            m_error = QStringLiteral("the property list takes too much work to read");
            return report(error);
        }
        return true;
    }

private:
    // What libplist makes of an object: its nodes, and the sum of their depths below it.
    struct Cost
    {
        // A lone object is one node with no depth below it. Example: an array of two texts costs 3
        // nodes and work 2, each child adding its own work plus its nodes, which sit one level
        // deeper.
        quint64 nodes = 1;
        quint64 work = 0;
    };
    enum class State { InProgress, Done };
    struct Entry
    {
        State state = State::InProgress;
        Cost cost;
    };

    bool report(QString *error) const
    {
        if (error)
            *error = m_error;
        return false;
    }

    std::nullopt_t fail(const QString &why)
    {
        // The first reason stays, so a later call leaves m_error as it is.
        if (m_error.isEmpty())
            m_error = why;
        return std::nullopt;
    }

    bool failed(const QString &why)
    {
        fail(why);
        return false;
    }

    // Reads width bytes big-endian; callers check beforehand that they lie inside the buffer.
    // Example: width 2 over 0x01 0x2C gives 300.
    quint64 readUnsigned(quint64 offset, unsigned width) const
    {
        quint64 value = 0;
        for (unsigned i = 0; i < width; ++i)
            value = (value << 8) | m_data[offset + i];
        return value;
    }

    quint64 nodeLimit() const
    {
        // Example: with maxNodes 1000 and 600 references counted, the bound is 2400; a list with
        // few references keeps maxNodes.
        return std::max(m_limits.maxNodes, saturatingMultiply(m_references, 4));
    }

    bool readTrailer()
    {
        if (m_size < quint64(HeaderSize + TrailerSize)
            || std::string_view(reinterpret_cast<const char *>(m_data), 8) != "bplist00") {
            fail(QStringLiteral("not a binary property list"));
            return false;
        }
        // The trailer's last 32 bytes hold, at 6 and 7, the widths of an offset and of a
        // reference, then three 8-byte numbers: the object count, the root's index and where the
        // offset table begins.
        const quint64 trailer = m_size - TrailerSize;
        m_offsetSize = m_data[trailer + 6];
        m_refSize = m_data[trailer + 7];
        m_objectCount = readUnsigned(trailer + 8, 8);
        m_root = readUnsigned(trailer + 16, 8);
        m_offsetTable = readUnsigned(trailer + 24, 8);
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8) {
            fail(QStringLiteral("the property list's trailer is malformed"));
            return false;
        }
        // The table must lie between the header and the trailer and hold an entry for every
        // object; checking m_offsetTable against trailer first keeps the subtraction from
        // wrapping. Example: offsets 2 bytes wide, table at 100, trailer at 110: at most 5
        // objects.
        if (m_objectCount == 0 || m_root >= m_objectCount || m_offsetTable < quint64(HeaderSize)
            || m_offsetTable > trailer
            || m_objectCount > (trailer - m_offsetTable) / m_offsetSize) {
            fail(QStringLiteral("the property list's offset table is malformed"));
            return false;
        }
        return true;
    }

    // The object's start, checked to lie in the object area.
    std::optional<quint64> objectOffset(quint64 index)
    {
        const quint64 offset = readUnsigned(m_offsetTable + index * m_offsetSize, m_offsetSize);
        // The object area runs from the end of the header to the offset table's start, so no
        // accepted object starts inside the table or the trailer.
        if (offset < quint64(HeaderSize) || offset >= m_offsetTable)
            return fail(QStringLiteral("object %1 lies outside the property list").arg(index));
        return offset;
    }

    // Bytes from offset to the end of the object area.
    quint64 room(quint64 offset) const { return m_offsetTable - offset; }

    // The element count of a marker with 0xF in its low nibble follows as an integer object.
    std::optional<quint64> readCount(quint64 *offset, unsigned nibble)
    {
        // Example: low nibble 0xF, next byte 0x11, then 0x01 0x2C: an integer of 2 bytes, count
        // 300, and the offset moves 3 bytes past the marker.
        if (nibble != 0xF)
            return quint64(nibble);
        if (room(*offset) < 1)
            return fail(QStringLiteral("an object's length is cut off"));
        const unsigned marker = m_data[*offset];
        const unsigned width = 1u << (marker & 0x0F);
        if ((marker & 0xF0) != 0x10 || width > 8 || room(*offset + 1) < width)
            return fail(QStringLiteral("an object's length is malformed"));
        const quint64 count = readUnsigned(*offset + 1, width);
        *offset += 1 + width;
        return count;
    }

    std::optional<quint64> reference(quint64 offset)
    {
        // Only the index range is checked here; the object's offset is checked when it is read.
        const quint64 index = readUnsigned(offset, m_refSize);
        if (index >= m_objectCount)
            return fail(QStringLiteral("a reference points outside the property list"));
        return index;
    }

    // A dictionary key: a text of one byte or two-byte units, without U+0000.
    bool checkKey(quint64 index)
    {
        // Keys are checked but never visited: they are not cached, depth-checked or counted here;
        // the caller adds one node and one unit of work for each.
        const std::optional<quint64> start = objectOffset(index);
        if (!start)
            return false;
        quint64 offset = *start + 1;
        const unsigned marker = m_data[*start];
        const unsigned type = marker >> 4;
        if (type != 0x5 && type != 0x6) {
            fail(QStringLiteral("a dictionary key is not a text"));
            return false;
        }
        const std::optional<quint64> count = readCount(&offset, marker & 0x0F);
        if (!count)
            return false;
        const unsigned unit = type == 0x5 ? 1 : 2;
        // Dividing the room by the unit instead of multiplying the count keeps a huge count from
        // overflowing.
        if (*count > room(offset) / unit) {
            fail(QStringLiteral("a dictionary key is cut off"));
            return false;
        }
        if (holdsNul(offset, *count, unit)) {
            fail(QStringLiteral("a dictionary key holds U+0000"));
            return false;
        }
        return true;
    }

    // The library ends a text at U+0000, so such a text could only be read shortened.
    bool holdsNul(quint64 offset, quint64 count, unsigned unit) const
    {
        for (quint64 i = 0; i < count; ++i) {
            const quint64 at = offset + i * unit;
            // A two-byte unit counts as U+0000 only when both its bytes are zero.
            if (m_data[at] == 0 && (unit == 1 || m_data[at + 1] == 0))
                return true;
        }
        return false;
    }

    std::optional<Cost> visit(quint64 index, int depth)
    {
        // The root is at depth 0, so maxDepth levels below it are allowed.
        if (depth > m_limits.maxDepth)
            return fail(QStringLiteral("the property list nests deeper than %1 levels")
                            .arg(m_limits.maxDepth));
        const auto known = m_entries.constFind(index);
        if (known != m_entries.constEnd()) {
            if (known->state == State::InProgress)
                return fail(QStringLiteral("the property list refers back to itself"));
            return known->cost;
        }
        // Marked InProgress before its children are walked, so a reference back to any object on
        // the current path fails as a loop; a failed object stays InProgress, but the failure ends
        // the whole walk.
        m_entries.insert(index, Entry());
        const std::optional<Cost> cost = visitUncached(index, depth);
        if (!cost)
            return std::nullopt;
        m_entries[index] = Entry {State::Done, *cost};
        return cost;
    }

    // Everything but containers: checks that the object's bytes are there.
    bool checkScalar(quint64 offset, unsigned type, unsigned nibble)
    {
        quint64 length = 0;
        switch (type) {
        case 0x0:
            if (nibble != 0x8 && nibble != 0x9)
                return failed(QStringLiteral("an object has an unknown type"));
            return true;
        case 0x1: // integers of 1, 2, 4, 8 or 16 bytes
            if (nibble > 4)
                return failed(QStringLiteral("an integer is too wide"));
            length = 1u << nibble;
            break;
        case 0x2: // reals of 4 or 8 bytes
            if (nibble != 2 && nibble != 3)
                return failed(QStringLiteral("a real number is malformed"));
            length = 1u << nibble;
            break;
        case 0x3:
            if (nibble != 3)
                return failed(QStringLiteral("a date is malformed"));
            length = 8;
            break;
        case 0x8: // identifiers of 1, 2, 4 or 8 bytes
            // A nibble of n means n + 1 bytes, so only nibbles 0, 1, 3 and 7 pass.
            length = nibble + 1;
            if (length != 1 && length != 2 && length != 4 && length != 8)
                return failed(QStringLiteral("an identifier is malformed"));
            break;
        case 0x4:
        case 0x5:
        case 0x6: {
            const std::optional<quint64> count = readCount(&offset, nibble);
            if (!count)
                return false;
            // Guards count * 2 against wrapping before the length in bytes is taken.
            if (type == 0x6 && *count > std::numeric_limits<quint64>::max() / 2)
                return failed(QStringLiteral("a text is cut off"));
            length = type == 0x6 ? *count * 2 : *count;
            break;
        }
        default:
            return failed(QStringLiteral("an object has an unknown type"));
        }
        if (length > room(offset))
            return failed(QStringLiteral("an object is cut off"));
        // length / (type - 0x4) turns the byte length back into a unit count: 1-byte units for
        // 0x5, 2-byte units for 0x6.
        if ((type == 0x5 || type == 0x6) && holdsNul(offset, length / (type - 0x4), type - 0x4))
            return failed(QStringLiteral("a text holds U+0000"));
        return true;
    }

    std::optional<Cost> visitUncached(quint64 index, int depth)
    {
        const std::optional<quint64> start = objectOffset(index);
        if (!start)
            return std::nullopt;
        const unsigned marker = m_data[*start];
        const unsigned type = marker >> 4;
        const unsigned nibble = marker & 0x0F;
        quint64 offset = *start + 1;
        // Only 0xA and 0xD hold references; every other type is a leaf of one node.
        if (type != 0xA && type != 0xD) {
            if (!checkScalar(offset, type, nibble))
                return std::nullopt;
            return Cost();
        }
        const std::optional<quint64> count = readCount(&offset, nibble);
        if (!count)
            return std::nullopt;
        const bool isDictionary = type == 0xD;
        const quint64 slots = isDictionary ? 2 : 1;
        // Bounding the count by the room for its references also keeps count * slots and count *
        // m_refSize from overflowing. Example: 1-byte references and 10 bytes left allow at most 5
        // dictionary pairs.
        if (*count > room(offset) / m_refSize / slots)
            return fail(QStringLiteral("a collection is cut off"));
        m_references = saturatingAdd(m_references, *count * slots);
        Cost cost;
        // A dictionary stores all its key references first, then all its value references in the
        // same order.
        const quint64 valuesAt = offset + (isDictionary ? *count * m_refSize : 0);
        for (quint64 i = 0; i < *count; ++i) {
            if (isDictionary) {
                const std::optional<quint64> key = reference(offset + i * m_refSize);
                if (!key || !checkKey(*key))
                    return std::nullopt;
                cost.nodes = saturatingAdd(cost.nodes, 1);
                cost.work = saturatingAdd(cost.work, 1);
            }
            const std::optional<quint64> value = reference(valuesAt + i * m_refSize);
            if (!value)
                return std::nullopt;
            const std::optional<Cost> child = visit(*value, depth + 1);
            if (!child)
                return std::nullopt;
            cost.nodes = saturatingAdd(cost.nodes, child->nodes);
            // A child's nodes each sit one level deeper here, so the work grows by the child's
            // work plus its node count. Example: a shared child of 3 nodes and work 2, referred to
            // twice, adds 6 nodes and work 10.
            cost.work = saturatingAdd(cost.work, saturatingAdd(child->work, child->nodes));
            // Stop early, against the most any list of this size may be allowed.
            if (cost.nodes > std::max(m_limits.maxNodes, saturatingMultiply(m_size, 4))
                || cost.work > m_limits.maxWork)
                return fail(QStringLiteral("the property list expands beyond its bounds"));
        }
        return cost;
    }

    const unsigned char *m_data;
    quint64 m_size;
    BinaryPropertyListCheck::Limits m_limits;
    unsigned m_offsetSize = 0;
    unsigned m_refSize = 0;
    quint64 m_objectCount = 0;
    quint64 m_root = 0;
    quint64 m_offsetTable = 0;
    quint64 m_references = 0;
    QHash<quint64, Entry> m_entries;
    QString m_error;
};
} // namespace

bool BinaryPropertyListCheck::check(const QByteArray &bytes, QString *error, const Limits &limits)
{
    return Walker(bytes, limits).run(error);
}

plist_t BinaryPropertyListCheck::parse(const QByteArray &bytes, QString *error,
                                       const Limits &limits)
{
    // plist_from_bin takes a 32-bit length, so a larger buffer is refused before it could be cut
    // short.
    if (bytes.size() > qsizetype(std::numeric_limits<uint32_t>::max())) {
        if (error)
            *error = QStringLiteral("the property list is too large");
        return nullptr;
    }
    if (!check(bytes, error, limits))
        return nullptr;
    plist_t root = nullptr;
    // libplist leaves root null when it cannot read the bytes; a returned tree is the caller's.
    plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &root);
    if (!root && error)
        *error = QStringLiteral("the property list cannot be read");
    return root;
}
