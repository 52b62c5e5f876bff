/*
 * Names and searches Chrome extension records, and removes one extension from a profile's
 * preferences. A record is an unpacked folder whose last version folder holds manifest.json, a
 * package file, or a JSON description whose "external_crx" names a package. Names come from the
 * manifest; a "__MSG_key__" placeholder is resolved through an English locale's messages. Packages
 * are read through packageArchive, which drops the header, and only the needed members are read.
 * removeFromPrefs locates the entry under "extensions" → "settings" with JsonSpans and cuts out
 * its bytes, leaving every other byte unchanged.
 */
#include "engine/ChromeExtension.h"

#include "base/FolderPaths.h"
#include "base/ScanSkips.h"
#include "base/Unarchiver.h"
#include "base/Utility.h"
#include "engine/CrxHeader.h"
#include "engine/ExtensionFiles.h"
#include "platform/MachineRoot.h"
#include "platform/RegularFile.h"
#include "platform/SafeFileWrite.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSet>

#include <functional>

Q_LOGGING_CATEGORY(lcChromeExtension, "tessaly.engine.extensions")

namespace {
const QString unknownFormat = QStringLiteral("[unknown Chrome extension format]");
const QString noEnglishLocale = QStringLiteral("[no English locale folder found in extension]");

// Finds the byte spans of members in JSON text that is already known to be valid, so that one
// member can be cut out while every other byte (numbers of any size included) stays as it was.
class JsonSpans
{
public:
    // Byte offsets into the text: keyStart is the key's opening quote, and the value covers
    // [valueStart, valueEnd).
    struct Member
    {
        QString key;
        qsizetype keyStart = 0;
        qsizetype valueStart = 0;
        qsizetype valueEnd = 0;
    };

    explicit JsonSpans(const QByteArray &text)
        : m_text(text)
    {
    }

    // The members of the object whose "{" is at the position; false when there is none.
    bool members(qsizetype objectStart, QList<Member> &out)
    {
        m_pos = objectStart;
        if (peek() != '{')
            return false;
        ++m_pos;
        skipSpace();
        // An empty object "{}" succeeds with no members.
        if (peek() == '}')
            return true;
        for (;;) {
            skipSpace();
            Member member;
            member.keyStart = m_pos;
            if (!skipString())
                return false;
            member.key = decodeString(member.keyStart, m_pos);
            skipSpace();
            if (peek() != ':')
                return false;
            ++m_pos;
            skipSpace();
            member.valueStart = m_pos;
            if (!skipValue())
                return false;
            member.valueEnd = m_pos;
            out.append(member);
            skipSpace();
            if (peek() == ',') {
                ++m_pos;
                continue;
            }
            // After the last member the object must close with "}"; a missing comma or close gives
            // false.
            return peek() == '}';
        }
    }

    qsizetype firstNonSpace()
    {
        m_pos = 0;
        skipSpace();
        return m_pos;
    }

private:
    char peek() const { return m_pos < m_text.size() ? m_text.at(m_pos) : '\0'; }

    void skipSpace()
    {
        while (m_pos < m_text.size() && QByteArrayView(" \t\r\n").contains(m_text.at(m_pos)))
            ++m_pos;
    }

    bool skipString()
    {
        if (peek() != '"')
            return false;
        for (++m_pos; m_pos < m_text.size(); ++m_pos) {
            // A backslash skips the byte after it, so in "a\"b" the escaped quote does not end the
            // string.
            if (m_text.at(m_pos) == '\\')
                ++m_pos;
            else if (m_text.at(m_pos) == '"') {
                ++m_pos;
                return true;
            }
        }
        return false;
    }

