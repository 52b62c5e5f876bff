/*
 * Turns XML property list bytes into QVariants. read parses the bytes with libxml2 and finds the
 * top value, either inside <plist> or as the root itself. Reader::value then walks the tree
 * recursively, mapping dict to QVariantMap, array to QVariantList and each scalar element to its
 * QVariant. Reader keeps only the first error. isElement can record an error without stopping the
 * walk, so finish drops any value once an error exists, and reports a generic message when no
 * specific one was set.
 */
#include "platform/XmlPropertyListReader.h"

#include "platform/Utf8Text.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>
#include <QVariantList>
#include <QVariantMap>

#include <cmath>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <limits>
#include <memory>

namespace {
struct DocumentDeleter
{
    void operator()(xmlDoc *document) const { xmlFreeDoc(document); }
};

QString nameOf(const xmlNode *node)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(node->name));
}

class Reader
{
public:
    // depth is 0 at the top value and is checked before the element's name. With MaxDepth N, an
    // element at depth N+1 fails whatever it is.
    std::optional<QVariant> value(const xmlNode *node, int depth)
    {
        if (depth > XmlPropertyListReader::MaxDepth)
            return fail(QStringLiteral("the property list nests deeper than %1 levels")
                            .arg(XmlPropertyListReader::MaxDepth));
        const QString name = nameOf(node);
        if (name == QLatin1String("dict"))
            return dictionary(node, depth);
        if (name == QLatin1String("array"))
            return array(node, depth);
        if (name == QLatin1String("true") || name == QLatin1String("false")) {
            // true and false may be empty. Any children they have must be text, and that text is
            // ignored: "<true>x</true>" reads as true.
            if (node->children && !text(node))
                return std::nullopt;
            return QVariant(name == QLatin1String("true"));
        }
        const std::optional<QString> content = text(node);
        if (!content)
            return std::nullopt;
        if (name == QLatin1String("string"))
            return QVariant(*content);
        if (name == QLatin1String("integer"))
            return integer(content->trimmed());
        if (name == QLatin1String("real"))
            return real(content->trimmed());
        if (name == QLatin1String("date")) {
            // Only ISO dates are read, and a date given with an offset comes out in UTC.
            const QDateTime date = QDateTime::fromString(content->trimmed(), Qt::ISODate);
            if (!date.isValid())
                return fail(QStringLiteral("a date is malformed"));
            return QVariant(date.toTimeZone(QTimeZone::utc()));
        }
        if (name == QLatin1String("data")) {
            // All whitespace, line breaks included, is removed before decoding. toLatin1 turns a
            // non-Latin-1 character into '?', which the aborting decoder then refuses.
            const auto decoded = QByteArray::fromBase64Encoding(
                content->simplified().remove(QLatin1Char(' ')).toLatin1(),
                QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded)
                return fail(QStringLiteral("a data element is not Base64"));
            return QVariant(*decoded);
        }
        return fail(QStringLiteral("unknown element <%1>").arg(name));
    }

    QString error() const { return m_error; }

    // Returns nullopt so that callers can write return fail(...). Only the first message is kept,
    // for example an entity found by isElement ahead of a later malformed integer.
    std::nullopt_t fail(const QString &why)
    {
        if (m_error.isEmpty())
            m_error = why;
        return std::nullopt;
    }

private:
    // Text and CDATA only: an element or an entity inside a value makes the list invalid.
    std::optional<QString> text(const xmlNode *node)
    {
        QByteArray bytes;
        // Comments and processing instructions are skipped, so "<string>a<!--x-->b</string>" reads
        // "ab".
        for (const xmlNode *child = node->children; child; child = child->next) {
            switch (child->type) {
            case XML_TEXT_NODE:
            case XML_CDATA_SECTION_NODE:
                if (child->content)
                    bytes += reinterpret_cast<const char *>(child->content);
                break;
            case XML_COMMENT_NODE:
            case XML_PI_NODE:
                break;
            default:
                return fail(QStringLiteral("<%1> holds more than text").arg(nameOf(node)));
            }
        }
        // Bytes that are not UTF-8 become U+FFFD rather than failing, and a leading U+FEFF is
        // kept.
        return Utf8Text::decode(bytes);
    }

    // Signed decimal is tried first. A larger value, in decimal or 0x hex, comes back as quint64.
    // "0xFF" gives qint64 255, while "-0x1" or a value past 64 bits is malformed.
    std::optional<QVariant> integer(const QString &text)
    {
        bool ok = false;
        const qint64 value = text.toLongLong(&ok, 10);
        if (ok)
            return QVariant(value);
        const quint64 unsignedValue = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
            ? text.mid(2).toULongLong(&ok, 16)
            : text.toULongLong(&ok, 10);
        if (!ok)
            return fail(QStringLiteral("an integer is malformed"));
        if (unsignedValue > quint64(std::numeric_limits<qint64>::max()))
            return QVariant(unsignedValue);
        return QVariant(qint64(unsignedValue));
    }

