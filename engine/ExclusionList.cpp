/*
 * Keeps the exclusion paths in a mutex-guarded memory list and mirrors them to an XML list file.
 * load parses the file with libxml2, recovering malformed input, and replaces the memory list. An
 * addition is appended in memory and then inserted before the existing entries in the file, so the
 * file reads newest first while memory holds the oldest first. The mutex guards only m_items, and
 * every file read and write runs outside it. Whole-list saves rewrite the file from memory in
 * reverse, and encryption rewrites a file in place through SafeFileWrite.
 */
#include "engine/ExclusionList.h"

#include "base/AES256Cipher.h"
#include "base/RC4Encrypt.h"
#include "base/Utility.h"
#include "base/XMLDocumentExtensions.h"
#include "platform/RegularFile.h"
#include "platform/SafeFileWrite.h"

#include <QFile>
#include <QLoggingCategory>

#include <libxml/parser.h>
#include <libxml/tree.h>

Q_LOGGING_CATEGORY(lcExclusions, "tessaly.engine.exclusions")

namespace {
const xmlChar *rootName = BAD_CAST "ExclusionList";
const xmlChar *itemsName = BAD_CAST "ExclusionItems";
const xmlChar *entryName = BAD_CAST "filePath";

bool isElementNamed(const xmlNode *node, const xmlChar *name)
{
    return node && node->type == XML_ELEMENT_NODE && xmlStrEqual(node->name, name);
}

QString stringValue(xmlNode *node)
{
    xmlChar *content = xmlNodeGetContent(node);
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(content));
    xmlFree(content);
    return text;
}

// Never the network, never entities; recover turns malformed XML into a usable tree.
XmlDocumentPtr readDocument(const QString &path, bool recover)
{
    // An unreadable file, or a parse that yields no root element, gives no document, so callers
    // may use the root of any document returned.
    const RegularFile::Contents contents = RegularFile::read(path);
    if (!contents.ok())
        return nullptr;
    XmlDocumentPtr document = XMLDocumentExtensions::readMemory(
        contents.data, XML_PARSE_NOBLANKS | (recover ? XML_PARSE_RECOVER : 0));
    if (document && !xmlDocGetRootElement(document.get()))
        return nullptr;
    return document;
}

// Walks the sibling chain from node and, depth first, every element below it; each ExclusionItems
// element anywhere in the tree contributes the text of its element children in order. For a root
// holding one items element with filePath entries a and b, recursing into the root finds the items
// element and yields [a, b].
void collectEntries(xmlNode *node, QStringList &paths)
{
    for (xmlNode *child = node; child; child = child->next) {
        if (isElementNamed(child, itemsName)) {
            for (xmlNode *entry = child->children; entry; entry = entry->next) {
                if (entry->type == XML_ELEMENT_NODE)
                    paths.append(stringValue(entry));
            }
        }
        if (child->type == XML_ELEMENT_NODE)
            collectEntries(child->children, paths);
    }
}

XmlDocumentPtr emptyDocument(xmlNode **items)
{
    XmlDocumentPtr document(xmlNewDoc(BAD_CAST "1.0"));
    xmlNode *root = xmlNewDocNode(document.get(), nullptr, rootName, nullptr);
    xmlDocSetRootElement(document.get(), root);
    *items = xmlNewChild(root, nullptr, itemsName, nullptr);
    return document;
}

QByteArray serialise(xmlDoc *document)
{
    xmlChar *buffer = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(document, &buffer, &size, "UTF-8", 1);
    const QByteArray text(reinterpret_cast<const char *>(buffer), size);
    xmlFree(buffer);
    return text;
}

bool writeAtomically(const QString &path, const QByteArray &data)
{
    QString error;
    if (!SafeFileWrite::replaceContents(path, data, &error)) {
        qCWarning(lcExclusions) << "cannot write" << path << ":" << error;
        return false;
    }
    return true;
}

void unlockWhenLocked(const QString &path)
{
    if (Utility::isFileLocked(path))
        Utility::unlockFile(path);
}

// Reads the whole file and runs the transform with RC4Encrypt::mainKey(). It writes only when the
// transform gives a value, so an unreadable file or an empty optional leaves the file as it was.
template<class Transform> bool transformFile(const QString &path, Transform transform)
{
    const RegularFile::Contents contents = RegularFile::read(path);
    if (!contents.ok())
        return false;
    const std::optional<QByteArray> result = transform(contents.data, RC4Encrypt::mainKey());
    return result && writeAtomically(path, *result);
}
} // namespace

ExclusionList &ExclusionList::instance()
{
    // The lambda runs once under C++'s guarded static initialisation, so every caller gets the
    // same object, already loaded from the default path; it is never deleted.
    static ExclusionList *list = [] {
        auto *created = new ExclusionList();
        created->load();
        return created;
    }();
    return *list;
}

