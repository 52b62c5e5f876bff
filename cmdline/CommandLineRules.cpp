#include "cmdline/CommandLineRules.h"

#include "base/FolderPaths.h"
#include "base/RC4Encrypt.h"
#include "base/StringExtensions.h"
#include "base/Utility.h"
#include "platform/RegularFile.h"

#include <QFile>
#include <QMutexLocker>
#include <QXmlStreamReader>

#include <optional>

namespace {
constexpr qint64 ruleFileCap = 64 * 1024 * 1024;

struct RootElement
{
    QString version;
    QString modified;
};

// The document of a stored rule file: 8-bit text, deciphered, hex pairs decoded.
std::optional<QString> decipheredDocument(const QString &path)
{
    const RegularFile::Contents contents = RegularFile::read(path, ruleFileCap);
    if (!contents.ok() || contents.data.isEmpty())
        return std::nullopt;
    RC4Encrypt cipher;
    const std::optional<QString> hex
        = cipher.decrypt(QString::fromLatin1(contents.data), RC4Encrypt::mainKey());
    if (!hex)
        return std::nullopt;
    const QString document = StringExtensions::stringFromHex(*hex);
    if (document.isEmpty())
        return std::nullopt;
    return document;
}

std::optional<RootElement> readRootElement(const QString &document)
{
    QXmlStreamReader reader(document);
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("zelkmsigs"))
        return std::nullopt;
    const QXmlStreamAttributes attributes = reader.attributes();
    return RootElement {attributes.value(QLatin1String("version")).toString(),
                        attributes.value(QLatin1String("modified")).toString()};
}

bool isValidSignatureFile(const QString &path)
{
    if (!path.endsWith(QLatin1String(".ref")) || Utility::fileSize(path) <= 0)
        return false;
    const std::optional<QString> document = decipheredDocument(path);
    return document && Utility::isValidXMLData(document->toUtf8());
}
} // namespace

CommandLineRules &CommandLineRules::instance()
{
    static CommandLineRules rules;
    return rules;
}

QString CommandLineRules::signatureFilePath()
{
    const QString folder = FolderPaths::getSystemFolderPath(FolderPaths::ProductData);
    Utility::ensureFolderPathExists(folder);
    return folder + QStringLiteral("/signatures.ref");
}

void CommandLineRules::loadSignatures()
{
    const std::optional<QString> document = decipheredDocument(signatureFilePath());
    const std::optional<RootElement> root
        = document ? readRootElement(*document) : std::optional<RootElement>();
    QMutexLocker lock(&m_mutex);
    if (!root)
        return; // a failed load leaves the rules loaded before
    m_loaded = true;
    m_version = root->version;
    m_modified = root->modified;
}

bool CommandLineRules::hasRuleDocument() const
{
    QMutexLocker lock(&m_mutex);
    return m_loaded;
}

QString CommandLineRules::signatureVersion() const
{
    QMutexLocker lock(&m_mutex);
    return m_version;
}

QString CommandLineRules::loadedSigMofifiedDate() const
{
    QMutexLocker lock(&m_mutex);
    return m_modified;
}

bool CommandLineRules::updateSignatureFile(const QString &pathOrAddress)
{
    QString source = pathOrAddress;
    if (source.startsWith(QLatin1String("file://")))
        source.remove(QStringLiteral("file://"));
    if (!Utility::fileExists(source) || !isValidSignatureFile(source))
        return false;
    const QString installed = signatureFilePath();
    QFile::remove(installed);
    if (!QFile::copy(source, installed))
        return false;
    QFile::remove(source);
    loadSignatures();
    return true;
}
