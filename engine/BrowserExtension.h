#pragma once

#include "engine/AdwareRemovalAction.h"
#include "platform/ArchivedObject.h"

#include <QList>
#include <QString>

#include <memory>

// One installed browser extension: an unpacked folder, a package file or a Chrome external
// description. It names itself from the browser's metadata and, for packages, unpacks into a
// folder of its own inside the process's private temporary folder, which it alone deletes.
class BrowserExtension : public ArchivedObject
{
public:
    explicit BrowserExtension(const QString &filePath = {});
    virtual ~BrowserExtension();
    BrowserExtension(const BrowserExtension &) = delete;
    BrowserExtension &operator=(const BrowserExtension &) = delete;

    static QString staticClassName() { return QStringLiteral("BrowserExtension"); }
    QString archiveClassName() const override { return staticClassName(); }
    // A record decoded from an archive names the extraction folder of the process that made
    // it, but never deletes it: the folder belongs to that record alone.
    void encodeWithCoder(KeyedArchiver &coder) const override;
    bool initWithCoder(KeyedUnarchiver &coder);

    bool externalExtension() const { return m_externalExtension; }
    void setExternalExtension(bool external) { m_externalExtension = external; }
    QString userName() const { return m_userName; }
    void setUserName(const QString &userName) { m_userName = userName; }
    QString profileName() const { return m_profileName; }
    void setProfileName(const QString &profileName) { m_profileName = profileName; }
    QString filePath() const { return m_filePath; }
    void setFilePath(const QString &filePath) { m_filePath = filePath; }
    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    QString extractionPath() const { return m_extractionPath; }

    bool matchesSignature(const QString &namePattern, const QString &contentsPattern);
    bool nameMatchesPattern(const QString &pattern);
    virtual bool contentsMatchPattern(const QString &pattern);
    static bool folderContainsPattern(const QString &folder, const QString &pattern);
    virtual QString getName();
    QString getFilePath() const { return m_filePath; }
    // Unpacks the package into a fresh extraction folder, once; nothing for unpacked records.
    virtual void extractExtension() { }

    // Prepares a fresh "contents" folder for the package at filePath.
    void createExtractedFilesFolder();
    void deleteExtractedFilesFolder();

    // Every package a scan unpacks draws on one budget (product setting
    // "Archive/MaxScanTotalBytes"), so many packages cannot add up past what one may hold. A
    // scan starts a fresh one.
    static void resetUnpackBudget();

    // True when a rule item of the family has the description, whole or as one of its
    // comma-separated parts.
    static bool isDuplicate(const QString &familyName, const QString &description,
                            const QList<AdwareRemovalActionPtr> &items);

protected:
    // The contents search of records that are either an unpacked folder or a package file.
    bool folderOrPackageContainsPattern(const QString &pattern);
    // A fresh "contents" folder in a uniquely named folder for the package; false on failure.
    bool createExtractedFilesFolder(const QString &packagePath);
    // Unpacks the archive into the extraction folder within the scan's budget; on failure the
    // folder is deleted again.
    bool unpackIntoExtractionFolder(const QByteArray &archive);
    static QString lastComponent(const QString &path);

private:
    bool m_externalExtension = false;
    QString m_userName;
    QString m_profileName;
    QString m_filePath;
    QString m_name;
    QString m_extractionPath;
    // The unique folder this record created (the parent of extractionPath); empty when the
    // record owns none, as every decoded copy.
    QString m_ownedFolder;
};
