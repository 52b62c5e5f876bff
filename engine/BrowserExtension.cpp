#include "engine/BrowserExtension.h"

#include "base/FolderPaths.h"
#include "base/PatternMatcher.h"
#include "base/SystemLogger.h"
#include "base/Unarchiver.h"
#include "base/Utility.h"
#include "engine/DetectionClassSets.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/ProductSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <mutex>
#include <stdlib.h>

Q_LOGGING_CATEGORY(lcBrowserExtension, "tessaly.engine.extensions")

namespace {
const QString keyFilePath = QStringLiteral("filePath");
const QString keyName = QStringLiteral("name");
const QString keyExtractionPath = QStringLiteral("extractionPath");
const QString keyUserName = QStringLiteral("userName");
const QString keyProfileName = QStringLiteral("profileName");
const QString keyExternalExtension = QStringLiteral("externalExtension");

// Every record class links this file, so the model's classes are known before anything is coded.
const bool registered = (DetectionClassSets::registerClasses(), true);

constexpr qint64 defaultScanUnpackBudget = qint64(4) << 30;
std::mutex unpackBudgetMutex;
qint64 unpackBudgetLeft = -1; // read from the settings on first use

qint64 scanUnpackBudget()
{
    bool ok = false;
    const qint64 bytes = ProductSettings::value(QStringLiteral("Archive/MaxScanTotalBytes"),
                                                defaultScanUnpackBudget)
                             .toLongLong(&ok);
    return ok && bytes >= 0 ? bytes : defaultScanUnpackBudget;
}

QString makeUniqueFolder(const QString &prefix)
{
    const QString temporary = FolderPaths::getSystemFolderPath(FolderPaths::Temporary);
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

void BrowserExtension::encodeWithCoder(KeyedArchiver &coder) const
{
    coder.encodeString(keyFilePath, m_filePath);
    coder.encodeString(keyName, m_name);
    coder.encodeString(keyExtractionPath, m_extractionPath);
    coder.encodeString(keyUserName, m_userName);
    coder.encodeString(keyProfileName, m_profileName);
    coder.encodeBool(keyExternalExtension, m_externalExtension);
}

bool BrowserExtension::initWithCoder(KeyedUnarchiver &coder)
{
    Q_UNUSED(registered)
    m_filePath = coder.decodeString(keyFilePath);
    m_name = coder.decodeString(keyName);
    m_extractionPath = coder.decodeString(keyExtractionPath);
    m_userName = coder.decodeString(keyUserName);
    m_profileName = coder.decodeString(keyProfileName);
    m_externalExtension = coder.decodeBool(keyExternalExtension);
    m_ownedFolder.clear();
    return !coder.hasFailed();
}

bool BrowserExtension::isDuplicate(const QString &familyName, const QString &description,
                                   const QList<AdwareRemovalActionPtr> &items)
{
    for (const AdwareRemovalActionPtr &item : items) {
        if (!item || item->adwareName() != familyName)
            continue;
        const QString text = item->description();
        if (text.contains(QLatin1Char(',')) ? text.split(QLatin1Char(',')).contains(description)
                                            : text == description)
            return true;
    }
    return false;
}

bool BrowserExtension::matchesSignature(const QString &namePattern, const QString &contentsPattern)
{
    bool matches = false;
    if (contentsPattern.isEmpty())
        matches = nameMatchesPattern(namePattern);
    else
        matches = (namePattern.isEmpty() || nameMatchesPattern(namePattern))
            && contentsMatchPattern(contentsPattern);
    // The unpacked files served this rule item; a scan with many packages must not keep them
    // all on disk at once.
    deleteExtractedFilesFolder();
    return matches;
}

bool BrowserExtension::nameMatchesPattern(const QString &pattern)
{
    const QString name = getName();
    if (name.isNull())
        return false;
    return PatternMatcher(pattern).matches(name);
}

bool BrowserExtension::contentsMatchPattern(const QString &)
{
    return false;
}

bool BrowserExtension::folderOrPackageContainsPattern(const QString &pattern)
{
    if (Utility::folderExists(filePath()))
        return folderContainsPattern(filePath(), pattern);
    extractExtension();
    if (extractionPath().isEmpty())
        return false;
    return folderContainsPattern(extractionPath(), pattern);
}

bool BrowserExtension::folderContainsPattern(const QString &folder, const QString &pattern)
{
    if (folder.isNull())
        return false;
    if (pattern.isEmpty())
        return true;
    return !Utility::egrep(pattern, folder, true).isEmpty();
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

void BrowserExtension::resetUnpackBudget()
{
    std::lock_guard lock(unpackBudgetMutex);
    unpackBudgetLeft = scanUnpackBudget();
}

bool BrowserExtension::unpackIntoExtractionFolder(const QByteArray &archive)
{
    qint64 left = 0;
    {
        std::lock_guard lock(unpackBudgetMutex);
        if (unpackBudgetLeft < 0)
            unpackBudgetLeft = scanUnpackBudget();
        left = unpackBudgetLeft;
    }
    qint64 written = 0;
    const bool unpacked
        = left > 0 && Unarchiver::unpackArchive(archive, extractionPath(), left, &written);
    {
        std::lock_guard lock(unpackBudgetMutex);
        unpackBudgetLeft = std::max<qint64>(0, unpackBudgetLeft - written);
    }
    if (left <= 0)
        SystemLogger::instance().warn(
            "the packages of this scan used up Archive/MaxScanTotalBytes; %s is not unpacked",
            qUtf8Printable(filePath()));
    if (!unpacked)
        deleteExtractedFilesFolder();
    return unpacked;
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
