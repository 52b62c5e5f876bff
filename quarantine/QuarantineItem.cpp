/*
 * Builds, converts and archives one catalog entry. A new item records its path, a fresh upper-case
 * UUID, the time, the MD5, the item's attributes, the disk root and the owners of the folders
 * above it. The same fields travel under one set of keys, either through dictionary() and the
 * QVariantMap constructor or through encodeWithCoder and initWithCoder. quarantineFilePath joins
 * the UUID to the catalog folder only when isCanonicalUuid accepts it.
 */
#include "QuarantineItem.h"

#include "base/ExtendedFileAttributes.h"
#include "base/FileMD5Hash.h"
#include "platform/KeyedArchiveClassRegistry.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/MachineRoot.h"
#include "quarantine/QuarantineCatalog.h"
#include "quarantine/QuarantineFileAttributes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <mutex>
#include <sys/stat.h>

namespace {

// Each field's name in both the dictionary and the keyed archive: renaming one leaves that field
// unread in catalogs written before.
const QString filePathKey = QStringLiteral("filePath");
const QString uuidKey = QStringLiteral("uuid");
const QString threatFamilyKey = QStringLiteral("threatFamily");
const QString threatTypeKey = QStringLiteral("threatType");
const QString dateKey = QStringLiteral("quarantineDateTime");
const QString md5Key = QStringLiteral("fileMD5Hash");
const QString attributesKey = QStringLiteral("fileAttributes");
const QString extendedKey = QStringLiteral("extendedFileAttributes");
const QString actionKey = QStringLiteral("action");
const QString folderKey = QStringLiteral("folder");
const QString machineRootKey = QStringLiteral("machineRoot");
const QString parentFoldersKey = QStringLiteral("parentFolders");
const QString restoredKey = QStringLiteral("restored");

// The owner and mode of each folder above the path, up to the disk's root (a bounded number).
QString ownersAbove(const QString &path)
{
    // Walks up from the parent and stops at the disk root, at "/", at 256 entries, at a relative
    // path, or at anything lstat cannot read as a real folder. With root "/mnt/d" and path
    // "/mnt/d/home/u/a.txt", it records "/mnt/d/home/u", then "/mnt/d/home", and stops at
    // "/mnt/d", whose length equals the root's.
    constexpr int maxLevels = 256;
    const QString root = MachineRoot::root();
    QStringList folders;
    QString folder = QFileInfo(path).path();
    while (folders.size() < maxLevels && folder.size() > root.size() && folder != QLatin1String("/")
           && folder.startsWith(QLatin1Char('/'))) {
        struct stat info
        {
        };
        // lstat, not stat: a link standing in a folder's place ends the walk instead of recording
        // whatever it points to.
        if (::lstat(QFile::encodeName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
            break;
        // Masking with 07777 drops the type bits and keeps the permissions with the set-id and
        // sticky bits; base 8 without padding turns mode 040755 into "755", so an entry reads like
        // "1000:1000:755".
        folders.append(QStringLiteral("%1:%2:%3")
                           .arg(info.st_uid)
                           .arg(info.st_gid)
                           .arg(info.st_mode & 07777, 0, 8));
        folder = QFileInfo(folder).path();
    }
    return folders.join(QLatin1Char(','));
}

// Each decoded key accepts only the classes listed here; attribute maps may also hold numbers,
// dates and data.
const KeyedClassSet textClasses {QStringLiteral("NSString")};
const KeyedClassSet dateClasses {QStringLiteral("NSDate")};
const KeyedClassSet attributeClasses {QStringLiteral("NSDictionary"), QStringLiteral("NSString"),
                                      QStringLiteral("NSNumber"), QStringLiteral("NSDate"),
                                      QStringLiteral("NSData")};

} // namespace

void QuarantineItem::registerClass()
{
    // call_once makes repeated or concurrent calls register the class a single time.
    static std::once_flag once;
    std::call_once(once, [] {
        KeyedArchiveClassRegistry::registerClass<QuarantineItem>(staticClassName(),
                                                                 QStringLiteral("NSObject"));
    });
}

// Delegates to the constructor below with the item's MD5, or with "" when hashing fails.
QuarantineItem::QuarantineItem(const QString &filePath, const QString &threatFamily,
                               const QString &threatType, const QString &action, bool folder)
    : QuarantineItem(filePath, threatFamily, threatType, action, folder,
                     FileMD5Hash::md5HashForItemAtPath(filePath).value_or(QString()))
{
}

// QUuid's braceless form is already the 36-character 8-4-4-4-12 text, so a new item always passes
// isCanonicalUuid; the machine root is stored as "/" for the host and as MachineRoot::root()
// otherwise.
QuarantineItem::QuarantineItem(const QString &filePath, const QString &threatFamily,
                               const QString &threatType, const QString &, bool folder,
                               const QString &fileMD5Hash)
    : m_filePath(filePath)
    , m_uuid(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper())
    , m_threatFamily(threatFamily)
    , m_threatType(threatType)
    , m_quarantineDateTime(QDateTime::currentDateTime())
    , m_fileMD5Hash(fileMD5Hash)
    , m_action(QStringLiteral("none"))
    , m_folder(folder)
    , m_machineRoot(MachineRoot::isHostRoot() ? QStringLiteral("/") : MachineRoot::root())
    , m_parentFolders(ownersAbove(filePath))
{
    getFileAttributes(filePath);
}

// Missing or mistyped keys fall back to Qt's empty values: "" strings, a null date, empty maps and
// false flags.
QuarantineItem::QuarantineItem(const QVariantMap &dictionary)
    : m_filePath(dictionary.value(filePathKey).toString())
    , m_uuid(dictionary.value(uuidKey).toString())
    , m_threatFamily(dictionary.value(threatFamilyKey).toString())
    , m_threatType(dictionary.value(threatTypeKey).toString())
    , m_quarantineDateTime(dictionary.value(dateKey).toDateTime())
    , m_fileMD5Hash(dictionary.value(md5Key).toString())
    , m_fileAttributes(dictionary.value(attributesKey).toMap())
    , m_extendedFileAttributes(dictionary.value(extendedKey).toMap())
    , m_action(dictionary.value(actionKey).toString())
    , m_folder(dictionary.value(folderKey).toBool())
    , m_machineRoot(dictionary.value(machineRootKey).toString())
    , m_parentFolders(dictionary.value(parentFoldersKey).toString())
    , m_restored(dictionary.value(restoredKey).toBool())
{
}

void QuarantineItem::getFileAttributes(const QString &path)
{
    m_fileAttributes = QuarantineFileAttributes::attributesOfItemAtPath(path);
    m_extendedFileAttributes
        = ExtendedFileAttributes::getAllValuesOnFile(path).value_or(QVariantMap());
}

// Uses the same keys as the archive, but here restored is always present, while encodeWithCoder
// writes it only when set.
QVariantMap QuarantineItem::dictionary() const
{
    return {{filePathKey, m_filePath},
            {uuidKey, m_uuid},
            {threatFamilyKey, m_threatFamily},
            {threatTypeKey, m_threatType},
            {dateKey, m_quarantineDateTime},
            {md5Key, m_fileMD5Hash},
            {attributesKey, m_fileAttributes},
            {extendedKey, m_extendedFileAttributes},
            {actionKey, m_action},
            {folderKey, m_folder},
            {machineRootKey, m_machineRoot},
            {parentFoldersKey, m_parentFolders},
            {restoredKey, m_restored}};
}

void QuarantineItem::encodeWithCoder(KeyedArchiver &coder) const
{
    coder.encodeObject(filePathKey, m_filePath);
    coder.encodeObject(uuidKey, m_uuid);
    coder.encodeObject(threatFamilyKey, m_threatFamily);
    coder.encodeObject(threatTypeKey, m_threatType);
    coder.encodeObject(dateKey, m_quarantineDateTime);
    coder.encodeObject(md5Key, m_fileMD5Hash);
    coder.encodeObject(attributesKey, m_fileAttributes);
    coder.encodeObject(extendedKey, m_extendedFileAttributes);
    coder.encodeObject(actionKey, m_action);
    coder.encodeBool(folderKey, m_folder);
    coder.encodeObject(machineRootKey, m_machineRoot);
    coder.encodeObject(parentFoldersKey, m_parentFolders);
    // Written only when set: entries never restored are archived without this key.
    if (m_restored)
        coder.encodeBool(restoredKey, true);
}

bool QuarantineItem::initWithCoder(KeyedUnarchiver &coder)
{
    m_filePath = coder.decodeObjectOfClasses(filePathKey, textClasses).toString();
    m_uuid = coder.decodeObjectOfClasses(uuidKey, textClasses).toString();
    m_threatFamily = coder.decodeObjectOfClasses(threatFamilyKey, textClasses).toString();
    m_threatType = coder.decodeObjectOfClasses(threatTypeKey, textClasses).toString();
    m_quarantineDateTime = coder.decodeObjectOfClasses(dateKey, dateClasses).toDateTime();
    m_fileMD5Hash = coder.decodeObjectOfClasses(md5Key, textClasses).toString();
    m_fileAttributes = coder.decodeObjectOfClasses(attributesKey, attributeClasses).toMap();
    m_extendedFileAttributes = coder.decodeObjectOfClasses(extendedKey, attributeClasses).toMap();
    m_action = coder.decodeObjectOfClasses(actionKey, textClasses).toString();
    m_folder = coder.decodeBool(folderKey);
    m_machineRoot = coder.decodeObjectOfClasses(machineRootKey, textClasses).toString();
    m_parentFolders = coder.decodeObjectOfClasses(parentFoldersKey, textClasses).toString();
    m_restored = coder.decodeBool(restoredKey);
    // Members decoded before a failure keep their values; only the return value tells the caller
    // to discard the item.
    return !coder.hasFailed();
}

bool QuarantineItem::isCanonicalUuid(const QString &text)
{
    // Length comes first: 8+4+4+4+12 digits plus four hyphens make 36.
    if (text.size() != 36)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Hyphens are allowed only at 8, 13, 18 and 23, with hex digits of either case elsewhere,
        // so "/", "." and other characters can never reach a file name.
        const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex
            = (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
        if (hyphenPlace ? c != u'-' : !hex)
            return false;
    }
    return true;
}

QString QuarantineItem::quarantineFilePath() const
{
    // Refusing a non-canonical UUID keeps a catalog entry from naming a file outside the
    // quarantine folder, such as one holding "../".
    if (!isCanonicalUuid(m_uuid))
        return {};
    return QDir(QuarantineCatalog::quarantineCatalogFolderPath())
        .filePath(m_uuid + QStringLiteral(".dat"));
}

QString QuarantineItem::description() const
{
    // For instance "<QuarantineItem <uuid> /home/u/a "Fam" (Type) folder>", where the last word
    // appears only for folder items.
    return QStringLiteral("<QuarantineItem %1 %2 \"%3\" (%4)%5>")
        .arg(m_uuid, m_filePath, m_threatFamily, m_threatType,
             m_folder ? QStringLiteral(" folder") : QString());
}
