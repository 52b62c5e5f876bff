#pragma once

#include <QAnyStringView>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantList>

#include <algorithm>
#include <memory>

struct _xmlDoc;

// One node of a parsed rule document, detached from the parser. Whitespace-only text between
// elements is not kept; comments, processing instructions and other text are, so a scan can tell
// that a family node is not an element.
struct SignatureNode
{
    enum class Kind { Element, Text, Comment, Other };

    Kind kind = Kind::Other;
    QString name;
    // The node's string value (for an element, all text below it).
    QString stringValue;
    QList<SignatureNode> children;

    bool isElement() const { return kind == Kind::Element; }
    // The attribute's value; null when absent, the empty text when present but empty.
    QString attribute(QAnyStringView attributeName) const
    {
        for (const Attribute &attribute : m_attributes) {
            if (attribute.name == attributeName)
                return attribute.value;
        }
        return QString();
    }
    bool hasAttribute(QAnyStringView attributeName) const
    {
        return std::any_of(
            m_attributes.begin(), m_attributes.end(),
            [&](const Attribute &attribute) { return attribute.name == attributeName; });
    }
    void reserveAttributes(qsizetype count) { m_attributes.reserve(count); }
    // A second value for a name replaces the first.
    void setAttribute(const QString &attributeName, const QString &value)
    {
        for (Attribute &attribute : m_attributes) {
            if (attribute.name == attributeName) {
                attribute.value = value;
                return;
            }
        }
        m_attributes.append({attributeName, value});
    }

private:
    // A node has a handful of attributes: a list is smaller and quicker to build than a hash.
    struct Attribute
    {
        QString name;
        QString value;
    };
    QList<Attribute> m_attributes;
};

// A loaded rule document: root "zelkmsigs" with "version" and "modified", one child node per
// threat family. A document that does not parse leaves every value unset; one with another
// root name is parsed but has no families.
class SignatureData
{
public:
    SignatureData() = default;
    static std::shared_ptr<SignatureData> initWithXMLData(const QByteArray &data);
    // The same from a document already parsed (libxml2's xmlDoc).
    static std::shared_ptr<SignatureData> initWithXMLDocument(const _xmlDoc *document);
    static std::shared_ptr<SignatureData> initWithXMLFile(const QString &path);
    static std::shared_ptr<SignatureData> initWithJSONData(const QByteArray &data);

    QString signatureVersion() const { return m_signatureVersion; }
    qint64 loadedSigVersion() const { return m_loadedSigVersion; }
    QString loadedSigMofifiedDate() const { return m_loadedSigModifiedDate; }
    const QList<SignatureNode> &signatureNodes() const { return m_signatureNodes; }
    qint64 loadedAdwareSigCount() const { return m_signatureNodes.size(); }
    // The "families" of the JSON form; empty for the XML form.
    QVariantList signatures() const { return m_signatures; }

    // The rule number of a version text: the last part of an "a.b.c" text, else the whole
    // text, each read as a leading integer ("1.2" gives 1; no number gives 0).
    static qint64 versionNumber(const QString &version);
    // The leading integer of a text after blanks, as a decimal number (0 when there is none).
    static qint64 integerValue(const QString &text);

private:
    QString m_signatureVersion;
    qint64 m_loadedSigVersion = 0;
    QString m_loadedSigModifiedDate;
    QList<SignatureNode> m_signatureNodes;
    QVariantList m_signatures;
};

using SignatureDataPtr = std::shared_ptr<SignatureData>;