ExclusionList::ExclusionList(const QString &listFilePath)
    : m_listFilePath(listFilePath)
{
}

void ExclusionList::load()
{
    // Parsing happens before the mutex is taken. A missing or unparseable file leaves paths
    // without a value, and the memory list ends up empty.
    std::optional<QStringList> paths;
    if (Utility::fileExists(m_listFilePath))
        paths = parseExclusionsXMLData(m_listFilePath);
    QMutexLocker lock(&m_mutex);
    m_items.clear();
    for (const QString &path : paths.value_or(QStringList()))
        m_items.append(ExclusionItem(path));
}

std::optional<QStringList> ExclusionList::parseExclusionsXMLData(const QString &path)
{
    XmlDocumentPtr document = readDocument(path, true);
    if (!document)
        return std::nullopt;
    QStringList paths;
    collectEntries(xmlDocGetRootElement(document.get()), paths);
    return paths;
}

bool ExclusionList::createExclusionListFile(const QString &)
{
    // An existing file counts as success, whatever its contents.
    if (Utility::fileExists(m_listFilePath))
        return true;
    unlockWhenLocked(m_listFilePath);
    RegularFile::remove(m_listFilePath); // a dangling link, or nothing
    xmlNode *items = nullptr;
    XmlDocumentPtr document = emptyDocument(&items);
    // Never written through a link that appeared meanwhile; a failed write leaves no file.
    return writeAtomically(m_listFilePath, serialise(document.get()));
}

bool ExclusionList::addExcludedFilePath(const QString &path)
{
    const ExclusionItem item(path);
    {
        QMutexLocker lock(&m_mutex);
        // The lock is released before save runs. The item stays in memory even when save returns
        // false.
        m_items.append(item);
    }
    return save(item);
}

bool ExclusionList::save(const ExclusionItem &item)
{
    unlockWhenLocked(m_listFilePath);
    // A strict parse is tried first and the recovering one only when it fails. The root is never
    // null here, because readDocument rejects rootless documents.
    XmlDocumentPtr document = readDocument(m_listFilePath, false);
    if (!document)
        document = readDocument(m_listFilePath, true);
    if (!document)
        return false;
    xmlNode *root = xmlDocGetRootElement(document.get());
    xmlNode *items = root->children;
    // Only the root's direct children are searched. When no items element is found no entry is
    // added, yet the file is still written back.
    while (items && !isElementNamed(items, itemsName))
        items = items->next;
    if (items) {
        xmlNode *entry = xmlNewDocNode(document.get(), nullptr, entryName, nullptr);
        xmlNodeAddContent(entry, BAD_CAST item.filePath().toUtf8().constData());
        // Inserting before the first child puts the newest entry first. With a in memory and in
        // the file, adding b gives memory [a, b] and file [b, a].
        if (items->children)
            xmlAddPrevSibling(items->children, entry);
        else
            xmlAddChild(items, entry);
    }
    XMLDocumentExtensions::writeToFile(document.get(), m_listFilePath);
    return true;
}

bool ExclusionList::save()
{
    xmlNode *items = nullptr;
    XmlDocumentPtr document = emptyDocument(&items);
    const QList<ExclusionItem> entries = exclusionListItems();
    // The memory snapshot is walked from its end so the file lists newest first. Memory [a, b] is
    // written as b then a, which load reads back as [b, a].
    for (auto entry = entries.crbegin(); entry != entries.crend(); ++entry) {
        xmlNode *node = xmlNewChild(items, nullptr, entryName, nullptr);
        xmlNodeAddContent(node, BAD_CAST entry->filePath().toUtf8().constData());
    }
    unlockWhenLocked(m_listFilePath);
    return XMLDocumentExtensions::writeToFile(document.get(), m_listFilePath);
}

qsizetype ExclusionList::findExclusionItemIndex(const QString &path) const
{
    QMutexLocker lock(&m_mutex);
    // The comparison is exact and case-sensitive, and the first match wins.
    for (qsizetype index = 0; index < m_items.size(); ++index) {
        if (m_items.at(index).filePath() == path)
            return index;
    }
    return -1;
}

QStringList ExclusionList::exclusionContents() const
{
    QStringList paths;
    for (const ExclusionItem &item : exclusionListItems())
        paths.append(item.filePath());
    return paths;
}

QList<ExclusionItem> ExclusionList::exclusionListItems() const
{
    QMutexLocker lock(&m_mutex);
    return m_items;
}

bool ExclusionList::encryptExclusionsFile(const QString &path)
{
    return transformFile(path, &AES256Cipher::AES256EncryptWithKey);
}

bool ExclusionList::decryptExclusionsFile(const QString &path)
{
    return transformFile(path, &AES256Cipher::AES256DecryptWithKey);
}
