/*
 * Keeps the restore list, an XML file in the quarantine catalog folder, together with an in-memory
 * list of restore items. The single instance loads the file when it is first used.
 * parseQuarantineXMLData turns each element under any "QuarantinedItems" into an item. save(item)
 * puts one entry at the front of the file's list as the file stands, while save() writes the whole
 * in-memory list anew. restoreItemFromQuarantineRestore checks the item's original path against
 * QuarantineRestoreBounds and unpacks the archive there. It drops the archive and the item only
 * once the restored file can be hashed.
 */
#include "QuarantineRestoreCatalog.h"

#include "base/FileMD5Hash.h"
#include "base/SystemLogger.h"
#include "base/XMLDocumentExtensions.h"
#include "platform/RegularFile.h"
#include "platform/SafeFileMove.h"
#include "platform/SafeFileWrite.h"
#include "quarantine/QuarantineCatalog.h"
#include "quarantine/QuarantineRestoreBounds.h"
#include "quarantine/QuarantineZipArchive.h"

#include <QDir>
#include <QFile>

#include <libxml/parser.h>
#include <libxml/tree.h>

namespace {

// Joined to the quarantine catalog folder by quarantineRestoreCatalogFilePath.
const QString listFileName = QStringLiteral("RestoreList.xml");
// The label put before the restore steps' debug lines.
const QString restoreMethod
    = QStringLiteral("-[QuarantineRestoreCatalog restoreItemFromQuarantineRestore:]");

void debugLog(const QString &text)
{
    SystemLogger::instance().debug("%s", qUtf8Printable(text));
}

void errorLog(const QString &text)
{
    SystemLogger::instance().error("%s", qUtf8Printable(text));
}

// Only the pointer type changes, for libxml's calls; the bytes are the same.
const xmlChar *xml(const char *text)
{
    return reinterpret_cast<const xmlChar *>(text);
}

QString nodeName(const xmlNode *node)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(node->name));
}

bool isElement(const xmlNode *node, const char *name)
{
    // Null-safe: true only for an element node whose name is exactly the one given.
    return node && node->type == XML_ELEMENT_NODE && xmlStrEqual(node->name, xml(name));
}

// The node's own text and CDATA; entity references are left out, never expanded.
QString textOf(const xmlNode *node)
{
    QString text;
    // Text and CDATA children are joined, and child elements are read recursively, so
    // <Path>a<b>c</b></Path> gives "ac".
    for (const xmlNode *child = node->children; child; child = child->next) {
        if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE)
            && child->content)
            text += QString::fromUtf8(reinterpret_cast<const char *>(child->content));
        else if (child->type == XML_ELEMENT_NODE)
            text += textOf(child);
    }
    return text;
}

QString attributeOf(const xmlNode *node, const char *name)
{
    for (const xmlAttr *attribute = node->properties; attribute; attribute = attribute->next) {
        // An attribute's value is held in its text children, so textOf reads it. The first
        // attribute with the name wins, and a missing one gives "".
        if (xmlStrEqual(attribute->name, xml(name)))
            return textOf(reinterpret_cast<const xmlNode *>(attribute));
    }
    return {};
}

// The tidying read: malformed XML is recovered as far as it goes.
XmlDocumentPtr readTidied(const QString &path)
{
    // An unreadable file gives no document.
    const RegularFile::Contents contents = RegularFile::read(path);
    if (!contents.ok())
        return nullptr;
    // XML_PARSE_RECOVER keeps what parses of malformed XML. A document without a root element
    // still counts as unreadable.
    XmlDocumentPtr document = XMLDocumentExtensions::readMemory(contents.data, XML_PARSE_RECOVER);
    if (document && !xmlDocGetRootElement(document.get()))
        return nullptr;
    return document;
}

QString lastXmlError()
{
    const xmlError *error = xmlGetLastError();
    // libxml's last error message, trimmed, or "" when there is none.
    return error && error->message ? QString::fromUtf8(error->message).trimmed() : QString();
}