    // The spelled-out special values match in any case. Everything else goes through the C locale,
    // so the decimal point is '.' whatever the user's locale.
    std::optional<QVariant> real(const QString &text)
    {
        const QString lower = text.toLower();
        if (lower == QLatin1String("nan"))
            return QVariant(std::nan(""));
        if (lower == QLatin1String("inf") || lower == QLatin1String("+inf")
            || lower == QLatin1String("infinity") || lower == QLatin1String("+infinity"))
            return QVariant(std::numeric_limits<double>::infinity());
        if (lower == QLatin1String("-inf") || lower == QLatin1String("-infinity"))
            return QVariant(-std::numeric_limits<double>::infinity());
        bool ok = false;
        const double value = QLocale::c().toDouble(text, &ok);
        if (!ok)
            return fail(QStringLiteral("a real number is malformed"));
        return QVariant(value);
    }

    // Children that are not elements, such as whitespace and comments, are skipped. An entity
    // among them records an error in isElement, but the loop goes on and finish drops the result.
    std::optional<QVariant> array(const xmlNode *node, int depth)
    {
        QVariantList list;
        for (const xmlNode *child = node->children; child; child = child->next) {
            if (!isElement(child))
                continue;
            std::optional<QVariant> item = value(child, depth + 1);
            if (!item)
                return std::nullopt;
            list.append(std::move(*item));
        }
        return QVariant(list);
    }

    // Elements must come as key and value pairs. After a key, child is moved to its value, and the
    // for's step then moves past that value. A repeated key keeps the last value, because insert
    // replaces the earlier one.
    std::optional<QVariant> dictionary(const xmlNode *node, int depth)
    {
        QVariantMap map;
        for (const xmlNode *child = node->children; child; child = child->next) {
            if (!isElement(child))
                continue;
            if (nameOf(child) != QLatin1String("key"))
                return fail(QStringLiteral("a dictionary value has no key"));
            const std::optional<QString> key = text(child);
            if (!key)
                return std::nullopt;
            child = child->next;
            while (child && !isElement(child))
                child = child->next;
            if (!child)
                return fail(QStringLiteral("the key %1 has no value").arg(*key));
            std::optional<QVariant> item = value(child, depth + 1);
            if (!item)
                return std::nullopt;
            map.insert(*key, std::move(*item));
        }
        return QVariant(map);
    }

    // An entity reference is reported as an error but still gives false, so the caller skips it
    // and the error surfaces through finish.
    bool isElement(const xmlNode *node)
    {
        if (node->type == XML_ELEMENT_NODE)
            return true;
        if (node->type == XML_ENTITY_REF_NODE)
            fail(QStringLiteral("entities are not expanded"));
        return false;
    }

    QString m_error;
};
} // namespace

std::optional<QVariant> XmlPropertyListReader::read(const QByteArray &bytes, QString *error)
{
    Reader reader;
    auto finish = [&](std::optional<QVariant> value) {
        if (!reader.error().isEmpty())
            value.reset();
        if (!value && error)
            *error
                = reader.error().isEmpty() ? QStringLiteral("not a property list") : reader.error();
        return value;
    };
    // xmlReadMemory takes an int length, so a larger buffer is refused before its size could be
    // cut.
    if (bytes.size() > std::numeric_limits<int>::max())
        return finish(reader.fail(QStringLiteral("the property list is too large")));
    // No XML_PARSE_NOENT, DTDLOAD or HUGE: entities stay unexpanded, no outside DTD is read and
    // libxml2 refuses deep nesting itself.
    constexpr int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    const std::unique_ptr<xmlDoc, DocumentDeleter> document(
        xmlReadMemory(bytes.constData(), int(bytes.size()), nullptr, nullptr, options));
    // A parse failure and a document without a root both end here.
    const xmlNode *root = document ? xmlDocGetRootElement(document.get()) : nullptr;
    if (!root)
        return finish(reader.fail(QStringLiteral("not well-formed XML")));
    const xmlNode *top = root;
    // Without a <plist> wrapper the root itself is the value, so a bare <dict> document reads as
    // well. Only the first element inside <plist> is read, and any later ones are ignored.
    if (nameOf(root) == QLatin1String("plist")) {
        top = root->children;
        while (top && top->type != XML_ELEMENT_NODE)
            top = top->next;
        if (!top)
            return finish(reader.fail(QStringLiteral("the property list is empty")));
    }
    return finish(reader.value(top, 0));
}
