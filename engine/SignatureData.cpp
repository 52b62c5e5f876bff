#include "engine/SignatureData.h"

#include "base/XMLDocumentExtensions.h"
#include "platform/RegularFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <limits>

Q_LOGGING_CATEGORY(lcSignatures, "tessaly.engine.signatures")

namespace {
const QString rootElementName = QStringLiteral("zelkmsigs");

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

SignatureNode convert(xmlNode *node)
{
    SignatureNode converted;
    switch (node->type) {
    case XML_ELEMENT_NODE:
        converted.kind = SignatureNode::Kind::Element;
        break;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
        converted.kind = SignatureNode::Kind::Text;
        break;
    case XML_COMMENT_NODE:
        converted.kind = SignatureNode::Kind::Comment;
        break;
    default:
        converted.kind = SignatureNode::Kind::Other;
    }
    if (node->name)
        converted.name = fromXml(node->name);
    converted.stringValue = stringValueOf(node);
    if (node->type != XML_ELEMENT_NODE)
        return converted;
    for (xmlAttr *attribute = node->properties; attribute; attribute = attribute->next) {
        xmlChar *value = xmlNodeListGetString(node->doc, attribute->children, 1);
        converted.setAttribute(fromXml(attribute->name), fromXml(value));
        xmlFree(value);
    }
    for (xmlNode *child = node->children; child; child = child->next) {
        if (!isBlankText(child))
            converted.children.append(convert(child));
    }
    return converted;
}

struct DocumentDeleter
{
    void operator()(xmlDoc *document) const { xmlFreeDoc(document); }
};
} // namespace

qint64 SignatureData::integerValue(const QString &text)
{
    qsizetype position = 0;
    while (position < text.size() && text.at(position).isSpace())
        ++position;
    bool negative = false;
    if (position < text.size() && (text.at(position) == u'-' || text.at(position) == u'+'))
        negative = text.at(position++) == u'-';
    qint64 value = 0;
    for (; position < text.size() && text.at(position) >= u'0' && text.at(position) <= u'9';
         ++position) {
        const int digit = text.at(position).unicode() - u'0';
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
    auto signatureData = std::make_shared<SignatureData>();
    if (data.isEmpty())
        return signatureData;
    // Recover like a tidying parser; never the network, never entity expansion.
    std::unique_ptr<xmlDoc, DocumentDeleter> document(
        XMLDocumentExtensions::readMemory(data, XML_PARSE_RECOVER).release());
    xmlNode *root = document ? xmlDocGetRootElement(document.get()) : nullptr;
    if (!root || fromXml(root->name) != rootElementName) {
        qCWarning(lcSignatures) << "the rule document does not parse or has no rule root";
        return signatureData;
    }
    const SignatureNode rootNode = convert(root);
    signatureData->m_signatureVersion = rootNode.attribute(QStringLiteral("version"));
    signatureData->m_loadedSigVersion = versionNumber(signatureData->m_signatureVersion);
    signatureData->m_loadedSigModifiedDate = rootNode.attribute(QStringLiteral("modified"));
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
    signatureData->m_loadedSigVersion
        = version.isString() ? integerValue(version.toString()) : qint64(version.toDouble());
    signatureData->m_loadedSigModifiedDate = object.value(QStringLiteral("modified")).toString();
    signatureData->m_signatures
        = object.value(QStringLiteral("families")).toArray().toVariantList();
    return signatureData;
}