    // Objects and arrays are walked recursively. Any other value (a number, true, false or null)
    // is taken as the run of bytes up to a delimiter, and an empty run fails. A number such as
    // 12345678901234567890 is therefore passed over as bytes and never converted.
    bool skipValue()
    {
        const char first = peek();
        if (first == '"')
            return skipString();
        if (first == '{' || first == '[') {
            const char close = first == '{' ? '}' : ']';
            ++m_pos;
            skipSpace();
            if (peek() == close) {
                ++m_pos;
                return true;
            }
            for (;;) {
                skipSpace();
                if (first == '{') {
                    if (!skipString())
                        return false;
                    skipSpace();
                    if (peek() != ':')
                        return false;
                    ++m_pos;
                    skipSpace();
                }
                if (!skipValue())
                    return false;
                skipSpace();
                if (peek() == ',') {
                    ++m_pos;
                    continue;
                }
                if (peek() != close)
                    return false;
                ++m_pos;
                return true;
            }
        }
        const qsizetype start = m_pos;
        while (m_pos < m_text.size() && !QByteArrayView(",}] \t\r\n").contains(m_text.at(m_pos)))
            ++m_pos;
        return m_pos > start;
    }

    QString decodeString(qsizetype start, qsizetype end) const
    {
        const QByteArray wrapped = '[' + m_text.mid(start, end - start) + ']';
        return QJsonDocument::fromJson(wrapped).array().at(0).toString();
    }

    const QByteArray &m_text;
    qsizetype m_pos = 0;
};

// Returns the first member with the key. When all is given, it receives every member of the object
// even if no key matches. The result is nothing when the object cannot be scanned.
std::optional<JsonSpans::Member> findMember(JsonSpans &spans, qsizetype objectStart,
                                            const QString &key, QList<JsonSpans::Member> *all)
{
    QList<JsonSpans::Member> members;
    if (!spans.members(objectStart, members))
        return std::nullopt;
    if (all)
        *all = members;
    for (const JsonSpans::Member &member : members) {
        if (member.key == key)
            return member;
    }
    return std::nullopt;
}

const QStringList &englishLocales()
{
    // Checked in this order, so "en" wins over "en_US" and "en_GB" when several exist.
    static const QStringList locales {QStringLiteral("en"), QStringLiteral("en_US"),
                                      QStringLiteral("en_GB")};
    return locales;
}

// Where a manifest's "__MSG_key__" name is looked up: an unpacked folder or a package's members.
struct LocaleSource
{
    bool hasLocales; // "_locales" exists
    std::function<bool(const QString &locale)> hasLocale;
    // The locale's "messages.json"; nothing when it cannot be read.
    std::function<std::optional<QByteArray>(const QString &locale)> messages;
};

QString nameWithLocales(const QByteArray &manifest, const LocaleSource &source)
{
    const QString name = ChromeExtension::nameFromManifest(manifest);
    const QString key = ChromeExtension::messageKey(name);
    // A name that is not a "__MSG_key__" placeholder, or a manifest without a "_locales" folder,
    // keeps the manifest's name as it is.
    if (key.isEmpty() || !source.hasLocales)
        return name;
    // Only the first English locale present is tried. An unreadable messages file keeps the
    // manifest name, and otherwise localizedMessage's result is used as given.
    for (const QString &locale : englishLocales()) {
        if (!source.hasLocale(locale))
            continue;
        const std::optional<QByteArray> messages = source.messages(locale);
        if (!messages)
            return name;
        return ChromeExtension::localizedMessage(*messages, key).value_or(name);
    }
    // A "_locales" folder with none of the English locales gives this marker, not the placeholder.
    return noEnglishLocale;
}

// Cuts the member out together with one neighbouring comma. For {"a":1,"b":2}, removing "a" cuts
// from its key to the key of "b", giving {"b":2}. Removing the last member "b" cuts from the end
// of 1 to the end of 2, giving {"a":1}. An object holding only that member is left empty.
QByteArray withoutMember(const QByteArray &text, const QList<JsonSpans::Member> &members,
                         qsizetype index)
{
    const JsonSpans::Member &member = members.at(index);
    qsizetype from = member.keyStart;
    qsizetype to = member.valueEnd;
    if (index + 1 < members.size())
        to = members.at(index + 1).keyStart;
    else if (index > 0)
        from = members.at(index - 1).valueEnd;
    QByteArray result = text;
    result.remove(from, to - from);
    return result;
}
} // namespace

