/*
 * Carries one restore-list entry between three forms: plain members filled by the constructors, a
 * QVariantMap under five fixed keys, and a keyed archive written through KeyedArchiver and read
 * back through KeyedUnarchiver. The map and the archive use the same key constants, so an entry
 * written in one form reads back under the same names in the other. The MD5 hash and the two
 * attribute maps are carried by neither form.
 */
#include "QuarantineRestoreItem.h"

#include "base/ExtendedFileAttributes.h"
#include "platform/KeyedArchiveClassRegistry.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "quarantine/QuarantineCatalog.h"
#include "quarantine/QuarantineFileAttributes.h"

#include <QDir>

#include <mutex>

namespace {

const QString filePathKey = QStringLiteral("filePath");
const QString uuidKey = QStringLiteral("uuid");
const QString threatFamilyKey = QStringLiteral("threatFamily");
const QString dateKey = QStringLiteral("quarantineDateTime");
const QString actionKey = QStringLiteral("action");
// Decoding accepts only these class names for text fields, and NSDate for the date.
const KeyedClassSet textClasses {QStringLiteral("NSString")};

} // namespace

void QuarantineRestoreItem::registerClass()
{
    // call_once registers the class once per process, even when several threads call registerClass
    // at the same time.
    static std::once_flag once;
    std::call_once(once, [] {
        KeyedArchiveClassRegistry::registerClass<QuarantineRestoreItem>(staticClassName(),
                                                                        QStringLiteral("NSObject"));
    });
}

QuarantineRestoreItem::QuarantineRestoreItem(const QString &filePath, const QString &threatFamily,
                                             const QString &uuid, const QString &action)
    : m_filePath(filePath)
    , m_uuid(uuid)
    , m_threatFamily(threatFamily)
    , m_quarantineDateTime(QDateTime::currentDateTime())
    , m_action(action)
{
}

// A missing key gives a null QVariant, so that field becomes an empty string or an invalid
// QDateTime rather than causing an error.
QuarantineRestoreItem::QuarantineRestoreItem(const QVariantMap &dictionary)
    : m_filePath(dictionary.value(filePathKey).toString())
    , m_uuid(dictionary.value(uuidKey).toString())
    , m_threatFamily(dictionary.value(threatFamilyKey).toString())
    , m_quarantineDateTime(dictionary.value(dateKey).toDateTime())
    , m_action(dictionary.value(actionKey).toString())
{
}

// Reads both attribute maps fresh from the path. When the extended attributes cannot be read, the
// map becomes empty rather than keeping its old contents.
void QuarantineRestoreItem::getFileAttributes(const QString &path)
{
    m_fileAttributes = QuarantineFileAttributes::attributesOfItemAtPath(path);
    m_extendedFileAttributes
        = ExtendedFileAttributes::getAllValuesOnFile(path).value_or(QVariantMap());
}

QVariantMap QuarantineRestoreItem::dictionary() const
{
    return {{filePathKey, m_filePath},
            {uuidKey, m_uuid},
            {threatFamilyKey, m_threatFamily},
            {dateKey, m_quarantineDateTime},
            {actionKey, m_action}};
}

void QuarantineRestoreItem::encodeWithCoder(KeyedArchiver &coder) const
{
    coder.encodeObject(filePathKey, m_filePath);
    coder.encodeObject(uuidKey, m_uuid);
    coder.encodeObject(threatFamilyKey, m_threatFamily);
    coder.encodeObject(dateKey, m_quarantineDateTime);
    coder.encodeObject(actionKey, m_action);
}

// Each decode names the classes it accepts. Success depends only on the unarchiver's failure state
// after all five reads, so one bad field fails the whole item even though the other fields are
// still assigned.
bool QuarantineRestoreItem::initWithCoder(KeyedUnarchiver &coder)
{
    m_filePath = coder.decodeObjectOfClasses(filePathKey, textClasses).toString();
    m_uuid = coder.decodeObjectOfClasses(uuidKey, textClasses).toString();
    m_threatFamily = coder.decodeObjectOfClasses(threatFamilyKey, textClasses).toString();
    m_quarantineDateTime
        = coder.decodeObjectOfClasses(dateKey, {QStringLiteral("NSDate")}).toDateTime();
    m_action = coder.decodeObjectOfClasses(actionKey, textClasses).toString();
    return !coder.hasFailed();
}

QString QuarantineRestoreItem::quarantineRestoreFilePath() const
{
    // The empty result tells callers there is no archive path. Only a UUID that passes
    // isCanonicalUuid is joined onto the quarantine folder path, giving for a UUID U the path
    // <folder>/U.xml.
    if (!QuarantineItem::isCanonicalUuid(m_uuid))
        return {};
    return QDir(QuarantineCatalog::quarantineCatalogFolderPath())
        .filePath(m_uuid + QStringLiteral(".xml"));
}
