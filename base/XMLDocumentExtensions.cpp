/*
 * Wraps libxml2 so every document is parsed with options that cannot load or expand outside
 * content. A process-wide external entity loader that refuses every request is installed before
 * any parse or validation. readMemory can swap the SAX CDATA handler so sections stay separate
 * nodes. readValidMemory adds a root check and validation against the internal subset, with the
 * outside identifiers hidden for the length of the check. Files are read through RegularFile and
 * written through WorkingFolderFileWrite, with failures logged under one category.
 */
#include "base/XMLDocumentExtensions.h"

#include "platform/RegularFile.h"
#include "platform/WorkingFolderFileWrite.h"

#include <QLoggingCategory>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/valid.h>
#include <libxml/xmlerror.h>
#include <limits>
#include <mutex>
#include <utility>

Q_LOGGING_CATEGORY(lcXmlDocument, "tessaly.base.xml")

namespace {
// Documents come from disks other users control: a named DTD or entity could be a FIFO that
// never answers, a device, or an address on the network.
xmlParserInputPtr refuseExternalLoad(const char *url, const char *, xmlParserCtxtPtr)
{
    qCWarning(lcXmlDocument) << "refused to load" << (url ? url : "an unnamed resource")
                             << "named by a document";
    // A null input makes libxml treat the load as failed, so parsing goes on without that
    // resource.
    return nullptr;
}

// The parser's own handler appends a CDATA section to a CDATA node just before it.
void addSeparateCdataSection(void *context, const xmlChar *value, int length)
{
    auto *parser = static_cast<xmlParserCtxtPtr>(context);
    // There is no open element to attach the section to, so it is dropped.
    if (!parser->node)
        return;
    xmlNodePtr section = xmlNewCDataBlock(parser->myDoc, value, length);
    // xmlAddChild returns null when it did not link the node, which is then still ours to free.
    if (section && !xmlAddChild(parser->node, section))
        xmlFreeNode(section);
}

// Validity errors are the answer, not news: they go nowhere.
void ignoreValidityMessage(void *, const char *, ...) { }

void installRefusingLoader()
{
    static std::once_flag installed;
    // The loader is global to the process. call_once installs it exactly once even when several
    // threads reach here at the same time.
    std::call_once(installed, [] { xmlSetExternalEntityLoader(refuseExternalLoad); });
}

// Hides a document type's outside identifiers while it is validated, so the validator does
// not go and fetch the outside subset.
class DetachedExternalSubset
{
public:
    explicit DetachedExternalSubset(xmlDtd *subset)
        : m_subset(subset)
        , m_systemId(std::exchange(subset->SystemID, nullptr))
        , m_externalId(std::exchange(subset->ExternalID, nullptr))
    {
    }
    ~DetachedExternalSubset()
    {
        m_subset->SystemID = m_systemId;
        m_subset->ExternalID = m_externalId;
    }
    // Copying is refused so that exactly one object puts the identifiers back.
    DetachedExternalSubset(const DetachedExternalSubset &) = delete;
    DetachedExternalSubset &operator=(const DetachedExternalSubset &) = delete;

private:
    xmlDtd *m_subset;
    const xmlChar *m_systemId;
    const xmlChar *m_externalId;
};
} // namespace

int XMLDocumentExtensions::safeParserOptions(int extraOptions)
{
    installRefusingLoader();
    // These are entity substitution, outside DTD loading and attribute defaulting, validation
    // while parsing, XInclude, and lifted size limits. For example, a caller's XML_PARSE_RECOVER |
    // XML_PARSE_DTDLOAD becomes XML_PARSE_RECOVER plus the three flags added below.
    constexpr int loading = XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR
        | XML_PARSE_DTDVALID | XML_PARSE_XINCLUDE | XML_PARSE_HUGE;
    // NOERROR and NOWARNING stop libxml printing its own reports; failures are read through
    // xmlGetLastError instead.
    return (extraOptions & ~loading) | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
}

