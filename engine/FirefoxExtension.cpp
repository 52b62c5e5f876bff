/*
 * Finds the display name of a Firefox extension held as an unpacked folder or an .xpi package, and
 * caches it with setName. An install.rdf takes precedence over extensionData/manifest.xml whenever
 * it is present. Both are parsed with libxml2, and when no name is found a bracketed placeholder
 * is returned in its place. Package members are read through the base class's package reader, and
 * pattern matching is left to the base class.
 */
#include "engine/FirefoxExtension.h"

#include "base/Utility.h"
#include "base/XMLDocumentExtensions.h"
#include "platform/RegularFile.h"

#include <QHash>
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
    // The first attribute spelled exactly "em:name" supplies the value, with entity references
    // substituted. No such attribute gives an empty string, and so does an empty one.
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
    // A null parent, such as a missing root, gives an empty list.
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

std::optional<QByteArray> FirefoxExtension::packageArchive()
{
    // Only .xpi paths have an archive. An unreadable package is logged and also gives no value.
    if (!filePath().endsWith(QLatin1String(".xpi")))
        return std::nullopt;
    const std::optional<QByteArray> bytes = readPackageFile(filePath());
    if (!bytes)
        qCWarning(lcFirefoxExtension) << "cannot read the Firefox package" << filePath();
    return bytes;
}

QString FirefoxExtension::getName()
{
    if (!name().isEmpty())
        return name();
    QString found;
    // A path that is neither a folder nor an .xpi returns the placeholder without caching it, so
    // these checks repeat on the next call.
    if (Utility::folderExists(filePath()))
        found = nameFromFolder(filePath());
    else if (!filePath().endsWith(QLatin1String(".xpi")))
        return notValid;
    else
        found = nameFromPackage();
    setName(found);
    return found;
}

QString FirefoxExtension::nameFromFolder(const QString &folder)
{
    const QString installRdf = folder + QStringLiteral("/install.rdf");
    // An install.rdf decides the name even when it yields a placeholder. The manifest is read only
    // when there is no install.rdf, and an empty result becomes the not-valid text.
    if (Utility::fileExists(installRdf))
        return getNameFromInstallRDF(installRdf);
    const QString found
        = getNameFromManifestXML(folder + QStringLiteral("/extensionData/manifest.xml"));
    return found.isEmpty() ? notValid : found;
}

QString FirefoxExtension::nameFromPackage()
{
    // Only the two members that may name the extension are read from the package.
    const QString installRdf = QStringLiteral("install.rdf");
    const QString manifestXml = QStringLiteral("extensionData/manifest.xml");
    QHash<QString, QByteArray> members;
    // The filter matches the two member paths exactly, and the sink keeps their bytes by name. An
    // unreadable package gives the not-valid text, and when both members are present install.rdf
    // wins.
    const bool read = readPackageMembers(
        [&](const QString &name) { return name == installRdf || name == manifestXml; },
        [&](const QString &name, const QByteArray &data) {
            members.insert(name, data);
            return true;
        });
    if (!read)
        return notValid;
    if (members.contains(installRdf))
        return nameFromInstallRdf(members.value(installRdf));
    const QString found = members.contains(manifestXml)
        ? nameFromManifestXml(members.value(manifestXml))
        : QString();
    return found.isEmpty() ? notValid : found;
}

QString FirefoxExtension::getNameFromInstallRDF(const QString &path)
{
    const RegularFile::Contents bytes = RegularFile::read(path);
    return bytes.ok() ? nameFromInstallRdf(bytes.data) : notInInstallRdf;
}

QString FirefoxExtension::getNameFromManifestXML(const QString &path)
{
    // A missing file gives an empty string and an unreadable one a null string; callers treat both
    // as no name.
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
    // The root's element children are walked in order. The first child spelled "Description" or
    // "RDF:Description" settles the result: its em:name attribute, else its first em:name child's
    // text, else the placeholder. An earlier child carrying an em:name attribute wins before that:
    // for children [Foo em:name="X", Description em:name="Y"] the result is "X".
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
        // Only an unprefixed "shortname" matches, because the qualified name includes any prefix.
        if (qualifiedName(child->name, child->ns) == QLatin1String("shortname"))
            return nodeText(child);
    }
    return notInManifestXml;
}