void collectElements(xmlNode *node, const char *name, QList<xmlNode *> *found)
{
    // Walks the siblings depth first, so matching elements at any depth are found in document
    // order.
    for (xmlNode *current = node; current; current = current->next) {
        if (isElement(current, name))
            found->append(current);
        collectElements(current->children, name, found);
    }
}

xmlNode *addTextChild(xmlNode *parent, const char *name, const QString &text)
{
    // xmlNewTextChild escapes the text, so "&" or "<" in a path stays text.
    return xmlNewTextChild(parent, nullptr, xml(name), xml(text.toUtf8().constData()));
}

// <QuarantinedItem Id="..."><Info><Name/><Path/></Info><Action/></QuarantinedItem>
xmlNode *entryElement(const QuarantineRestoreItem &item, const QString &action)
{
    // The entry is built unattached; the caller links it into a list.
    xmlNode *entry = xmlNewNode(nullptr, xml("QuarantinedItem"));
    xmlNewProp(entry, xml("Id"), xml(item.uuid().toUtf8().constData()));
    xmlNode *info = xmlNewChild(entry, nullptr, xml("Info"), nullptr);
    addTextChild(info, "Name", item.threatFamily());
    addTextChild(info, "Path", item.filePath());
    addTextChild(entry, "Action", action);
    return entry;
}

XmlDocumentPtr emptyList(xmlNode **items)
{
    // The document owns the root, and *items points into it, valid only while the document lives.
    XmlDocumentPtr document(xmlNewDoc(xml("1.0")));
    xmlNode *root = xmlNewNode(nullptr, xml("RestoreList"));
    xmlDocSetRootElement(document.get(), root);
    *items = xmlNewChild(root, nullptr, xml("QuarantinedItems"), nullptr);
    return document;
}

} // namespace

QuarantineRestoreCatalog &QuarantineRestoreCatalog::instance()
{
    static QuarantineRestoreCatalog catalog;
    return catalog;
}

QString QuarantineRestoreCatalog::quarantineRestoreCatalogFilePath()
{
    return QDir(QuarantineCatalog::quarantineCatalogFolderPath()).filePath(listFileName);
}

QuarantineRestoreCatalog::QuarantineRestoreCatalog()
{
    // The item class is registered before the first load makes items.
    QuarantineRestoreItem::registerClass();
    load();
}

void QuarantineRestoreCatalog::load()
{
    debugLog(QStringLiteral("-[QuarantineRestoreCatalog load] "));
    // The list is cleared first, so a missing or unreadable file leaves it empty.
    m_quarantineRestoreItems.clear();
    const QString path = quarantineRestoreCatalogFilePath();
    if (!SafeFileMove::entryExists(path))
        return;
    // A failed parse keeps the empty list.
    if (auto items = parseQuarantineXMLData(path))
        m_quarantineRestoreItems = *items;
}

