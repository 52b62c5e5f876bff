/*
 * Declares the restore-list entry as an archivable object. It can be built from four texts plus
 * the current time, from a map, or empty and then filled by initWithCoder. It hands back its five
 * carried properties as a map or as a keyed archive. The MD5 hash and the two attribute maps live
 * only in memory and are set through their setters or getFileAttributes. Entries are shared
 * through QuarantineRestoreItemPtr.
 */
#pragma once

#include "platform/ArchivedObject.h"

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <memory>

class KeyedUnarchiver;

// One entry of the legacy restore list "RestoreList.xml": its archive is the plain ZIP
// <quarantine folder>/<uuid>.xml.
class QuarantineRestoreItem : public ArchivedObject
{
public:
    // registerClass registers the type under this name and archiveClassName reports it, so
    // encoding and decoding agree on the same text.
    static QString staticClassName() { return QStringLiteral("QuarantineRestoreItem"); }
    static void registerClass();

    // Leaves every text empty and the date invalid until initWithCoder or the setters fill them.
    QuarantineRestoreItem() = default;
    // Sets the four texts and the current time.
    QuarantineRestoreItem(const QString &filePath, const QString &threatFamily, const QString &uuid,
                          const QString &action);
    explicit QuarantineRestoreItem(const QVariantMap &dictionary);

    // Fills fileAttributes and extendedFileAttributes from the path.
    void getFileAttributes(const QString &path);

    // The five carried properties: filePath, uuid, threatFamily, quarantineDateTime, action.
    QVariantMap dictionary() const;
    QString archiveClassName() const override { return staticClassName(); }
    void encodeWithCoder(KeyedArchiver &coder) const override;
    // Not an override, unlike encodeWithCoder. Returns false when the unarchiver failed on any of
    // the five fields.
    bool initWithCoder(KeyedUnarchiver &coder);

    // <quarantine folder>/<uuid>.xml; "" when the UUID is not canonical.
    QString quarantineRestoreFilePath() const;

    QString filePath() const { return m_filePath; }
    void setFilePath(const QString &value) { m_filePath = value; }
    QString uuid() const { return m_uuid; }
    void setUuid(const QString &value) { m_uuid = value; }
    QString threatFamily() const { return m_threatFamily; }
    void setThreatFamily(const QString &value) { m_threatFamily = value; }
    QString fileMD5Hash() const { return m_fileMD5Hash; }
    void setFileMD5Hash(const QString &value) { m_fileMD5Hash = value; }
    QDateTime quarantineDateTime() const { return m_quarantineDateTime; }
    void setQuarantineDateTime(const QDateTime &value) { m_quarantineDateTime = value; }
    QString action() const { return m_action; }
    void setAction(const QString &value) { m_action = value; }
    QVariantMap fileAttributes() const { return m_fileAttributes; }
    void setFileAttributes(const QVariantMap &value) { m_fileAttributes = value; }
    QVariantMap extendedFileAttributes() const { return m_extendedFileAttributes; }
    void setExtendedFileAttributes(const QVariantMap &value) { m_extendedFileAttributes = value; }

private:
    QString m_filePath;
    QString m_uuid;
    QString m_threatFamily;
    // Set only through its setter: no constructor, map or archive fills it.
    QString m_fileMD5Hash;
    QDateTime m_quarantineDateTime;
    QString m_action;
    // Filled by getFileAttributes, and never written to the map or the archive.
    QVariantMap m_fileAttributes;
    QVariantMap m_extendedFileAttributes;
};

using QuarantineRestoreItemPtr = std::shared_ptr<QuarantineRestoreItem>;
