#pragma once

#include "engine/BrowserExtension.h"

#include <QByteArray>

// A Firefox extension: an unpacked folder or an ".xpi" package (ZIP) named by its
// "install.rdf" or by "extensionData/manifest.xml".
class FirefoxExtension : public BrowserExtension
{
public:
    using BrowserExtension::BrowserExtension;

    static QString staticClassName() { return QStringLiteral("FirefoxExtension"); }
    QString archiveClassName() const override { return staticClassName(); }

    bool contentsMatchPattern(const QString &pattern) override;
    QString getName() override;
    static QString getNameFromInstallRDF(const QString &path);
    static QString getNameFromManifestXML(const QString &path);

    // Parsers over bytes.
    // The name an install.rdf gives, or "[name not found in install.rdf]".
    static QString nameFromInstallRdf(const QByteArray &xml);
    // The root's first "shortname"; "[name not found in manifest.xml]" when there is none;
    // null when the document does not load.
    static QString nameFromManifestXml(const QByteArray &xml);

protected:
    std::optional<QByteArray> packageArchive() override;

private:
    static QString nameFromFolder(const QString &folder);
    QString nameFromPackage();
};