bool ChromeExtension::contentsMatchPattern(const QString &pattern)
{
    return folderOrPackageContainsPattern(pattern);
}

std::optional<QByteArray> ChromeExtension::packageArchive()
{
    // A ".crx" path is the package itself, and a description uses its "external_crx" package; any
    // other record gives an empty path and so nothing.
    const QString package
        = filePath().endsWith(QLatin1String(".crx")) ? filePath() : getExternalCRXFile();
    if (package.isEmpty())
        return std::nullopt;
    const std::optional<QByteArray> bytes = readPackageFile(package);
    if (!bytes) {
        qCWarning(lcChromeExtension) << "cannot read the Chrome package" << package;
        return std::nullopt;
    }
    const CrxHeader header = CrxHeader::parse(*bytes);
    if (!header.ok()) {
        // A header that does not parse is noted as skipped; the warning is logged only when the
        // note call returns false.
        if (!ScanSkips::instance().note(package,
                                        QStringLiteral("not a Chrome package: ") + header.error()))
            qCWarning(lcChromeExtension)
                << "bad Chrome package" << package << ":" << header.error();
        return std::nullopt;
    }
    // Only the bytes from the header's payload offset on are returned, as the archive whose
    // members are read.
    return bytes->mid(header.payloadOffset());
}

QString ChromeExtension::getName()
{
    if (!name().isEmpty())
        return name();
    QString found;
    if (Utility::folderExists(filePath())) {
        QString lastVersion;
        // The version folder used is the last folder in ExtensionFiles::sortedEntries order. A
        // record with no version folder, or with no manifest in it, gives an empty name.
        for (const QString &entry : ExtensionFiles::sortedEntries(filePath())) {
            if (Utility::folderExists(entry))
                lastVersion = entry;
        }
        const QString manifest = lastVersion + QStringLiteral("/manifest.json");
        if (!lastVersion.isEmpty() && Utility::fileExists(manifest))
            found = getNameFromManifestFile(manifest);
        else
            found = QStringLiteral("");
    } else if (filePath().endsWith(QLatin1String(".json"))) {
        found = getNameFromExternalJSON();
    } else if (filePath().endsWith(QLatin1String(".crx"))) {
        found = getNameFromCRXFile();
    } else {
        found = QStringLiteral("");
    }
    setName(found);
    return found;
}

// The argument is not used: the package comes from packageArchive, which resolves a description's
// "external_crx" itself.
QString ChromeExtension::getNameFromCRXFile(const QString &)
{
    // Only the manifest and the English messages are read from the package.
    const QString locales = QStringLiteral("_locales/");
    bool hasLocales = false;
    QSet<QString> localeFolders;
    std::optional<QByteArray> manifest;
    QHash<QString, QByteArray> messages;
    // The filter notes every locale folder it is asked about under "_locales/", but lets through
    // only manifest.json and the messages.json of the English locales. "_locales/fr/messages.json"
    // records "fr" without being read, while "_locales/en/messages.json" is read and stored under
    // "en".
    const auto wanted = [&](const QString &name) {
        if (name == QLatin1String("manifest.json"))
            return true;
        if (!name.startsWith(locales))
            return false;
        hasLocales = true;
        const QString locale = name.mid(locales.size()).section(QLatin1Char('/'), 0, 0);
        localeFolders.insert(locale);
        return name == locales + locale + QStringLiteral("/messages.json")
            && englishLocales().contains(locale);
    };
    const bool read = readPackageMembers(wanted, [&](const QString &name, const QByteArray &data) {
        if (name == QLatin1String("manifest.json"))
            manifest = data;
        else
            messages.insert(name.section(QLatin1Char('/'), 1, 1), data);
        return true;
    });
    // A package that cannot be read whole, or that has no manifest.json, gives the unknown-format
    // marker.
    if (!read || !manifest)
        return unknownFormat;
    return nameWithLocales(*manifest,
                           {hasLocales,
                            [&](const QString &locale) { return localeFolders.contains(locale); },
                            [&](const QString &locale) -> std::optional<QByteArray> {
                                const auto found = messages.constFind(locale);
                                if (found == messages.cend())
                                    return std::nullopt;
                                return *found;
                            }});
}

