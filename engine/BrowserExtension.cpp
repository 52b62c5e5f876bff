/*
 * Holds one extension record's path, name, user, profile and external flag, codes them under fixed
 * keys, and answers the name and contents tests of detection rules. Names come from getName, which
 * the base derives from the file name and subclasses may override. A contents search runs an egrep
 * over the folder when the path is a folder, and otherwise reads the members of packageArchive,
 * which only subclasses supply. Package files are read whole within the "Archive/MaxTotalBytes"
 * setting, and a failed read is noted with ScanSkips so the record counts as not searched.
 */
#include "engine/BrowserExtension.h"

#include "base/FileText.h"
#include "base/PatternMatcher.h"
#include "base/ScanSkips.h"
#include "base/SystemLogger.h"
#include "base/Unarchiver.h"
#include "base/Utility.h"
#include "engine/DetectionClassSets.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/ProductSettings.h"
#include "platform/RegularFile.h"

#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>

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

// One GiB (1024 × 1024 × 1024 bytes), used when the setting is absent or unusable.
constexpr qint64 defaultMaxPackageBytes = 1024LL * 1024 * 1024;

qint64 maxPackageBytes()
{
    bool ok = false;
    const qint64 bytes
        = ProductSettings::value(QStringLiteral("Archive/MaxTotalBytes"), defaultMaxPackageBytes)
              .toLongLong(&ok);
    // A setting that is not a number or is negative, such as "-5", falls back to the default; zero
    // is kept.
    return ok && bytes >= 0 ? bytes : defaultMaxPackageBytes;
}
} // namespace

BrowserExtension::BrowserExtension(const QString &filePath)
    : m_filePath(filePath)
{
}

BrowserExtension::~BrowserExtension() = default;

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
    // The result is the coder's failure flag after all six fields are read, not a check made field
    // by field.
    return !coder.hasFailed();
}

// With more than one finding text, the description must equal one of them: texts {"a", "b"} and
// description "b" give true. Otherwise it must equal the item's whole description. Null items and
// items of another family are skipped.
bool BrowserExtension::isDuplicate(const QString &familyName, const QString &description,
                                   const QList<AdwareRemovalActionPtr> &items)
{
    for (const AdwareRemovalActionPtr &item : items) {
        if (!item || item->adwareName() != familyName)
            continue;
        // The item's own paths: a name may hold a comma.
        const QStringList parts = item->findingTexts();
        if (parts.size() > 1 ? parts.contains(description) : item->description() == description)
            return true;
    }
    return false;
}

bool BrowserExtension::matchesSignature(const QString &namePattern, const QString &contentsPattern)
{
    bool matches = false;
    // An empty contents pattern makes this a name test only. Otherwise an empty name pattern
    // matches any name, and the contents must match too, which the base contentsMatchPattern never
    // does.
    if (contentsPattern.isEmpty())
        matches = nameMatchesPattern(namePattern);
    else
        matches = (namePattern.isEmpty() || nameMatchesPattern(namePattern))
            && contentsMatchPattern(contentsPattern);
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
    return packageContainsPattern(pattern);
}

bool BrowserExtension::packageContainsPattern(const QString &pattern)
{
    const PatternMatcher matcher(pattern);
    bool found = false;
    // The visitor returns false to stop the read at the first member that matches; with an empty
    // pattern, that is the first member.
    const bool read = readPackageMembers(nullptr, [&](const QString &name, const QByteArray &data) {
        found = pattern.isEmpty()
            || matcher.matches(FileText::decode(data), filePath() + QLatin1Char('/') + name);
        return !found;
    });
    // An empty pattern matches any package that reads whole, even one with no members. A non-empty
    // pattern needs a member whose decoded text matches; that member is shown as the package path,
    // then "/", then its name.
    return found || (read && pattern.isEmpty());
}

std::optional<QByteArray> BrowserExtension::readPackageFile(const QString &path)
{
    const RegularFile::Contents bytes = RegularFile::read(path, maxPackageBytes());
    if (!bytes.ok()) {
        // A missing package is left unnoted.
        if (bytes.status != RegularFile::Status::Missing
            && bytes.status != RegularFile::Status::TooLarge) // counted by the read itself
            ScanSkips::instance().note(path, QStringLiteral("the package cannot be read"));
        return std::nullopt;
    }
    return bytes.data;
}

bool BrowserExtension::readPackageMembers(const Unarchiver::MemberFilter &wanted,
                                          const Unarchiver::MemberVisitor &visit)
{
    const std::optional<QByteArray> archive = packageArchive();
    if (!archive)
        return false;
    if (Unarchiver::readMembers(*archive, filePath(), Utility::searchReadCap, wanted, visit))
        return true;
    ScanSkips::instance().note(filePath(), QStringLiteral("the package cannot be read whole"));
    return false;
}

bool BrowserExtension::folderContainsPattern(const QString &folder, const QString &pattern)
{
    if (folder.isNull())
        return false;
    // An empty pattern matches any non-null folder without checking that it exists.
    if (pattern.isEmpty())
        return true;
    return !Utility::egrep(pattern, folder, true).isEmpty();
}

QString BrowserExtension::getName()
{
    // The name is cached in m_name, and an empty cached name is derived again on each call;
    // "/x/ext.tar.gz" gives "ext.tar".
    if (m_name.isEmpty())
        m_name = QFileInfo(m_filePath).completeBaseName();
    return m_name;
}

QString BrowserExtension::lastComponent(const QString &path)
{
    return QFileInfo(path).fileName();
}
