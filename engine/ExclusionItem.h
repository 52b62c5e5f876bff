#pragma once

#include "platform/ArchivedObject.h"

#include <QString>
#include <QVariantMap>

// One path whose detections a scan leaves out.
class ExclusionItem : public ArchivedObject
{
public:
    ExclusionItem() = default;
    explicit ExclusionItem(const QString &filePath)
        : m_filePath(filePath)
    {
    }
    // The value of "filePath" (null when the key is missing).
    static ExclusionItem fromDictionary(const QVariantMap &dictionary);
    // {"filePath": path}; empty when the path is null.
    QVariantMap dictionary() const;

    static QString staticClassName() { return QStringLiteral("ExclusionItem"); }
    QString archiveClassName() const override { return staticClassName(); }
    void encodeWithCoder(KeyedArchiver &coder) const override;
    bool initWithCoder(KeyedUnarchiver &coder);

    QString filePath() const { return m_filePath; }
    void setFilePath(const QString &filePath) { m_filePath = filePath; }

    // The empty name with the extension "dat".
    static QString exclusionFilePath() { return QStringLiteral(".dat"); }

private:
    QString m_filePath;
};
