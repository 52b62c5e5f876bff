/*
 * Turns a rule document into a SignatureData, either from XML through libxml2 or from JSON through
 * Qt. On the XML path, initWithXMLFile reads the bytes and initWithXMLData parses them with
 * recovery. initWithXMLDocument then checks the root and converts it with NodeConverter into
 * SignatureNode trees that no longer point into the parser. It keeps the root's children as the
 * family nodes. The JSON path keeps the version, the modified date and the families list instead.
 * integerValue and versionNumber turn a version text into the stored rule number.
 */
#include "engine/SignatureData.h"

#include "base/XMLDocumentExtensions.h"
#include "platform/RegularFile.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QVarLengthArray>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <limits>

Q_LOGGING_CATEGORY(lcSignatures, "tessaly.engine.signatures")

namespace {
const QString rootElementName = QStringLiteral("zelkmsigs");

// A null pointer also gives the empty, non-null text, which is what an attribute with no value
// nodes receives.
QString fromXml(const xmlChar *text)
{
    QString value = QString::fromUtf8(reinterpret_cast<const char *>(text));
    // A present but empty value stays distinguishable from an absent one.
    if (value.isNull())
        value = QLatin1String("");
    return value;
}

QString stringValueOf(xmlNode *node)
{
    xmlChar *content = xmlNodeGetContent(node);
    const QString text = fromXml(content);
    xmlFree(content);
    return text;
}

bool isBlankText(const xmlNode *node)
{
    return (node->type == XML_TEXT_NODE) && xmlIsBlankNode(const_cast<xmlNode *>(node));
}

SignatureNode::Kind kindOf(xmlElementType type)
{
    switch (type) {
    case XML_ELEMENT_NODE:
        return SignatureNode::Kind::Element;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
        // CDATA is reported as text, so callers cannot tell the two apart; processing instructions
        // fall to Other.
        return SignatureNode::Kind::Text;
    case XML_COMMENT_NODE:
        return SignatureNode::Kind::Comment;
    default:
        return SignatureNode::Kind::Other;
    }
}

// Builds the scanner's nodes in one walk of the document. A node's string value is what
// xmlNodeGetContent gives; an element's is joined from its children's, so that the text is
// not gathered again at every level above it.
class NodeConverter
{
public:
    explicit NodeConverter(const xmlDoc *document)
        : m_document(document)
    {
    }

    SignatureNode convert(xmlNode *node)
    {
        SignatureNode converted;
        converted.kind = kindOf(node->type);
        if (node->name)
            converted.name = name(node->name);
        switch (node->type) {
        case XML_ELEMENT_NODE:
            convertElement(node, converted);
            break;
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
            converted.stringValue = fromXml(node->content);
            break;
        default:
            converted.stringValue = stringValueOf(node);
        }
        return converted;
    }

    // The root's own text is the whole document, which no one reads: it is not joined.
    SignatureNode convertRoot(xmlNode *root)
    {
        SignatureNode converted;
        converted.kind = SignatureNode::Kind::Element;
        converted.name = name(root->name);
        convertAttributes(root, converted);
        for (xmlNode *child = root->children; child; child = child->next) {
            if (!isBlankText(child))
                converted.children.append(convert(child));
        }
        return converted;
    }

private:
    void convertAttributes(xmlNode *node, SignatureNode &converted)
    {
        // Counted first so the list grows once; a repeated name then replaces the earlier value
        // through SignatureNode::setAttribute.
        qsizetype count = 0;
        for (xmlAttr *attribute = node->properties; attribute; attribute = attribute->next)
            ++count;
        converted.reserveAttributes(count);
        for (xmlAttr *attribute = node->properties; attribute; attribute = attribute->next)
            converted.setAttribute(name(attribute->name), attributeValue(attribute));
    }

    void convertElement(xmlNode *node, SignatureNode &converted)
    {
        convertAttributes(node, converted);
        qsizetype count = 0;
        for (xmlNode *child = node->children; child; child = child->next)
            count += isBlankText(child) ? 0 : 1;
        converted.children.reserve(count);
        QVarLengthArray<QString, 4> parts;
        bool joined = true;
        for (xmlNode *child = node->children; child; child = child->next) {
            // Blank text is not kept as a child but still joins the element's text, so the result
            // equals what xmlNodeGetContent gives, whitespace included.
            if (isBlankText(child)) {
                parts.append(fromXml(child->content));
                continue;
            }
            converted.children.append(convert(child));
            switch (child->type) {
            case XML_ELEMENT_NODE:
            case XML_TEXT_NODE:
            case XML_CDATA_SECTION_NODE:
                // For <a> x<b>y</b><!--c--></a> the parts are " x" and "y", so the text of a is "
                // xy"; the comment adds nothing.
                parts.append(converted.children.last().stringValue);
                break;
            case XML_COMMENT_NODE:
            case XML_PI_NODE:
                break;
            default:
                // Entity references and the like: libxml2 itself gathers the text.
                joined = false;
            }
        }
        // A single child of another kind makes libxml2 gather the whole element's text once,
        // rather than mixing the two ways.
        converted.stringValue = joined ? joinedText(parts) : stringValueOf(node);
    }

