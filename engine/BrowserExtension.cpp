#include "engine/BrowserExtension.h"

#include "engine/ChromeExtension.h"
#include "engine/ExtensionFiles.h"
#include "engine/FirefoxExtension.h"
#include "engine/SafariExtension.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <stdlib.h>

Q_LOGGING_CATEGORY(lcBrowserExtension, "tessaly.engine.extensions")

namespace {
const QString keyFilePath = QStringLiteral("filePath");
const QString keyName = QStringLiteral("name");
const QString keyExtractionPath = QStringLiteral("extractionPath");
const QString keyUserName = QStringLiteral("userName");
const QString keyProfileName = QStringLiteral("profileName");
const QString keyExternalExtension = QStringLiteral("externalExtension");

QString makeUniqueFolder(const QString &prefix)
{
    const QString temporary = ExtensionFiles::temporaryFolder();
    if (temporary.isEmpty())
        return {};
    // Package names come from disk: keep them readable but never let them form a path.
    QString safe = prefix;
    safe.replace(QLatin1Char('/'), QLatin1Char('_'));
    QByteArray pattern = QFile::encodeName(temporary + QLatin1Char('/') + safe.left(64)
                                           + QStringLiteral("-XXXXXX"));
    if (!::mkdtemp(pattern.data())) {
        qCWarning(lcBrowserExtension) << "cannot create an extraction folder in" << temporary;
        return {};
    }
    return QFile::decodeName(pattern);
}
} // namespace

BrowserExtension::BrowserExtension(const QString &filePath)
    : m_filePath(filePath)
{
}

BrowserExtension::~BrowserExtension()
{
    deleteExtractedFilesFolder();
}

QVariantMap BrowserExtension::encodedFields() const
{
    QVariantMap fields;
    fields.insert(keyFilePath, m_filePath);
    fields.insert(keyName, m_name);
    fields.insert(keyExtractionPath, m_extractionPath);
    fields.insert(keyUserName, m_userName);
    fields.insert(keyProfileName, m_profileName);
    fields.insert(keyExternalExtension, m_externalExtension);
    return fields;
}

std::shared_ptr<BrowserExtension> BrowserExtension::decode(const QString &className,
                                                           const QVariantMap &fields)
{
    std::shared_ptr<BrowserExtension> record;
    if (className == QLatin1String("BrowserExtension"))
        record = std::make_shared<BrowserExtension>();
    else if (className == QLatin1String("ChromeExtension"))
        record = std::make_shared<ChromeExtension>();
    else if (className == QLatin1String("FirefoxExtension"))
        record = std::make_shared<FirefoxExtension>();
    else if (className == QLatin1String("SafariExtension"))
        record = std::make_shared<SafariExtension>();
    else
        return nullptr;
    const auto text = [&fields](const QString &key) {
        const QVariant value = fields.value(key);
        return value.typeId() == QMetaType::QString ? value.toString() : QString();
    };
    record->m_filePath = text(keyFilePath);
    record->m_name = text(keyName);
    record->m_extractionPath = text(keyExtractionPath);
    record->m_userName = text(keyUserName);
    record->m_profileName = text(keyProfileName);
    record->m_externalExtension = fields.value(keyExternalExtension).toBool();
    return record;
}

bool BrowserExtension::matchesSignature(const QString &namePattern, const QString &contentsPattern)
{
    if (contentsPattern.isEmpty())
        return nameMatchesPattern(namePattern);
    if (!namePattern.isEmpty() && !nameMatchesPattern(namePattern))
        return false;
    return contentsMatchPattern(contentsPattern);
}

bool BrowserExtension::nameMatchesPattern(const QString &pattern)
{
    const QString name = getName();
    if (name.isNull())
        return false;
    return ExtensionFiles::regexFinds(pattern, name);
}

bool BrowserExtension::contentsMatchPattern(const QString &)
{
    return false;
}

bool BrowserExtension::folderContainsPattern(const QString &folder, const QString &pattern)
{
    if (folder.isNull())
        return false;
    if (pattern.isEmpty())
        return true;
    return ExtensionFiles::folderContainsMatch(folder, pattern);
}

QString BrowserExtension::getName()
{
    if (m_name.isEmpty())
        m_name = QFileInfo(m_filePath).completeBaseName();
    return m_name;
}

void BrowserExtension::createExtractedFilesFolder()
{
    createExtractedFilesFolder(m_filePath);
}

bool BrowserExtension::createExtractedFilesFolder(const QString &packagePath)
{
    if (!m_extractionPath.isEmpty())
        return true;
    const QString folder = makeUniqueFolder(lastComponent(packagePath));
    if (folder.isEmpty())
        return false;
    const QString contents = folder + QStringLiteral("/contents");
    if (!QDir().mkpath(contents)) {
        QDir(folder).removeRecursively();
        return false;
    }
    m_ownedFolder = folder;
    m_extractionPath = contents;
    return true;
}

void BrowserExtension::deleteExtractedFilesFolder()
{
    if (m_extractionPath.isEmpty())
        return;
    if (!m_ownedFolder.isEmpty() && !QDir(m_ownedFolder).removeRecursively())
        qCWarning(lcBrowserExtension) << "cannot delete the extraction folder" << m_ownedFolder;
    m_ownedFolder.clear();
    m_extractionPath.clear();
}

QString BrowserExtension::lastComponent(const QString &path)
{
    return QFileInfo(path).fileName();
}