XmlDocumentPtr XMLDocumentExtensions::readMemory(const QByteArray &bytes, int extraOptions,
                                                 CdataSections sections)
{
    // libxml takes the length as an int.
    if (bytes.size() > std::numeric_limits<int>::max())
        return nullptr;
    const int options = safeParserOptions(extraOptions);
    if (sections == CdataSections::Joined)
        return XmlDocumentPtr(
            xmlReadMemory(bytes.constData(), int(bytes.size()), nullptr, nullptr, options));
    // The context is freed on return, while the document it built passes to the caller.
    const std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> parser(xmlNewParserCtxt(),
                                                                              xmlFreeParserCtxt);
    if (!parser || !parser->sax)
        return nullptr;
    // Only this context's handler is replaced; Joined parses keep libxml's joining one.
    parser->sax->cdataBlock = addSeparateCdataSection;
    return XmlDocumentPtr(xmlCtxtReadMemory(parser.get(), bytes.constData(), int(bytes.size()),
                                            nullptr, nullptr, options));
}

XmlDocumentPtr XMLDocumentExtensions::readValidMemory(const QByteArray &bytes,
                                                      CdataSections sections)
{
    if (bytes.isEmpty())
        return nullptr;
    XmlDocumentPtr document = readMemory(bytes, 0, sections);
    if (!document || !xmlDocGetRootElement(document.get()))
        return nullptr;
    // A document type is checked only when the document declares one of its own.
    const xmlDtd *subset = document->intSubset;
    // For example, <!DOCTYPE a SYSTEM "a.dtd"> gives an internal subset with no declarations and
    // is not validated, while <!DOCTYPE a [<!ELEMENT a EMPTY>]> is.
    if (subset && subset->children && !validateAgainstInternalSubset(document.get()))
        return nullptr;
    return document;
}

bool XMLDocumentExtensions::validateAgainstInternalSubset(xmlDoc *document)
{
    if (!document || !document->intSubset)
        return false;
    // Documents parsed elsewhere may be passed in, so the refusing loader is ensured here as well.
    installRefusingLoader();
    xmlValidCtxtPtr context = xmlNewValidCtxt();
    if (!context)
        return false;
    context->error = ignoreValidityMessage;
    context->warning = ignoreValidityMessage;
    bool valid = false;
    {
        // Scoped so the identifiers are back before the context is freed and the result returned.
        const DetachedExternalSubset detached(document->intSubset);
        // xmlValidateDocument returns 0 for invalid and -1 for an internal error; both count as
        // not valid.
        valid = xmlValidateDocument(context, document) == 1;
    }
    xmlFreeValidCtxt(context);
    return valid;
}

XmlDocumentPtr XMLDocumentExtensions::xmlDocumentWithContentsOfFile(const QString &path)
{
    if (path.isEmpty())
        return nullptr;
    const RegularFile::Contents contents = RegularFile::read(path);
    if (!contents.ok()) {
        qCWarning(lcXmlDocument) << "cannot read" << path;
        return nullptr;
    }
    XmlDocumentPtr document = readMemory(contents.data);
    if (!document) {
        const xmlError *error = xmlGetLastError();
        // The message is trimmed of the line break libxml messages end with.
        qCWarning(lcXmlDocument) << "cannot parse" << path << ":"
                                 << (error && error->message
                                         ? QString::fromUtf8(error->message).trimmed()
                                         : QStringLiteral("unknown error"));
    }
    return document;
}

bool XMLDocumentExtensions::writeToFile(const xmlDoc *document, const QString &path, QString *error)
{
    return writeToFile(document, path, SafeFileWrite::Options(), error);
}

bool XMLDocumentExtensions::writeToFile(const xmlDoc *document, const QString &path,
                                        const SafeFileWrite::Options &options, QString *error)
{
    // This stays the cause when there is no document or libxml cannot dump it. replaceContents
    // overwrites it when the write itself fails.
    QString why = QStringLiteral("the document cannot be serialised");
    xmlChar *buffer = nullptr;
    int size = 0;
    if (document)
        xmlDocDumpFormatMemoryEnc(const_cast<xmlDoc *>(document), &buffer, &size, "UTF-8", 1);
    if (buffer) {
        const QByteArray text(reinterpret_cast<const char *>(buffer), size);
        xmlFree(buffer);
        if (WorkingFolderFileWrite::replaceContents(path, text, options, &why))
            return true;
    }
    qCWarning(lcXmlDocument) << "cannot write" << path << ":" << why;
    if (error)
        *error = why;
    return false;
}