    static QString joinedText(const QVarLengthArray<QString, 4> &parts)
    {
        if (parts.size() == 1)
            return parts.first();
        qsizetype size = 0;
        for (const QString &part : parts)
            size += part.size();
        QString text = QLatin1String("");
        text.reserve(size);
        for (const QString &part : parts)
            text += part;
        return text;
    }

    QString attributeValue(xmlAttr *attribute) const
    {
        const xmlNode *children = attribute->children;
        // Fast path: no value nodes gives the empty text, and a single text node is read directly.
        // Anything else, such as entity references, is joined by xmlNodeListGetString, whose
        // buffer is freed after the copy.
        if (!children || (children->type == XML_TEXT_NODE && !children->next))
            return fromXml(children ? children->content : nullptr);
        xmlChar *value = xmlNodeListGetString(const_cast<xmlDoc *>(m_document), children, 1);
        const QString text = fromXml(value);
        xmlFree(value);
        return text;
    }

    // Names come from the parser's dictionary (or are libxml2's own constants): one text each.
    QString name(const xmlChar *text)
    {
        // Keyed by pointer, so each dictionary name becomes a QString once per document; the same
        // text at two addresses simply gets two entries.
        auto found = m_names.constFind(text);
        if (found == m_names.constEnd())
            found = m_names.insert(text, fromXml(text));
        return *found;
    }

    const xmlDoc *m_document;
    QHash<const xmlChar *, QString> m_names;
};

} // namespace

qint64 SignatureData::integerValue(const QString &text)
{
    qsizetype position = 0;
    // Blanks are whatever QChar::isSpace accepts, then one optional sign, then digits up to the
    // first other character: "  -42abc" gives -42, and "+" alone gives 0.
    while (position < text.size() && text.at(position).isSpace())
        ++position;
    bool negative = false;
    if (position < text.size() && (text.at(position) == u'-' || text.at(position) == u'+'))
        negative = text.at(position++) == u'-';
    qint64 value = 0;
    for (; position < text.size() && text.at(position) >= u'0' && text.at(position) <= u'9';
         ++position) {
        const int digit = text.at(position).unicode() - u'0';
        // Stops before value * 10 + digit could pass the qint64 maximum and saturates instead.
        // With 922337203685477580 already read, a digit 7 still fits, but 8 returns the maximum,
        // or the minimum when the sign is negative.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return negative ? std::numeric_limits<qint64>::min()
                            : std::numeric_limits<qint64>::max();
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

qint64 SignatureData::versionNumber(const QString &version)
{
    const QStringList parts = version.split(QLatin1Char('.'));
    return integerValue(parts.size() == 3 ? parts.last() : version);
}

std::shared_ptr<SignatureData> SignatureData::initWithXMLData(const QByteArray &data)
{
    // Empty bytes give an object with every value unset and no warning; initWithXMLFile also
    // passes empty bytes when the read fails.
    if (data.isEmpty())
        return std::make_shared<SignatureData>();
    // Recover like a tidying parser; never the network, never entity expansion.
    const XmlDocumentPtr document = XMLDocumentExtensions::readMemory(
        data, XML_PARSE_RECOVER, XMLDocumentExtensions::CdataSections::Separate);
    return initWithXMLDocument(document.get());
}

std::shared_ptr<SignatureData> SignatureData::initWithXMLDocument(const xmlDoc *document)
{
    auto signatureData = std::make_shared<SignatureData>();
    xmlNode *root = document ? xmlDocGetRootElement(document) : nullptr;
    // A null document, a document with no root element, and a different root name all give the
    // unset object with the warning.
    if (!root || fromXml(root->name) != rootElementName) {
        qCWarning(lcSignatures) << "the rule document does not parse or has no rule root";
        return signatureData;
    }
    const SignatureNode rootNode = NodeConverter(document).convertRoot(root);
    signatureData->m_signatureVersion = rootNode.attribute(u"version");
    signatureData->m_loadedSigVersion = versionNumber(signatureData->m_signatureVersion);
    signatureData->m_loadedSigModifiedDate = rootNode.attribute(u"modified");
    signatureData->m_signatureNodes = rootNode.children;
    return signatureData;
}

std::shared_ptr<SignatureData> SignatureData::initWithXMLFile(const QString &path)
{
    const RegularFile::Contents contents = RegularFile::read(path);
    return initWithXMLData(contents.ok() ? contents.data : QByteArray());
}

std::shared_ptr<SignatureData> SignatureData::initWithJSONData(const QByteArray &data)
{
    auto signatureData = std::make_shared<SignatureData>();
    const QJsonDocument document = QJsonDocument::fromJson(data);
    if (!document.isObject())
        return signatureData;
    const QJsonObject object = document.object();
    const QJsonValue version = object.value(QStringLiteral("version"));
    // A string version is read with integerValue, not versionNumber, so "1.2.3" gives 1. A number
    // is truncated toward zero, and an absent or other value gives 0. On this path the version
    // text and the nodes stay empty.
    signatureData->m_loadedSigVersion
        = version.isString() ? integerValue(version.toString()) : qint64(version.toDouble());
    signatureData->m_loadedSigModifiedDate = object.value(QStringLiteral("modified")).toString();
    signatureData->m_signatures
        = object.value(QStringLiteral("families")).toArray().toVariantList();
    return signatureData;
}
