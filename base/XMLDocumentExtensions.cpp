#include "base/XMLDocumentExtensions.h"

#include "platform/RegularFile.h"

#include <QLoggingCategory>
#include <QSaveFile>

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

Q_LOGGING_CATEGORY(lcXmlDocument, "tessaly.base.xml")

XmlDocumentPtr XMLDocumentExtensions::xmlDocumentWithContentsOfFile(const QString &path)
{
    if (path.isEmpty())
        return nullptr;
    const RegularFile::Contents contents = RegularFile::read(path);
    if (!contents.ok()) {
        qCWarning(lcXmlDocument) << "cannot read" << path;
        return nullptr;
    }
    const QByteArray &bytes = contents.data;
    // No XML_PARSE_NOENT / DTDLOAD: entities stay unexpanded and no outside DTD is fetched.
    constexpr int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    XmlDocumentPtr document(
        xmlReadMemory(bytes.constData(), int(bytes.size()), nullptr, nullptr, options));
    if (!document) {
        const xmlError *error = xmlGetLastError();
        qCWarning(lcXmlDocument) << "cannot parse" << path << ":"
                                 << (error && error->message
                                         ? QString::fromUtf8(error->message).trimmed()
                                         : QStringLiteral("unknown error"));
    }
    return document;
}

bool XMLDocumentExtensions::writeToFile(const xmlDoc *document, const QString &path)
{
    if (!document)
        return false;
    xmlChar *buffer = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(const_cast<xmlDoc *>(document), &buffer, &size, "UTF-8", 1);
    if (!buffer) {
        qCWarning(lcXmlDocument) << "cannot serialise the document for" << path;
        return false;
    }
    const QByteArray text(reinterpret_cast<const char *>(buffer), size);
    xmlFree(buffer);

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        qCWarning(lcXmlDocument) << "cannot write" << path << ":" << file.errorString();
        return false;
    }
    return true;
}
