#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class FakeMac;

// Archive entries in order: path inside the archive -> content.
using ArchiveEntries = QList<QPair<QString, QByteArray>>;

// Browser extension packages made in memory for the tests.
class ExtensionPackageBuilder
{
public:
    static QByteArray zip(const ArchiveEntries &entries);
    // "Cr24", version 2, the key and signature lengths, filler bytes of those lengths, the ZIP.
    static QByteArray crx2(const QByteArray &zip, quint32 keyLength = 294,
                           quint32 signatureLength = 256);
    // "Cr24", version 3, the signed header's length, filler of that length, the ZIP.
    static QByteArray crx3(const QByteArray &zip, quint32 headerLength = 600);
    static QByteArray xpi(const ArchiveEntries &entries) { return zip(entries); }
    // A xar archive, as Safari packages are.
    static QByteArray safariextz(const ArchiveEntries &entries);

    static QByteArray manifest(const QString &name, const QString &version = QStringLiteral("1.0"));
    static QByteArray messages(const QString &key, const QString &message);
    static QByteArray installRdf(const QString &name);
    static QByteArray infoPlist(const QString &displayName);
};

// A user's Chrome folder in a FakeMac: "Local State", profiles, extension folders, external
// descriptions and "Preferences".
class ChromeProfileBuilder
{
public:
    ChromeProfileBuilder(const FakeMac &mac, const QString &userHome);

    // Mac path of the user's Chrome folder.
    QString chromeFolder() const { return m_chrome; }
    // Writes "Local State" listing the profiles.
    void writeLocalState(const QStringList &profiles) const;
    // An unpacked extension: <profile>/Extensions/<id>/<version>/manifest.json (+ extra files).
    QString addExtension(const QString &profile, const QString &id, const QString &version,
                         const QByteArray &manifest, const ArchiveEntries &extra = {}) const;
    // A file in a folder below the Chrome folder ("External Extensions", "Default/External
    // Extensions"); returns its host path.
    QString addFile(const QString &relativePath, const QByteArray &content) const;
    QString writePreferences(const QString &profile, const QByteArray &json) const;

private:
    const FakeMac &m_mac;
    QString m_chrome;
};
