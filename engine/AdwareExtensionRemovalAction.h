#pragma once

#include "engine/AdwareRemovalAction.h"
#include "engine/BrowserExtension.h"

#include <QList>

// The rule item for browser extensions ("extName" and "extContent"): it holds the installed
// extensions that matched, notes which browsers they belong to, and its removal queues their
// files and takes Chrome extensions out of the Chrome preferences.
class AdwareExtensionRemovalAction : public AdwareRemovalAction
{
public:
    AdwareExtensionRemovalAction() = default;
    AdwareExtensionRemovalAction(const QString &familyName,
                                 const QList<std::shared_ptr<BrowserExtension>> &extensions);

    static QString staticClassName() { return QStringLiteral("AdwareExtensionRemovalAction"); }
    QString archiveClassName() const override { return staticClassName(); }
    void encodeWithCoder(KeyedArchiver &coder) const override;
    bool initWithCoder(KeyedUnarchiver &coder);

    bool exists() override { return !m_adwareExtensions.isEmpty(); }
    bool remove() override;
    QString description() const override;
    int adwareClass() const override { return ExtensionKind; }
    // The extensions' file paths, in order.
    QStringList filePathsForItem() const override;

    bool includesChromeExtension() const { return m_includesChromeExtension; }
    void setIncludesChromeExtension(bool value) { m_includesChromeExtension = value; }
    bool includesFirefoxExtension() const { return m_includesFirefoxExtension; }
    void setIncludesFirefoxExtension(bool value) { m_includesFirefoxExtension = value; }
    bool includesSafariExtension() const { return m_includesSafariExtension; }
    void setIncludesSafariExtension(bool value) { m_includesSafariExtension = value; }
    QList<std::shared_ptr<BrowserExtension>> adwareExtensions() const { return m_adwareExtensions; }
    void setAdwareExtensions(const QList<std::shared_ptr<BrowserExtension>> &value)
    {
        m_adwareExtensions = value;
    }
    QString oldExtensionFilePath() const { return m_oldExtensionFilePath; }
    void setOldExtensionFilePath(const QString &value) { m_oldExtensionFilePath = value; }

private:
    bool m_includesChromeExtension = false;
    bool m_includesFirefoxExtension = false;
    bool m_includesSafariExtension = false;
    QList<std::shared_ptr<BrowserExtension>> m_adwareExtensions;
    QString m_oldExtensionFilePath; // never coded
};
