#pragma once

#include "platform/ArchivedObject.h"

#include <QString>
#include <QStringList>

#include <memory>

// One rule of a threat family: knows whether it found something, describes it and removes it.
// Subclasses: file and folder items, login items, browser-extension items.
class AdwareRemovalAction : public ArchivedObject
{
public:
    // Kind codes of adwareClass().
    enum Kind { BaseKind = 0, ExtensionKind = 1, LoginKind = 2, FileKind = 3 };

    AdwareRemovalAction() = default;
    explicit AdwareRemovalAction(const QString &familyName);

    static QString staticClassName() { return QStringLiteral("AdwareRemovalAction"); }
    QString archiveClassName() const override { return staticClassName(); }
    void encodeWithCoder(KeyedArchiver &coder) const override;
    bool initWithCoder(KeyedUnarchiver &coder);

    virtual bool exists() { return false; }
    virtual bool remove() { return false; }
    virtual QString description() const { return QString(""); }
    virtual int adwareClass() const { return BaseKind; }
    // The matched paths; empty for none.
    virtual QStringList filePathsForItem() const { return {}; }
    // What the finding lists, one entry per row or line: its matched paths, else its whole
    // description. The description joins these with ",", so it cannot be split again (a path
    // may hold a comma).
    virtual QStringList findingTexts() const;

    // Queues the path for the move into the removal folder; the move happens in the helper.
    bool removeFile(const QString &path, const QString &threatFamily, const QString &threatType,
                    const QString &action);

    bool checkLaunchd() const { return m_checkLaunchd; }
    void setCheckLaunchd(bool value) { m_checkLaunchd = value; }
    bool isOptional() const { return m_isOptional; }
    void setIsOptional(bool value) { m_isOptional = value; }
    bool needsUnloading() const { return m_needsUnloading; }
    void setNeedsUnloading(bool value) { m_needsUnloading = value; }
    bool needsRestart() const { return m_needsRestart; }
    void setNeedsRestart(bool value) { m_needsRestart = value; }
    bool pupItem() const { return m_pupItem; }
    void setPupItem(bool value) { m_pupItem = value; }
    bool removed() const { return m_removed; }
    void setRemoved(bool value) { m_removed = value; }
    QString adwareName() const { return m_adwareName; }
    void setAdwareName(const QString &value) { m_adwareName = value; }
    QString threatType() const { return m_threatType; }
    void setThreatType(const QString &value) { m_threatType = value; }
    QString action() const { return m_action; }
    void setAction(const QString &value) { m_action = value; }
    QString uuid() const { return m_uuid; }
    void setUuid(const QString &value) { m_uuid = value; }
    QString yaraRule() const { return m_yaraRule; }
    void setYaraRule(const QString &value) { m_yaraRule = value; }
    QString quitProcess() const { return m_quitProcess; }
    void setQuitProcess(const QString &value) { m_quitProcess = value; }

private:
    bool m_checkLaunchd = false;
    bool m_isOptional = false;
    bool m_needsUnloading = false;
    bool m_needsRestart = false;
    bool m_pupItem = false;
    bool m_removed = false;
    QString m_adwareName;
    QString m_threatType;
    QString m_action; // never coded
    QString m_uuid;
    QString m_yaraRule;
    QString m_quitProcess;
};

using AdwareRemovalActionPtr = std::shared_ptr<AdwareRemovalAction>;