QString ChromeExtension::getNameFromExternalJSON()
{
    return getNameFromCRXFile(getExternalCRXFile());
}

// Reads the manifest from disk and looks locales up in the "_locales" folder beside it; a missing
// or unreadable manifest gives an empty name.
QString ChromeExtension::getNameFromManifestFile(const QString &manifestPath)
{
    if (!Utility::fileExists(manifestPath))
        return QStringLiteral("");
    const RegularFile::Contents manifest = RegularFile::read(manifestPath);
    if (!manifest.ok())
        return {};
    const QString locales = QFileInfo(manifestPath).path() + QStringLiteral("/_locales/");
    return nameWithLocales(
        manifest.data,
        {Utility::folderExists(locales),
         [&](const QString &locale) { return Utility::folderExists(locales + locale); },
         [&](const QString &locale) -> std::optional<QByteArray> {
             const RegularFile::Contents messages
                 = RegularFile::read(locales + locale + QStringLiteral("/messages.json"));
             if (!messages.ok())
                 return std::nullopt;
             return messages.data;
         }});
}

QString ChromeExtension::getExternalCRXFile() const
{
    return externalCrxPath(filePath());
}

QString ChromeExtension::externalCrxPath(const QString &descriptionPath)
{
    // Folders and paths not ending in ".json" give an empty path. So do unreadable files, JSON
    // that is not an object, and a description without "external_crx".
    if (Utility::folderExists(descriptionPath) || !descriptionPath.endsWith(QLatin1String(".json")))
        return {};
    const RegularFile::Contents bytes = RegularFile::read(descriptionPath);
    if (!bytes.ok())
        return QStringLiteral("");
    const QJsonDocument document = QJsonDocument::fromJson(bytes.data);
    if (!document.isObject())
        return QStringLiteral("");
    const QJsonValue value = document.object().value(QStringLiteral("external_crx"));
    if (value.isUndefined())
        return {};
    const QString macPath = value.toString();
    // A non-string "external_crx" becomes "" and is refused here, along with relative paths.
    if (!macPath.startsWith(QLatin1Char('/'))) {
        qCWarning(lcChromeExtension)
            << "\"external_crx\" is not an absolute path in" << descriptionPath;
        return QStringLiteral("");
    }
    // The path names a file of the scanned machine: keep it below the machine's root.
    QString why;
    // The absolute path belongs to the scanned machine, so MachineRoot maps it to the host's path.
    // A path it cannot map, or one reached through a link, is not used.
    const std::optional<QString> host = MachineRoot::pathFromData(macPath, &why);
    if (!host || MachineRoot::reachedThroughLink(*host)) {
        qCWarning(lcChromeExtension)
            << "\"external_crx\" of" << descriptionPath
            << "is not used:" << (host ? QStringLiteral("reached through a link") : why);
        return QStringLiteral("");
    }
    return *host;
}

QString ChromeExtension::preferencesFilePath() const
{
    const QString library = FolderPaths::getSystemFolderPath(FolderPaths::UserLibrary);
    if (library.isEmpty())
        return QStringLiteral(""); // the scanned machine has no folder of the running user
    const QString chrome = library + QStringLiteral("/Application Support/Google/Chrome");
    // cleanPath drops a trailing "/", so ".../Chrome/Profile 1/Extensions/abc/" yields the
    // "Extensions" folder and then the profile ".../Chrome/Profile 1".
    const QString extensions = QFileInfo(QDir::cleanPath(filePath())).path();
    const QString profile = QFileInfo(extensions).path();
    // Only a record directly in a profile's "Extensions" folder, inside the running user's Chrome
    // folder, uses that profile's Preferences; any other record uses the "Default" profile's.
    if (QFileInfo(extensions).fileName() == QLatin1String("Extensions")
        && QFileInfo(profile).path() == chrome)
        return profile + QStringLiteral("/Preferences");
    return chrome + QStringLiteral("/Default/Preferences");
}

