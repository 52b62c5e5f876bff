#pragma once

#include <QString>

#include <libxml/tree.h>
#include <memory>

struct XmlDocumentDeleter
{
    void operator()(xmlDoc *document) const { xmlFreeDoc(document); }
};
struct XmlNodeDeleter
{
    void operator()(xmlNode *node) const { xmlFreeNode(node); }
};
// Owning handles of libxml2 documents and of nodes not (yet) linked into a document.
using XmlDocumentPtr = std::unique_ptr<xmlDoc, XmlDocumentDeleter>;
using XmlNodePtr = std::unique_ptr<xmlNode, XmlNodeDeleter>;

// Loading and writing whole XML documents. Parsing never touches the network and never
// expands entities.
class XMLDocumentExtensions
{
public:
    // Null for an empty path, an unreadable or oversized file, or a parse error (logged).
    static XmlDocumentPtr xmlDocumentWithContentsOfFile(const QString &path);
    // Pretty-printed UTF-8, written aside and then moved into place; false on failure (logged).
    static bool writeToFile(const xmlDoc *document, const QString &path);
};
