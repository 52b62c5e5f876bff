#pragma once

#include "engine/AdwareRemovalAction.h"

#include <QStringList>

// The rule item for files and folders ("path", "contentAtPath" and "yara" items). All matching
// happens when the item is built; afterwards it only holds the paths it found.
class AdwareFileRemovalAction : public AdwareRemovalAction
{
public:
    AdwareFileRemovalAction() = default;
    explicit AdwareFileRemovalAction(const QString &familyName);

    static QString staticClassName() { return QStringLiteral("AdwareFileRemovalAction"); }
    QString className() const override { return staticClassName(); }
    void encodeWithCoder(KeyedCoder &coder) const override;
    void initWithCoder(const KeyedCoder &coder) override;

    bool exists() override { return !m_adwareFiles.isEmpty(); }
    bool remove() override;
    QString description() const override { return m_adwareFiles.join(QLatin1Char(',')); }
    int adwareClass() const override { return FileKind; }
    QStringList filePathsForItem() const override { return m_adwareFiles; }

    QStringList adwareFiles() const { return m_adwareFiles; }
    void setAdwareFiles(const QStringList &value) { m_adwareFiles = value; }

protected:
    QStringList m_adwareFiles;
};