std::optional<QList<QuarantineRestoreItemPtr>>
QuarantineRestoreCatalog::parseQuarantineXMLData(const QString &path) const
{
    if (path.isEmpty()) {
        debugLog(QStringLiteral("File restore.xml does not exist"));
        return std::nullopt;
    }
    XmlDocumentPtr document = readTidied(path);
    // A failed read is tried once more before giving up.
    if (!document)
        document = readTidied(path);
    if (!document) {
        debugLog(QStringLiteral("Error Loading restore.xml: %1").arg(lastXmlError()));
        return std::nullopt;
    }
    QList<xmlNode *> lists;
    // Every "QuarantinedItems" anywhere under the root is read, each one's items in file order.
    collectElements(xmlDocGetRootElement(document.get()), "QuarantinedItems", &lists);
    QList<QuarantineRestoreItemPtr> items;
    for (xmlNode *list : std::as_const(lists)) {
        for (xmlNode *child = list->children; child; child = child->next) {
            // Each element child becomes an item, whatever its name.
            if (child->type != XML_ELEMENT_NODE)
                continue;
            auto item = std::make_shared<QuarantineRestoreItem>();
            // A missing Id gives an empty UUID, and the item is kept anyway.
            item->setUuid(attributeOf(child, "Id"));
            debugLog(QStringLiteral("Loading restore.xml subNodeId.name: Id"));
            debugLog(
                QStringLiteral("Loading restore.xml subNodeId.stringValue: %1").arg(item->uuid()));
            for (xmlNode *part = child->children; part; part = part->next) {
                if (part->type != XML_ELEMENT_NODE)
                    continue;
                debugLog(
                    QStringLiteral("Loading restore.xml subGrandParent: %1").arg(nodeName(part)));
                // Action is read from the entry's own children.
                if (isElement(part, "Action")) {
                    item->setAction(textOf(part));
                    debugLog(QStringLiteral("Loading restore.xml subNodeAction.name: %1")
                                 .arg(nodeName(part)));
                    debugLog(QStringLiteral("Loading restore.xml subNodeAction.stringValue: %1")
                                 .arg(item->action()));
                }
                // Name and Path are looked for one level below each child (in "Info", as written).
                // A later one overwrites an earlier one.
                for (xmlNode *value = part->children; value; value = value->next) {
                    if (isElement(value, "Name")) {
                        item->setThreatFamily(textOf(value));
                        debugLog(QStringLiteral("Loading restore.xml Name.name: %1")
                                     .arg(nodeName(value)));
                        debugLog(QStringLiteral("Loading restore.xml Name.stringValue: %1")
                                     .arg(item->threatFamily()));
                    } else if (isElement(value, "Path")) {
                        item->setFilePath(textOf(value));
                        debugLog(QStringLiteral("Loading restore.xml path.name %1")
                                     .arg(nodeName(value)));
                        debugLog(QStringLiteral("Loading restore.xml path.stringValue: %1")
                                     .arg(item->filePath()));
                    }
                }
            }
            debugLog(
                QStringLiteral("Loading restore.xml dict: %1 %2 %3 %4")
                    .arg(item->uuid(), item->threatFamily(), item->filePath(), item->action()));
            debugLog(QString(72, QLatin1Char('=')));
            items.append(item);
        }
    }
    return items;
}

// The parameter is unused; an empty list is always written to the fixed path.
bool QuarantineRestoreCatalog::createQuarantineRestoreFile(const QString &)
{
    const QString path = quarantineRestoreCatalogFilePath();
    debugLog(QStringLiteral("createQuarantineRestoreFile: %1").arg(path));
    if (SafeFileMove::entryExists(path))
        debugLog(QStringLiteral("Creating quarantineRestoreCatalogFilePath: %1").arg(path));
    xmlNode *items = nullptr;
    XmlDocumentPtr document = emptyList(&items);
    // Replaces what is there (a link included, never followed) only once the new list is whole.
    SafeFileWrite::Options options;
    options.replaceLink = true;
    QString error;
    // On failure the old file, if any, is left, and error says why.
    const bool created = XMLDocumentExtensions::writeToFile(document.get(), path, options, &error);
    if (created)
        debugLog(QStringLiteral("File created  at quarantineRestoreCatalogFilePath: %1").arg(path));
    else
        debugLog(QStringLiteral("Unable to create quarantineRestoreCatalogFilePath: %1 (%2)")
                     .arg(path, error));
    return created;
}

bool QuarantineRestoreCatalog::save(const QuarantineRestoreItemPtr &item)
{
    const QString path = quarantineRestoreCatalogFilePath();
    // A strict read comes first, and the tidying read only when it fails.
    XmlDocumentPtr document = XMLDocumentExtensions::xmlDocumentWithContentsOfFile(path);
    if (!document)
        document = readTidied(path);
    if (!document) {
        debugLog(QStringLiteral("Error Loading restore.xml: %1").arg(lastXmlError()));
        return false;
    }
    xmlNode *root = xmlDocGetRootElement(document.get());
    // Only a direct child of the root is taken as the list, unlike the parse, which searches at
    // any depth.
    xmlNode *list = root ? root->children : nullptr;
    while (list && !isElement(list, "QuarantinedItems"))
        list = list->next;
    // Without a list or an item, the file is written back unchanged. A new entry goes before the
    // others, so the newest comes first, with action "none".
    if (list && item) {
        xmlNode *entry = entryElement(*item, QStringLiteral("none"));
        if (list->children)
            xmlAddPrevSibling(list->children, entry);
        else
            xmlAddChild(list, entry);
    }
    QString error;
    // A failed write is logged.
    if (!XMLDocumentExtensions::writeToFile(document.get(), path, &error))
        errorLog(QStringLiteral("Could not write the restore list %1: %2").arg(path, error));
    return true;
}

