#pragma once

#include "engine/BrowserExtension.h"

#include <QByteArray>

// A Safari extension package (".safariextz", a xar archive), named by the
// "CFBundleDisplayName" of the "Info.plist" in its top folder.
class SafariExtension : public BrowserExtension
{
public:
    using BrowserExtension::BrowserExtension;

    static QString staticClassName() { return QStringLiteral("SafariExtension"); }
    QString archiveClassName() const override { return staticClassName(); }

    bool contentsMatchPattern(const QString &pattern) override;
    QString getName() override;

    // The "CFBundleDisplayName" of an XML property list; "" when there is none or the list is
    // not XML.
    static QString displayNameFromInfoPlist(const QByteArray &plist);

protected:
    std::optional<QByteArray> packageArchive() override;
};
