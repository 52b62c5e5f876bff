#pragma once

#include "engine/BrowserExtension.h"

#include <QByteArray>

#include <optional>

// A Chrome extension: an unpacked extension folder (its sub-folders are versions), a ".crx"
// package or an external ".json" description naming a package in "external_crx".
class ChromeExtension : public BrowserExtension
{
public:
    using BrowserExtension::BrowserExtension;

    static QString staticClassName() { return QStringLiteral("ChromeExtension"); }
    QString archiveClassName() const override { return staticClassName(); }

    bool contentsMatchPattern(const QString &pattern) override;
    QString getName() override;
    QString getNameFromCRXFile(const QString &unused = {});
    QString getNameFromExternalJSON();
    static QString getNameFromManifestFile(const QString &manifestPath);
    QString getExternalCRXFile() const;
    QString getExternalExtensionFile() const { return getExternalCRXFile(); }
    void removeFromPrefs();

    // The package an external description names, resolved below the scanned machine's root:
    // null for a folder or a path not ending in ".json"; "" when the file cannot be read, does
    // not hold a JSON object or names a path that is not absolute.
    static QString externalCrxPath(const QString &descriptionPath);
    // The "Preferences" file this extension's entry lives in (see removeFromPrefs).
    QString preferencesFilePath() const;

    // Parsers over bytes.
    // The manifest's "name"; null when it does not parse or has none.
    static QString nameFromManifest(const QByteArray &manifest);
    // The message key of a "__MSG_key__" name; "" for any other name.
    static QString messageKey(const QString &name);
    // The "message" of the entry under the key (or the key in lower case); null when there
    // is no such entry, nullopt when the messages do not parse.
    static std::optional<QString> localizedMessage(const QByteArray &messages, const QString &key);
    // The preferences without the entry "extensions"/"settings"/<id>, every other byte kept;
    // nullopt when there is no such entry or the text is not a JSON object.
    static std::optional<QByteArray> preferencesWithoutExtension(const QByteArray &preferences,
                                                                 const QString &id);

protected:
    std::optional<QByteArray> packageArchive() override;
};