bool QuarantineRestoreCatalog::save()
{
    debugLog(QStringLiteral("-[QuarantineRestoreCatalog save] "));
    xmlNode *list = nullptr;
    XmlDocumentPtr document = emptyList(&list);
    for (const QuarantineRestoreItemPtr &item : std::as_const(m_quarantineRestoreItems)) {
        // An empty action is written as "none".
        const QString action = item->action().isEmpty() ? QStringLiteral("none") : item->action();
        xmlAddChild(list, entryElement(*item, action));
    }
    // The whole file follows the in-memory order, replacing the newest-first order save(item)
    // built.
    return XMLDocumentExtensions::writeToFile(document.get(), quarantineRestoreCatalogFilePath());
}

bool QuarantineRestoreCatalog::addItemToQuarantineRestore(const QString &path,
                                                          const QString &threatFamily,
                                                          const QString &uuid,
                                                          const QString &action)
{
    // The item goes at the end of the in-memory list but at the front of the file, until save()
    // writes the list anew.
    auto item = std::make_shared<QuarantineRestoreItem>(path, threatFamily, uuid, action);
    m_quarantineRestoreItems.append(item);
    return save(item);
}

bool QuarantineRestoreCatalog::restoreItemFromQuarantineRestore(const QString &uuid)
{
    debugLog(restoreMethod + QLatin1Char(' '));
    // The first item with the UUID is used.
    const QuarantineRestoreItemPtr item = findQuarantineRestoreItemByUUID(uuid);
    if (!item) {
        debugLog(QStringLiteral("Did not find match"));
        return false;
    }
    const QString archive = item->quarantineRestoreFilePath();
    const QString original = item->filePath();
    debugLog(QStringLiteral("Set File Attributes of restoreItemFromQuarantine: %1").arg(original));
    // Without its archive nothing is restored, and the item stays.
    if (!SafeFileMove::entryExists(archive))
        return false;
    // The destination is checked before the archive is read, so a refused path is never written.
    if (const QString why = QuarantineRestoreBounds::whyRefused(original); !why.isEmpty()) {
        errorLog(QStringLiteral("Not restored, kept in the quarantine: it came from %1, %2")
                     .arg(original, why));
        return false;
    }
    debugLog(QStringLiteral("----<<<<< %1 quarantineFilePath! %2").arg(restoreMethod, archive));
    debugLog(
        QStringLiteral("----<<<<< %1 quarantineItem.filePath! %2").arg(restoreMethod, original));

    // Read with a limit of 1 << 31 = 2147483648 bytes.
    const RegularFile::Contents contents = RegularFile::read(archive, qint64(1) << 31);
    // The reason given when the read fails before unzip can set its own.
    QString error = QStringLiteral("unreadable");
    const bool unpacked
        = contents.ok() && QuarantineZipArchive::unzipData(contents.data, original, &error);
    if (!unpacked) {
        // The archive is the only copy: it stays, and so does its entry.
        errorLog(QStringLiteral("Could not unpack %1 into %2: %3").arg(archive, original, error));
        return false;
    }
    debugLog(QStringLiteral("----<<<<< %1 unzip! %2").arg(restoreMethod, archive));
    // Hashing the restored file shows it is there. Without a hash, false is returned and the
    // archive and item stay.
    const std::optional<QString> md5 = FileMD5Hash::md5HashForItemAtPath(original);
    debugLog(
        QStringLiteral("----<<<<< %1 fileMD5Hash! %2").arg(restoreMethod, md5.value_or(QString())));
    if (!md5)
        return false;
    debugLog(
        QStringLiteral("----<<<<< %1  In MD5 quarantineFilePath! %2").arg(restoreMethod, archive));
    debugLog(
        QStringLiteral("----<<<<< %1  Remove quarantineFilePath! %2").arg(restoreMethod, archive));
    // A failed removal is only logged; the item is dropped all the same.
    if (!RegularFile::remove(archive))
        debugLog(QStringLiteral("Could not remove the restored archive %1").arg(archive));
    // removeAll compares the shared pointer, and save() then writes the list without it.
    m_quarantineRestoreItems.removeAll(item);
    save();
    return true;
}

