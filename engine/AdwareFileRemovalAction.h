#pragma once

#include "engine/AdwareRemovalAction.h"

#include <QSet>
#include <QStringList>

// The rule item for files and folders ("path", "contentAtPath" and "yara" items). All matching
// happens when the item is built; afterwards it only holds the paths it found.
class AdwareFileRemovalAction : public AdwareRemovalAction
{
public:
    AdwareFileRemovalAction() = default;
    explicit AdwareFileRemovalAction(const QString &familyName);
    // "path" item: the path (below each root of relativeTo) exists and holds the content.
    AdwareFileRemovalAction(const QString &familyName, const QString &filePath,
                            const QString &relativeTo, const QString &contentMatchPattern);
    // "contentAtPath" item: entries of the container whose names and contents match.
    AdwareFileRemovalAction(const QString &familyName, const QString &containerPath,
                            const QString &relativeTo, const QString &fileNameMatchPattern,
                            const QString &contentMatchPattern, const QString &subFileName,
                            qint32 recursionDepth);
    // "yara" item: entries of the container whose files pass every public rule of the text.
    AdwareFileRemovalAction(const QString &familyName, const QString &itemContents,
                            const QString &containerPath, const QString &relativeTo,
                            const QString &fileNameMatchPattern, const QString &contentMatchPattern,
                            const QString &subFileName, qint32 recursionDepth);

    // The folders (or, for a "path" item, files) that a rule path denotes on this machine.
    static QStringList convertPathToFolderItems(const QString &path, const QString &relativeTo);
    static bool fileContainsPattern(const QString &path, const QString &pattern);
    static bool folderContainsPattern(const QString &folder, const QString &pattern);

    static QString staticClassName() { return QStringLiteral("AdwareFileRemovalAction"); }
    QString archiveClassName() const override { return staticClassName(); }
    void encodeWithCoder(KeyedArchiver &coder) const override;
    bool initWithCoder(KeyedUnarchiver &coder);

    bool exists() override { return !m_adwareFiles.isEmpty(); }
    bool remove() override;
    QString description() const override { return m_adwareFiles.join(QLatin1Char(',')); }
    int adwareClass() const override { return FileKind; }
    QStringList filePathsForItem() const override { return m_adwareFiles; }

    QStringList adwareFiles() const { return m_adwareFiles; }
    void setAdwareFiles(const QStringList &value);

protected:
    // Adds a found path once, unless it is reached through a link; looked up in constant time,
    // so an item of many findings is built in linear time.
    void addFinding(const QString &path);
    // The machine's root or a user's folder: searched, never itself a finding.
    static bool isSearchRoot(const QString &path);

    QStringList m_adwareFiles;
    QSet<QString> m_findingSet; // what m_adwareFiles holds
};
