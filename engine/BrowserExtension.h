#pragma once

#include "base/Unarchiver.h"
#include "engine/AdwareRemovalAction.h"
#include "platform/ArchivedObject.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

// One installed browser extension: an unpacked folder, a package file or a Chrome external
// description. It names itself from the browser's metadata. A package is never unpacked: only the
// members a record needs are read into memory, each under its own cap, so no package (and no
// user's packages) can use up what another's search needs.
class BrowserExtension : public ArchivedObject
{
public:
    explicit BrowserExtension(const QString &filePath = {});
    virtual ~BrowserExtension();
    BrowserExtension(const BrowserExtension &) = delete;
    BrowserExtension &operator=(const BrowserExtension &) = delete;

    static QString staticClassName() { return QStringLiteral("BrowserExtension"); }
    QString archiveClassName() const override { return staticClassName(); }
    // "extractionPath" is coded for peers that still send one; no folder is ever made for it.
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

    // True when a rule item of the family has the description, whole or as one of its
    // comma-separated parts.
    static bool isDuplicate(const QString &familyName, const QString &description,
                            const QList<AdwareRemovalActionPtr> &items);

protected:
    // The contents search of records that are either an unpacked folder or a package file.
    bool folderOrPackageContainsPattern(const QString &pattern);
    // The package's archive (a Chrome package without its header); nothing when the record is
    // no package or the package cannot be read (counted as not searched).
    virtual std::optional<QByteArray> packageArchive() { return std::nullopt; }
    // Reads the package file whole, within "Archive/MaxTotalBytes"; nothing (counted as not
    // searched) when it cannot be read.
    static std::optional<QByteArray> readPackageFile(const QString &path);
    // Reads the members of the package that `wanted` names, each within the search cap of one
    // file (see Unarchiver::readMembers); false when the package cannot be read whole, which
    // counts it as not searched.
    bool readPackageMembers(const Unarchiver::MemberFilter &wanted,
                            const Unarchiver::MemberVisitor &visit);
    // Whether a member's text matches the pattern, as a file's would.
    bool packageContainsPattern(const QString &pattern);
    static QString lastComponent(const QString &path);

private:
    bool m_externalExtension = false;
    QString m_userName;
    QString m_profileName;
    QString m_filePath;
    QString m_name;
    QString m_extractionPath;
};