// The parameter is unused, and the result is true even when removal fails.
bool QuarantineRestoreCatalog::deleteQuarantineRestoreFile(const QString &)
{
    const QString path = quarantineRestoreCatalogFilePath();
    debugLog(QStringLiteral("deleteQuarantineRestoreFile: %1").arg(path));
    if (SafeFileMove::entryExists(path)) {
        debugLog(QStringLiteral(" Deleting quarantineRestoreCatalogFilePath: %1").arg(path));
        if (!RegularFile::remove(path))
            debugLog(QStringLiteral("Could not delete %1").arg(path));
    }
    return true;
}

bool QuarantineRestoreCatalog::deleteItemFromQuarantineRestore(const QString &uuid)
{
    debugLog(QStringLiteral(
                 "++++> -[QuarantineRestoreCatalog deleteItemFromQuarantineRestore:] UUID: %1")
                 .arg(uuid));
    return findQuarantineRestoreItemIndex(uuid) >= 0;
}

bool QuarantineRestoreCatalog::deleteItemsFromQuarantineRestore(const QStringList &uuids)
{
    debugLog(QStringLiteral(
                 "++++> -[QuarantineRestoreCatalog deleteItemsFromQuarantineRestore:] UUIDs: %1")
                 .arg(uuids.join(QStringLiteral(", "))));
    bool any = false;
    // The call comes before "|| any", so each UUID is still looked up after one has matched.
    for (const QString &uuid : uuids)
        any = deleteItemFromQuarantineRestore(uuid) || any;
    return any;
}

QuarantineRestoreItemPtr
QuarantineRestoreCatalog::findQuarantineRestoreItemByUUID(const QString &uuid) const
{
    static const QString method
        = QStringLiteral("-[QuarantineRestoreCatalog findQuarantineRestoreItemByUUID:]");
    debugLog(QStringLiteral("++++> %1 UUID: %2").arg(method, uuid));
    debugLog(QStringLiteral("++++> %1 Find UUID: %2  Array: %3 items")
                 .arg(method, uuid)
                 .arg(m_quarantineRestoreItems.size()));
    // A linear search that returns the first match, or null when there is none.
    for (const QuarantineRestoreItemPtr &item : m_quarantineRestoreItems) {
        if (item->uuid() == uuid)
            return item;
    }
    return nullptr;
}

qsizetype QuarantineRestoreCatalog::findQuarantineRestoreItemIndex(const QString &uuid) const
{
    debugLog(
        QStringLiteral("++++> -[QuarantineRestoreCatalog findQuarantineRestoreItemIndex:] UUID: %1")
            .arg(uuid));
    // The index of the first item with the UUID, or -1.
    for (qsizetype i = 0; i < m_quarantineRestoreItems.size(); ++i) {
        if (m_quarantineRestoreItems.at(i)->uuid() == uuid)
            return i;
    }
    return -1;
}

QList<QuarantineRestoreItemPtr> QuarantineRestoreCatalog::quarantineRestoreContents() const
{
    debugLog(QStringLiteral("-[QuarantineRestoreCatalog quarantineRestoreContents] "));
    // A copy of the list; the items are shared, not copied.
    return m_quarantineRestoreItems;
}
