#pragma once

#include "platform/SafeFileWrite.h"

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

// Loading and writing whole XML documents. Parsing never touches the network, never expands
// entities and loads nothing external (no outside DTD, entity or include, not even a local file).
class XMLDocumentExtensions
{
public:
    // libxml2 joins a CDATA section to one right before it; Separate keeps each section a node
    // of its own, as the document wrote it (where an element's first child node is its value).
    enum class CdataSections { Joined, Separate };

    // Every XML document the product reads goes through here. extraOptions may add
    // XML_PARSE_RECOVER or XML_PARSE_NOBLANKS; options that would load or expand anything are
    // dropped. Null when the bytes do not parse.
    static XmlDocumentPtr readMemory(const QByteArray &bytes, int extraOptions = 0,
                                     CdataSections sections = CdataSections::Joined);
    // readMemory without extras, kept only when the document has a root element and, when it
    // declares a document type of its own, is valid against it. Null otherwise.
    static XmlDocumentPtr readValidMemory(const QByteArray &bytes,
                                          CdataSections sections = CdataSections::Joined);
    // The options readMemory uses; for parser contexts of one's own.
    static int safeParserOptions(int extraOptions = 0);
    // Checks the document against its own document type only (the internal subset); an outside
    // DTD it names is never read. False without a document type.
    static bool validateAgainstInternalSubset(xmlDoc *document);
    // Null for an empty path, an unreadable or oversized file, or a parse error (logged).
    static XmlDocumentPtr xmlDocumentWithContentsOfFile(const QString &path);
    // Pretty-printed UTF-8, written aside and then moved into place (SafeFileWrite: a failed
    // write leaves the old file whole); false on failure, logged, with the cause in error.
    static bool writeToFile(const xmlDoc *document, const QString &path, QString *error = nullptr);
    static bool writeToFile(const xmlDoc *document, const QString &path,
                            const SafeFileWrite::Options &options, QString *error = nullptr);
};
