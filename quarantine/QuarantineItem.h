#pragma once

#include "platform/ArchivedObject.h"

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <memory>

class KeyedUnarchiver;

// One entry of the quarantine catalog: where the item was, what it was, and what restoring it
// needs (file attributes and extended attributes). Its archive is <quarantine folder>/<uuid>.dat.
class QuarantineItem : public ArchivedObject
{
public:
    static QString staticClassName() { return QStringLiteral("QuarantineItem"); }
    // Registers the class with the keyed archive (idempotent).
    static void registerClass();

    QuarantineItem() = default;
    // A new item with a fresh upper-case UUID, the current time, the item's MD5 and attributes.
    // The action is always "none" whatever is passed.
    QuarantineItem(const QString &filePath, const QString &threatFamily, const QString &threatType,
                   const QString &action, bool folder);
    // The same with the MD5 the caller took of the item.
    QuarantineItem(const QString &filePath, const QString &threatFamily, const QString &threatType,
                   const QString &action, bool folder, const QString &fileMD5Hash);
    explicit QuarantineItem(const QVariantMap &dictionary);

    // Fills fileAttributes and extendedFileAttributes from the path (empty when unreadable).
    void getFileAttributes(const QString &path);

    QVariantMap dictionary() const;

    QString archiveClassName() const override { return staticClassName(); }
    void encodeWithCoder(KeyedArchiver &coder) const override;
    bool initWithCoder(KeyedUnarchiver &coder);

    // True for the 36-character 8-4-4-4-12 hexadecimal form: the only UUID a name may be built
    // from, since the catalog lies on a disk others may write.
    static bool isCanonicalUuid(const QString &text);
    // <quarantine folder>/<uuid>.dat; "" when the UUID is not canonical.
    QString quarantineFilePath() const;
    QString quarantineUuid() const { return m_uuid; }
    // A short text for diagnostic lines.
    QString description() const;

    QString filePath() const { return m_filePath; }
    void setFilePath(const QString &value) { m_filePath = value; }
    QString uuid() const { return m_uuid; }
    void setUuid(const QString &value) { m_uuid = value; }
    QString threatFamily() const { return m_threatFamily; }
    void setThreatFamily(const QString &value) { m_threatFamily = value; }
    QString threatType() const { return m_threatType; }
    void setThreatType(const QString &value) { m_threatType = value; }
    QDateTime quarantineDateTime() const { return m_quarantineDateTime; }
    void setQuarantineDateTime(const QDateTime &value) { m_quarantineDateTime = value; }
    QString fileMD5Hash() const { return m_fileMD5Hash; }
    void setFileMD5Hash(const QString &value) { m_fileMD5Hash = value; }
    QVariantMap fileAttributes() const { return m_fileAttributes; }
    void setFileAttributes(const QVariantMap &value) { m_fileAttributes = value; }
    QVariantMap extendedFileAttributes() const { return m_extendedFileAttributes; }
    void setExtendedFileAttributes(const QVariantMap &value) { m_extendedFileAttributes = value; }
    QString action() const { return m_action; }
    void setAction(const QString &value) { m_action = value; }
    bool folder() const { return m_folder; }
    void setFolder(bool value) { m_folder = value; }
    // The root of the disk the item was quarantined from ("/" for this host); "" in entries of
    // earlier versions, which did not record it.
    QString machineRoot() const { return m_machineRoot; }
    void setMachineRoot(const QString &value) { m_machineRoot = value; }
    // Owner and mode of the folders above the item when it was quarantined, from its parent up
    // to the disk's root: "uid:gid:mode" (mode in octal), comma-separated; "" when not recorded.
    QString parentFolders() const { return m_parentFolders; }
    void setParentFolders(const QString &value) { m_parentFolders = value; }
    // The item is back in place but its archive could not be removed: the entry keeps the
    // archive known (no orphan to unpack again) until it goes.
    bool restored() const { return m_restored; }
    void setRestored(bool value) { m_restored = value; }

private:
    QString m_filePath;
    QString m_uuid;
    QString m_threatFamily;
    QString m_threatType;
    QDateTime m_quarantineDateTime;
    QString m_fileMD5Hash;
    QVariantMap m_fileAttributes;
    QVariantMap m_extendedFileAttributes;
    QString m_action;
    bool m_folder = false;
    QString m_machineRoot;
    QString m_parentFolders;
    bool m_restored = false;
};

using QuarantineItemPtr = std::shared_ptr<QuarantineItem>;
