/*
 * Makes browser extension packages in memory. ZIP and xar come from libarchive, and CRX versions 2
 * and 3 are filler headers in front of a ZIP. Small templates supply the manifest, messages,
 * install.rdf and Info.plist text. ChromeProfileBuilder writes a user's Chrome tree into a
 * FakeMac. It works with Mac paths under the user's Chrome folder and leaves mapping to host
 * paths, and creating parents, to FakeMac.
 */
#include "ExtensionPackageBuilder.h"

#include "FakeMac.h"

#include <QtEndian>

#include <archive.h>
#include <archive_entry.h>
#include <stdexcept>

namespace {
QByteArray writeArchive(const ArchiveEntries &entries, bool asXar)
{
    archive *writer = archive_write_new();
    if (asXar)
        archive_write_set_format_xar(writer);
    else
        archive_write_set_format_zip(writer);
    // The whole archive must fit in this fixed 16 MiB buffer. libarchive writes into it and keeps
    // used up to date, and the buffer is cut to used at the end.
    QByteArray buffer(16 * 1024 * 1024, '\0');
    size_t used = 0;
    if (archive_write_open_memory(writer, buffer.data(), size_t(buffer.size()), &used)
        != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(writer));
    // Entries are written in list order. A path ending in "/" becomes a folder with size 0 and
    // mode 0755; anything else is a regular file with mode 0644 and its content's size.
    for (const auto &[path, content] : entries) {
        archive_entry *entry = archive_entry_new();
        const QByteArray name = path.toUtf8();
        archive_entry_set_pathname(entry, name.constData());
        const bool folder = path.endsWith(QLatin1Char('/'));
        archive_entry_set_filetype(entry, folder ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(entry, folder ? 0755 : 0644);
        archive_entry_set_size(entry, folder ? 0 : content.size());
        if (archive_write_header(writer, entry) != ARCHIVE_OK)
            throw std::runtime_error(archive_error_string(writer));
        if (!folder && !content.isEmpty())
            archive_write_data(writer, content.constData(), size_t(content.size()));
        archive_entry_free(entry);
    }
    // Closing writes the archive's final records, such as a ZIP's central directory, and sets used
    // to its full length. It must come before the truncation.
    archive_write_close(writer);
    archive_write_free(writer);
    buffer.truncate(qsizetype(used));
    return buffer;
}

QByteArray field(quint32 value)
{
    QByteArray bytes(4, '\0');
    // For example, field(2) gives the bytes 02 00 00 00.
    qToLittleEndian(value, bytes.data());
    return bytes;
}
} // namespace

QByteArray ExtensionPackageBuilder::zip(const ArchiveEntries &entries)
{
    return writeArchive(entries, false);
}

QByteArray ExtensionPackageBuilder::crx2(const QByteArray &zip, quint32 keyLength,
                                         quint32 signatureLength)
{
    // With the defaults, the fixed header is 16 bytes and is followed by 294 'k' bytes and 256 's'
    // bytes. The ZIP therefore starts at offset 566.
    return QByteArray("Cr24") + field(2) + field(keyLength) + field(signatureLength)
        + QByteArray(qsizetype(keyLength), 'k') + QByteArray(qsizetype(signatureLength), 's') + zip;
}

QByteArray ExtensionPackageBuilder::crx3(const QByteArray &zip, quint32 headerLength)
{
    // With the default length of 600, the 12-byte fixed header and the filler put the ZIP at
    // offset 612.
    return QByteArray("Cr24") + field(3) + field(headerLength)
        + QByteArray(qsizetype(headerLength), 'h') + zip;
}

QByteArray ExtensionPackageBuilder::safariextz(const ArchiveEntries &entries)
{
    return writeArchive(entries, true);
}

QByteArray ExtensionPackageBuilder::manifest(const QString &name, const QString &version)
{
    // Both values are replaced in one pass, so a name that itself contains "%2" is kept as
    // written. Values go between the quotes verbatim.
    return QStringLiteral("{\"manifest_version\": 2, \"name\": \"%1\", \"version\": \"%2\"}")
        .arg(name, version)
        .toUtf8();
}

QByteArray ExtensionPackageBuilder::messages(const QString &key, const QString &message)
{
    return QStringLiteral("{\"%1\": {\"message\": \"%2\", \"description\": \"x\"}}")
        .arg(key, message)
        .toUtf8();
}

QByteArray ExtensionPackageBuilder::installRdf(const QString &name)
{
    // The add-on id is fixed; only the display name varies.
    return QStringLiteral("<?xml version=\"1.0\"?>\n"
                          "<RDF xmlns=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"\n"
                          "     xmlns:em=\"http://www.mozilla.org/2004/em-rdf#\">\n"
                          "  <Description about=\"urn:mozilla:install-manifest\">\n"
                          "    <em:id>test@example.org</em:id>\n"
                          "    <em:name>%1</em:name>\n"
                          "  </Description>\n"
                          "</RDF>\n")
        .arg(name)
        .toUtf8();
}

QByteArray ExtensionPackageBuilder::infoPlist(const QString &displayName)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<plist version=\"1.0\">\n<dict>\n"
                          "  <key>CFBundleIdentifier</key><string>org.example.test</string>\n"
                          "  <key>CFBundleDisplayName</key><string>%1</string>\n"
                          "</dict>\n</plist>\n")
        .arg(displayName)
        .toUtf8();
}

// m_chrome is a Mac path, and every write below goes through FakeMac, which maps it to the host.
ChromeProfileBuilder::ChromeProfileBuilder(const FakeMac &mac, const QString &userHome)
    : m_mac(mac)
    , m_chrome(userHome + QStringLiteral("/Library/Application Support/Google/Chrome"))
{
}

void ChromeProfileBuilder::writeLocalState(const QStringList &profiles) const
{
    // For example, {"Default", "Profile 1"} gives {"profile": {"info_cache": {"Default": {"name":
    // "Person"}, "Profile 1": {"name": "Person"}}}}.
    QStringList entries;
    for (const QString &profile : profiles)
        entries.append(QStringLiteral("\"%1\": {\"name\": \"Person\"}").arg(profile));
    m_mac.writeFile(m_chrome + QStringLiteral("/Local State"),
                    QStringLiteral("{\"profile\": {\"info_cache\": {%1}}}")
                        .arg(entries.join(QStringLiteral(", ")))
                        .toUtf8());
}

QString ChromeProfileBuilder::addExtension(const QString &profile, const QString &id,
                                           const QString &version, const QByteArray &manifest,
                                           const ArchiveEntries &extra) const
{
    // The returned host path is the <id> folder, not the version folder. Extra files land beside
    // manifest.json in the version folder, with their relative paths kept.
    const QString folder
        = m_chrome + QLatin1Char('/') + profile + QStringLiteral("/Extensions/") + id;
    m_mac.writeFile(folder + QLatin1Char('/') + version + QStringLiteral("/manifest.json"),
                    manifest);
    for (const auto &[path, content] : extra)
        m_mac.writeFile(folder + QLatin1Char('/') + version + QLatin1Char('/') + path, content);
    return m_mac.path(folder);
}

QString ChromeProfileBuilder::addFile(const QString &relativePath, const QByteArray &content) const
{
    return m_mac.writeFile(m_chrome + QLatin1Char('/') + relativePath, content);
}

QString ChromeProfileBuilder::writePreferences(const QString &profile, const QByteArray &json) const
{
    return m_mac.writeFile(m_chrome + QLatin1Char('/') + profile + QStringLiteral("/Preferences"),
                           json);
}
