#pragma once

#include "engine/BrowserExtension.h"

#include <QList>
#include <QStringList>

#include <functional>
#include <memory>

using BrowserExtensionPtr = std::shared_ptr<BrowserExtension>;

// Every installed extension of one browser, for every user and profile of the scanned machine.
// The subclasses walk the disk once, when they are created.
class BrowserExtCollection
{
public:
    BrowserExtCollection() = default;
    virtual ~BrowserExtCollection() = default;

    QList<BrowserExtensionPtr> extensionList;
    QStringList userNameList;
    QStringList profileNameList;

    BrowserExtensionPtr getExtension(qint64 index) const;
    qint64 getExtensionCount() const { return extensionList.size(); }
    QString getExtensionFilePath(qint64 index) const;
    QString getExtensionName(qint64 index) const;
    QList<BrowserExtensionPtr> extensionsForUserName(const QString &userName) const;
    QList<BrowserExtensionPtr> extensionsForBrowserProfile(const QString &profileName) const;
    QList<BrowserExtensionPtr> extensionsForBrowserProfile(const QString &profileName,
                                                           const QString &userName) const;
    void addUserName(const QString &name);
    void addProfileName(const QString &name);
    virtual bool shouldFileBeIgnored(const QString &fileName) const;

    QStringList getSystemReportInfoExt() const;
    QStringList getSystemReportInfo() const;
    static void addSystemReportItem(QStringList &lines, const QString &item, int indent);
    static void addSystemReportExtensionItem(QStringList &lines, BrowserExtension &extension,
                                             int indent);
    static void addSystemReportExtension(QStringList &lines, BrowserExtension &extension);

protected:
    // Runs one step of a walk; a failure ends that step only and is logged.
    static void guarded(const char *step, const std::function<void()> &work);
    // The user name (home folder name) of the user whose folder holds the path, or "".
    static QString userNameOf(const QString &path);
};