void ChromeExtension::removeFromPrefs()
{
    // The extension id is the record's last path component: "abc" for ".../Extensions/abc".
    const QString id = lastComponent(QDir::cleanPath(filePath()));
    const QString path = preferencesFilePath();
    if (!Utility::fileExists(path))
        return;
    const RegularFile::Contents bytes = RegularFile::read(path);
    if (!bytes.ok()) {
        qCWarning(lcChromeExtension) << "cannot read the Chrome preferences" << path;
        return;
    }
    const auto edited = preferencesWithoutExtension(bytes.data, id);
    // Nothing is written when the preferences are not a JSON object or hold no entry for the id.
    if (!edited)
        return;
    QString error;
    if (!SafeFileWrite::replaceContents(path, *edited, &error))
        qCWarning(lcChromeExtension)
            << "cannot rewrite the Chrome preferences" << path << ":" << error;
}

QString ChromeExtension::nameFromManifest(const QByteArray &manifest)
{
    const QJsonDocument document = QJsonDocument::fromJson(manifest);
    const QJsonValue name = document.object().value(QStringLiteral("name"));
    return name.isString() ? name.toString() : QString();
}

QString ChromeExtension::messageKey(const QString &name)
{
    // For "__MSG_appName__" (15 characters) the key is mid(6, 15 - 8) = "appName". The size check
    // leaves room for the 6-character prefix and the 2-character suffix.
    if (name.size() < 8 || !name.startsWith(QLatin1String("__MSG_"))
        || !name.endsWith(QLatin1String("__")))
        return QStringLiteral("");
    return name.mid(6, name.size() - 8);
}

std::optional<QString> ChromeExtension::localizedMessage(const QByteArray &messages,
                                                         const QString &key)
{
    const QJsonDocument document = QJsonDocument::fromJson(messages);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject entries = document.object();
    QJsonValue entry = entries.value(key);
    // The exact key is tried first and then its lower-case form, so "appName" can match "appname".
    if (entry.isUndefined())
        entry = entries.value(key.toLower());
    // Messages that are not a JSON object give nothing. A missing entry or a non-string "message"
    // gives an empty string, which nameWithLocales then uses as the name.
    const QJsonValue message = entry.toObject().value(QStringLiteral("message"));
    return message.isString() ? message.toString() : QString();
}

std::optional<QByteArray>
ChromeExtension::preferencesWithoutExtension(const QByteArray &preferences, const QString &id)
{
    // The whole text is checked with the JSON parser first, since JsonSpans only scans text
    // already known to be valid.
    if (!QJsonDocument::fromJson(preferences).isObject())
        return std::nullopt;
    JsonSpans spans(preferences);
    const auto extensions
        = findMember(spans, spans.firstNonSpace(), QStringLiteral("extensions"), nullptr);
    if (!extensions)
        return std::nullopt;
    const auto settings
        = findMember(spans, extensions->valueStart, QStringLiteral("settings"), nullptr);
    if (!settings)
        return std::nullopt;
    QList<JsonSpans::Member> members;
    // Looks up extensions → settings → id, keeping all of the settings members so the entry's
    // neighbours are known for the cut.
    const auto entry = findMember(spans, settings->valueStart, id, &members);
    if (!entry)
        return std::nullopt;
    // The entry is located among the members by its key offset; when the id is repeated, its first
    // occurrence is removed.
    for (qsizetype i = 0; i < members.size(); ++i) {
        if (members.at(i).keyStart == entry->keyStart)
            return withoutMember(preferences, members, i);
    }
    return std::nullopt;
}
