#include "engine/FirefoxExtension.h"

#include "base/Unarchiver.h"
#include "base/Utility.h"
#include "base/XMLDocumentExtensions.h"
#include "platform/RegularFile.h"

#include <QLoggingCategory>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <memory>

Q_LOGGING_CATEGORY(lcFirefoxExtension, "tessaly.engine.extensions")

namespace {
const QString notValid = QStringLiteral("[not a valid Firefox extension]");
const QString notInInstallRdf = QStringLiteral("[name not found in install.rdf]");
const QString notInManifestXml = QStringLiteral("[name not found in manifest.xml]");

using XmlDocument = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

// Parsed without network access and without substituting entities.
XmlDocument loadXml(const QByteArray &bytes)
{
    return XmlDocument(XMLDocumentExtensions::readMemory(bytes).release(), &xmlFreeDoc);
}

QString toText(const xmlChar *text)
{
    return text ? QString::fromUtf8(reinterpret_cast<const char *>(text)) : QString();
}

// The name as written, prefix included ("RDF:Description", "em:name").
QString qualifiedName(const xmlChar *name, const xmlNs *ns)
{
    const QString local = toText(name);
    return ns && ns->prefix ? toText(ns->prefix) + QLatin1Char(':') + local : local;
}

QString nodeText(xmlNode *node)
{
    xmlChar *content = xmlNodeGetContent(node);
    const QString text = toText(content);
    xmlFree(content);
    return text;
}

QString emNameAttribute(xmlNode *element)
{
    for (xmlAttr *attribute = element->properties; attribute; attribute = attribute->next) {
        if (qualifiedName(attribute->name, attribute->ns) == QLatin1String("em:name")) {
            xmlChar *value = xmlNodeListGetString(element->doc, attribute->children, 1);
            const QString text = toText(value);
            xmlFree(value);
            return text;
        }
    }
    return {};
}

QList<xmlNode *> childElements(xmlNode *parent)
{
    QList<xmlNode *> elements;
    for (xmlNode *child = parent ? parent->children : nullptr; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE)
            elements.append(child);
    }
    return elements;
}
} // namespace

bool FirefoxExtension::contentsMatchPattern(const QString &pattern)
{
    return folderOrPackageContainsPattern(pattern);
}

void FirefoxExtension::extractExtension()
{
    if (!extractionPath().isEmpty())
        return;
    const RegularFile::Contents bytes = RegularFile::read(filePath());
    if (!bytes.ok()) {
        qCWarning(lcFirefoxExtension) << "cannot read the Firefox package" << filePath();
        return;
    }
    if (!createExtractedFilesFolder(filePath()))
        return;
    if (!unpackIntoExtractionFolder(bytes.data))
        qCWarning(lcFirefoxExtension) << "cannot unpack the Firefox package" << filePath();
}

QString FirefoxExtension::getName()
{
    if (!name().isEmpty())
        return name();
    QString base;
    if (Utility::folderExists(filePath())) {
        base = filePath();
    } else {
        if (!filePath().endsWith(QLatin1String(".xpi")))
            return notValid;
        extractExtension();
        base = extractionPath();
        if (base.isEmpty()) {
            setName(notValid);
            return notValid;
        }
    }
    QString found;
    const QString installRdf = base + QStringLiteral("/install.rdf");
    if (Utility::fileExists(installRdf)) {
        found = getNameFromInstallRDF(installRdf);
    } else {
        found = getNameFromManifestXML(base + QStringLiteral("/extensionData/manifest.xml"));
        if (found.isEmpty())
            found = notValid;
    }
    setName(found);
    return found;
}

QString FirefoxExtension::getNameFromInstallRDF(const QString &path)
{
    const RegularFile::Contents bytes = RegularFile::read(path);
    return bytes.ok() ? nameFromInstallRdf(bytes.data) : notInInstallRdf;
}

QString FirefoxExtension::getNameFromManifestXML(const QString &path)
{
    if (!Utility::fileExists(path))
        return QStringLiteral("");
    const RegularFile::Contents bytes = RegularFile::read(path);
    return bytes.ok() ? nameFromManifestXml(bytes.data) : QString();
}

QString FirefoxExtension::nameFromInstallRdf(const QByteArray &xml)
{
    const XmlDocument document = loadXml(xml);
    if (!document)
        return notInInstallRdf;
    for (xmlNode *child : childElements(xmlDocGetRootElement(document.get()))) {
        const QString childName = qualifiedName(child->name, child->ns);
        const QString attribute = emNameAttribute(child);
        if (childName == QLatin1String("Description")
            || childName == QLatin1String("RDF:Description")) {
            if (!attribute.isEmpty())
                return attribute;
            for (xmlNode *grandChild : childElements(child)) {
                if (qualifiedName(grandChild->name, grandChild->ns) == QLatin1String("em:name"))
                    return nodeText(grandChild);
            }
            return notInInstallRdf;
        }
        if (!attribute.isEmpty())
            return attribute;
    }
    return notInInstallRdf;
}

QString FirefoxExtension::nameFromManifestXml(const QByteArray &xml)
{
    const XmlDocument document = loadXml(xml);
    if (!document)
        return {};
    for (xmlNode *child : childElements(xmlDocGetRootElement(document.get()))) {
        if (qualifiedName(child->name, child->ns) == QLatin1String("shortname"))
            return nodeText(child);
    }
    return notInManifestXml;
}
