// Utility: folder walks, users, network probes, document validity, text search and versions.
#include "base/FileLookupCache.h"
#include "base/FileMD5Hash.h"
#include "base/FileManagerExtensions.h"
#include "base/FileText.h"
#include "base/MainBundle.h"
#include "base/NetworkRequests.h"
#include "base/PatternMatcher.h"
#include "base/SystemLogger.h"
#include "base/Utility.h"
#include "base/XMLDocumentExtensions.h"
#include "platform/FileDescriptor.h"
#include "platform/FolderDescent.h"
#include "platform/HostRoot.h"
#include "platform/MacSystemVersion.h"
#include "platform/OsRelease.h"
#include "platform/ProductSettings.h"
#include "platform/RegularFile.h"
#include "platform/Workspace.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStorageInfo>
#include <QStringDecoder>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <netdb.h>
#include <optional>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unicode/uniset.h>
#include <unistd.h>
#include <vector>

namespace {
// Settings key for the probed host; defaultProbeHost is used when the key is not set.
const QString probeHostKey = QStringLiteral("Network/ProbeHost");
const QString defaultProbeHost = QStringLiteral("www.example.com");
constexpr double hasNetworkTimeoutSeconds = 5;

// ---- Text search --------------------------------------------------------------------------

QString decodeStrict(const QByteArray &bytes, QStringConverter::Encoding encoding)
{
    // Stateless decoding makes each call independent; any invalid sequence turns the whole result
    // into a null text.
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    return decoder.hasError() ? QString() : text;
}

bool fileMatches(const QString &path, const PatternMatcher &pattern)
{
    // Data and text live only for this call, so a walk over large folders stays flat.
    return pattern.fileMatches(path);
}

QStringList egrepFile(const QString &path, const PatternMatcher &pattern)
{
    // fileExists follows links, so a missing path or a dangling link gives an empty list without
    // reading anything.
    if (Utility::fileExists(path) && fileMatches(path, pattern))
        return {path};
    return {};
}

// Files below the folder whose content matches, down to `levels` folder levels (negative: all).
// The walk goes by folder handles through real folders only, so every entry's kind is known
// from its listing; a folder that is itself a link (or is reached through one) gives nothing.
QStringList egrepTree(const QString &path, const PatternMatcher &pattern, int levels)
{
    const QString folder = path.size() > 1 && path.endsWith(u'/') ? path.chopped(1) : path;
    // The cache can exclude a folder from scanning, and then nothing below it is searched.
    if (!FileLookupCache::instance().shouldScanFile(folder))
        return {};
    QStringList found;
    for (const FileManagerExtensions::Entry &entry :
         FileManagerExtensions::treeEntries(path, levels)) {
        // Only entries that treeEntries marks as searchable and that are not folders are read.
        if (entry.isSearchable() && !entry.isFolder() && fileMatches(entry.path, pattern))
            found.append(entry.path);
    }
    return found;
}

QStringList egrepDepth(const QString &path, const PatternMatcher &pattern, int limit, int depth)
{
    if (!Utility::folderExists(path))
        return egrepFile(path, pattern);
    // Levels left are the limit less the current depth: limit 3 at depth 1 gives 2, at depth 5 it
    // gives 0 (this folder only); a negative limit means every depth.
    return egrepTree(path, pattern, limit < 0 ? -1 : std::max(0, limit - depth));
}

// ---- Documents ----------------------------------------------------------------------------

bool isValidXml(const QByteArray &data)
{
    // A null document from the validating reader means the data is not valid XML.
    return XMLDocumentExtensions::readValidMemory(data) != nullptr;
}

// ---- Network ------------------------------------------------------------------------------

QString probeHost()
{
    return ProductSettings::text(probeHostKey, defaultProbeHost);
}

// Body of a GET, or null when no HTTP answer came within the time-out.
QByteArray fetch(const QUrl &url, double timeoutSeconds)
{
    if (!url.isValid() || url.scheme().isEmpty())
        return {};
    QNetworkAccessManager manager;
    const std::unique_ptr<QNetworkReply> reply = NetworkRequests::exchange(
        manager, QByteArrayLiteral("GET"), NetworkRequests::request(url, timeoutSeconds));
    // A reply without an HTTP status code means no server answered; isWhole also rejects a reply
    // whose body did not arrive whole.
    if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()
        || !NetworkRequests::isWhole(reply.get()))
        return {};
    QByteArray body = reply->readAll();
    // An empty body becomes "", so a null result means only that no answer came.
    return body.isNull() ? QByteArray("") : body;
}

// ---- Users --------------------------------------------------------------------------------

std::optional<passwd> passwordEntry(uid_t uid, std::vector<char> &buffer)
{
    passwd entry {};
    passwd *found = nullptr;
    // The strings of the entry point into this buffer, which is why the caller owns it and must
    // keep it alive while it uses the entry.
    buffer.resize(16384);
    // A failed lookup and an unknown uid both answer no entry.
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return entry;
}

bool isGroupMember(const char *groupName, const char *userName)
{
    group entry {};
    group *found = nullptr;
    // A member list larger than 64 KiB makes getgrnam_r fail, and the user then counts as no
    // member.
    std::vector<char> buffer(65536);
    if (getgrnam_r(groupName, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    // Membership is read from the group's member list alone, which ends with a null pointer.
    for (char **member = found->gr_mem; member && *member; ++member) {
        if (std::strcmp(*member, userName) == 0)
            return true;
    }
    return false;
}

bool isDotted(const QString &value)
{
    // "450" splits into one part and is not dotted; "3.1.450" splits into three and is.
    return value.split(QLatin1Char('.')).size() > 1;
}

QString bundleText(const char *key)
{
    // A key the bundle lacks gives an empty text.
    return MainBundle::value(QString::fromLatin1(key)).toString();
}
} // namespace

// ---- Folder walks -------------------------------------------------------------------------

bool Utility::folderIsEmpty(const QString &path)
{
    // A path that is no folder, missing ones included, counts as empty.
    if (!folderExists(path))
        return true;
    // A folder reached through a link lists nothing, as its listing would.
    const QString folder = path.size() > 1 && path.endsWith(u'/') ? path.chopped(1) : path;
    // isSymbolicLink is also true for a folder inside one reached through a link.
    if (isSymbolicLink(folder))
        return true;
    // Read a batch at a time up to the first entry that counts: a folder of many names (the
    // quarantine's limit is 32 MiB of them) is never held whole just to learn it is not empty.
    FileDescriptor handle(
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    FolderDescent listing(FolderDescent::Order::Listing);
    // A folder that cannot be opened or entered is reported as empty.
    if (!handle.valid() || !listing.enter(std::move(handle), {}))
        return true;
    while (const std::optional<FolderDescent::Entry> entry = listing.next()) {
        struct stat info
        {
        };
        if (::fstatat(entry->folder, entry->name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0
            || S_ISLNK(info.st_mode))
            continue; // gone since it was listed, or a link
        // Aliases don't count as content, just as links don't.
        if (S_ISREG(info.st_mode) && isFileAliasAt(entry->folder, entry->name))
            continue;
        // The first entry that counts ends the walk at once.
        return false;
    }
    return true;
}

QString Utility::getNextFolderLevelPath(const QString &path, const QString &folder)
{
    // A plain text prefix test; a folder that is no whole ancestor is caught by the walk below.
    if (!path.startsWith(folder))
        return QString();
    QString container = folder;
    if (container.endsWith(QLatin1Char('/')) && container.size() > 1)
        container.chop(1);
    // A trailing "/" names the same item, not a level below it.
    QString item = path;
    // Every trailing "/" is removed, so "/a/b//" is the item "/a/b".
    while (item.size() > 1 && item.endsWith(QLatin1Char('/')))
        item.chop(1);
    QString previous;
    QString step = QFileInfo(item).path();
    if (step == container)
        return step;
    // Walk up, stopping at the root: a folder text that is no whole ancestor never matches.
    while (step != container) {
        if (step == QLatin1String("/") || step == QLatin1String(".") || step.isEmpty())
            return QString();
        previous = step;
        step = QFileInfo(step).path();
    }
    return previous;
}

QString Utility::findAppBundleFromPath(const QString &path)
{
    QString candidate = path;
    while (!candidate.isEmpty()) {
        // Example: "/Apps/X.app/Contents/MacOS/x" climbs until "/Apps/X.app", which ends in ".app"
        // and is a folder; QFileInfo::isDir follows links.
        if (candidate.endsWith(QLatin1String(".app")) && QFileInfo(candidate).isDir())
            return candidate;
        const QString parent = QFileInfo(candidate).path();
        if (parent == candidate)
            break; // "/" or "."
        candidate = parent;
    }
    return QString();
}

QList<QUrl> Utility::getFilesFoldersToUnlock(const QString &folder)
{
    QList<QUrl> files;
    // QDir::System brings in pipes, sockets and devices; hidden entries stay out because
    // QDir::Hidden is not asked for.
    const QFileInfoList entries
        = QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    for (const QFileInfo &entry : entries) {
        // isDir follows links, so a link to a folder is left out like a folder.
        if (!entry.isDir())
            files.append(QUrl::fromLocalFile(entry.absoluteFilePath()));
    }
    return files;
}

QSet<pid_t> Utility::pidsAccessingPath(const QString &path) const
{
    Q_UNUSED(path)
    return {};
}

// ---- Users --------------------------------------------------------------------------------

bool Utility::currentUserIsAdmin()
{
    // The real uid is tested here, while isCurrentUserRoot tests the effective one.
    if (getuid() == 0)
        return true;
    std::vector<char> buffer;
    const auto user = passwordEntry(getuid(), buffer);
    if (!user)
        return false;
    // Membership in any one of the three groups is enough.
    for (const char *groupName : {"sudo", "admin", "wheel"}) {
        if (isGroupMember(groupName, user->pw_name))
            return true;
    }
    return false;
}

bool Utility::isCurrentUserRoot()
{
    return geteuid() == 0;
}

QString Utility::getUserName(bool full)
{
    std::vector<char> buffer;
    const auto user = passwordEntry(getuid(), buffer);
    if (!user)
        return QString();
    if (!full)
        return QString::fromLocal8Bit(user->pw_name);
    // Only the first comma-separated field of the comment is kept: "Full Name,Room,," gives "Full
    // Name".
    return QString::fromLocal8Bit(user->pw_gecos ? user->pw_gecos : "")
        .section(QLatin1Char(','), 0, 0);
}

// ---- Network ------------------------------------------------------------------------------

bool Utility::isNetworkAvailable()
{
    // Reachable when the name resolves and the kernel has a route to it; a connected UDP
    // socket sends nothing.
    const QUrl hostUrl(QStringLiteral("//") + probeHost());
    addrinfo hints {};
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *addresses = nullptr;
    if (getaddrinfo(hostUrl.host().toUtf8().constData(), "443", &hints, &addresses) != 0)
        return false;
    bool routed = false;
    // The loop stops at the first address the kernel can route to.
    for (const addrinfo *address = addresses; address && !routed; address = address->ai_next) {
        const int fd = ::socket(address->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            continue;
        // Connecting a UDP socket only selects a route and sends no packet.
        routed = ::connect(fd, address->ai_addr, address->ai_addrlen) == 0;
        ::close(fd);
    }
    freeaddrinfo(addresses);
    return routed;
}

bool Utility::hasNetworkConnection()
{
    // A null result means that no HTTP answer came within five seconds.
    return !fetch(QUrl(QStringLiteral("https://") + probeHost() + QLatin1Char('/')),
                  hasNetworkTimeoutSeconds)
                .isNull();
}

bool Utility::canConnectToURL(const QString &url)
{
    return !fetch(QUrl(url), NetworkRequests::probeTimeoutSeconds()).isNull();
}

bool Utility::getURLPageContent(const QString &url, QString *results)
{
    // The page is fetched twice: once as a probe with the probe time-out, then for its body.
    if (!canConnectToURL(url))
        return false;
    // The second download has no time-out of its own: the platform's idle limit applies.
    const QByteArray body = fetch(QUrl(url), NetworkRequests::requestTimeoutSeconds());
    // A null results pointer answers false even though the page was fetched.
    if (body.isNull() || !results)
        return false;
    *results = decodeStrict(body, QStringConverter::Utf8);
    // An empty page and a body that is not valid UTF-8 both give an empty text and so false.
    return !results->isEmpty();
}

bool Utility::isURL(const QString &text)
{
    return text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"))
        || text.startsWith(QLatin1String("www."));
}

namespace {
void tellNotOpened(const QString &messageKey, const QString &infoKey, const QString &what)
{
    // The failure is logged before the alert, so it is recorded even if the alert cannot be shown.
    SystemLogger::instance().error("the desktop could not open %s", qUtf8Printable(what));
    Utility::showAlert(Utility::localizedString(messageKey),
                       Utility::localizedString(infoKey).arg(what));
}
} // namespace

void Utility::openURL(const QUrl &url)
{
    // The refusal is given to the workspace and is also run here when openURL answers false; a
    // local file gets the file texts, any other URL the URL texts.
    const Workspace::Refusal refused = [url] {
        if (url.isLocalFile())
            tellNotOpened(QStringLiteral("OpenFileFailedMessage"),
                          QStringLiteral("OpenFileFailedInfo"), url.toLocalFile());
        else
            tellNotOpened(QStringLiteral("OpenURLFailedMessage"),
                          QStringLiteral("OpenURLFailedInfo"), url.toString());
    };
    if (!Workspace::current()->openURL(url, refused))
        refused();
}

void Utility::openFilePath(const QString &path)
{
    openURL(QUrl::fromLocalFile(path));
}

void Utility::revealFilePath(const QString &path)
{
    const Workspace::Refusal refused = [path] {
        tellNotOpened(QStringLiteral("RevealFileFailedMessage"),
                      QStringLiteral("RevealFileFailedInfo"), path);
    };
    if (!Workspace::current()->activateFileViewerSelectingURLs({QUrl::fromLocalFile(path)},
                                                               refused))
        refused();
}

// ---- Documents ----------------------------------------------------------------------------

bool Utility::isValidXMLFile(const QString &path)
{
    if (!fileExists(path))
        return false;
    // A file larger than searchReadCap fails the read, which answers false.
    const RegularFile::Contents contents = RegularFile::read(path, searchReadCap);
    return contents.ok() && isValidXml(contents.data);
}

bool Utility::isValidXMLData(const QByteArray &data)
{
    // Null data answers false, while empty data is handed on to the reader.
    return !data.isNull() && isValidXml(data);
}

bool Utility::isValidJSONFile(const QString &path)
{
    if (!fileExists(path))
        return false;
    const RegularFile::Contents contents = RegularFile::read(path, searchReadCap);
    if (!contents.ok())
        return false;
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(contents.data, &error);
    // A parse error, or a document that is neither an object nor an array, answers false.
    return error.error == QJsonParseError::NoError && (document.isObject() || document.isArray());
}

// ---- Text search --------------------------------------------------------------------------

bool Utility::fileContainsText(const QString &path, const QString &pattern)
{
    if (!fileExists(path))
        return false;
    // The pattern is compiled on each call.
    const PatternMatcher compiled(pattern);
    return fileMatches(path, compiled);
}

QStringList Utility::egrep(const QString &pattern, const QString &path, bool recursive)
{
    // The flag is ignored: a folder is always searched at every depth.
    Q_UNUSED(recursive) // every caller searches all depths
    const PatternMatcher compiled(pattern);
    if (!folderExists(path))
        return egrepFile(path, compiled);
    return egrepTree(path, compiled, -1);
}

QStringList Utility::egrep(const QString &pattern, const QString &path, int recursionDepth,
                           int depth)
{
    const PatternMatcher compiled(pattern);
    return egrepDepth(path, compiled, recursionDepth, depth);
}

bool Utility::searchArrayWithString(const QStringList &array, const QString &text)
{
    bool found = false;
    for (const QString &element : array)
        found = element.compare(text, Qt::CaseInsensitive) == 0 || found;
    return found;
}

bool Utility::findNSStringInArray(const QStringList &array, const QString &text)
{
    // Exact and case-sensitive, unlike searchArrayWithString.
    return array.contains(text);
}

void Utility::logCharacterSet(const QString &setPattern)
{
    UErrorCode status = U_ZERO_ERROR;
    // This ICU constructor aliases the UTF-16 buffer of setPattern instead of copying it, so
    // setPattern must outlive set's construction.
    const icu::UnicodeString pattern(false, reinterpret_cast<const UChar *>(setPattern.utf16()),
                                     static_cast<int32_t>(setPattern.size()));
    const icu::UnicodeSet set(pattern, status);
    // The pattern line is printed before the status check, so an invalid pattern prints only that
    // line.
    std::fprintf(stderr, "logCharacterSet: %s\n", qPrintable(setPattern));
    if (U_FAILURE(status))
        return;
    QString line;
    // Each UTF-16 unit is tested by itself, from U+0000 to U+FFFE; the loop ends before 0xFFFF.
    for (char16_t unit = 0; unit < 0xFFFF; ++unit) {
        if (!set.contains(unit))
            continue;
        line.append(QChar(unit));
        if (line.size() == 20) {
            std::fprintf(stderr, "%s\n", qPrintable(line));
            line.clear();
        }
    }
    if (!line.isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(line));
}

// ---- Versions and system facts ------------------------------------------------------------

QString Utility::localizedString(const QString &key)
{
    const QString text = MainBundle::localizedText(key);
    // A key without a translation is returned as it is.
    return text.isNull() ? key : text;
}

QString Utility::getSystemVersion()
{
    return MacSystemVersion::text();
}

QString Utility::getSystemFriendlyVersion()
{
    // A version that cannot be read counts as 0.0.0, which maps to no release name.
    const QVersionNumber version = OsRelease::version().value_or(QVersionNumber(0, 0, 0));
    QString family = QStringLiteral("OS X");
    QString release;
    switch (version.minorVersion()) {
    case 8:
        release = QStringLiteral("Mountain Lion");
        break;
    case 9:
        release = QStringLiteral("Mavericks");
        break;
    case 10:
        release = QStringLiteral("Yosemite");
        break;
    case 11:
        release = QStringLiteral("El Capitan");
        break;
    case 12:
        family = QStringLiteral("macOS");
        release = QStringLiteral("Sierra");
        break;
    default:
        break;
    }
    // Version 10.12.6 gives "macOS Sierra 10.12.6" and 10.9.5 gives "OS X Mavericks 10.9.5"; a
    // minor number outside 8 to 12 leaves the release empty.
    return QStringLiteral("%1 %2 %3.%4.%5")
        .arg(family, release)
        .arg(version.majorVersion())
        .arg(version.minorVersion())
        .arg(version.microVersion());
}

QString Utility::getLanguage()
{
    // The locale name, for example "en_US".
    return QLocale::system().name();
}

QString Utility::getBootVolume()
{
    // The kernel command line as text.
    return QString::fromLocal8Bit(HostRoot::readValue(QStringLiteral("/proc/cmdline")));
}

QString Utility::getFileSystemVersion()
{
    const QStorageInfo root(QStringLiteral("/"));
    if (!root.isValid())
        return QString();
    // The type as the system names it, for example "ext4".
    return QString::fromUtf8(root.fileSystemType());
}

void Utility::getVolumeStats()
{
    for (QStorageInfo volume : QStorageInfo::mountedVolumes())
        volume.refresh();
}

QString Utility::getSystemArchitecture()
{
    return QStringLiteral("x64");
}

QString Utility::getAppName()
{
    return MainBundle::value(QStringLiteral("CFBundleDisplayName")).toString();
}

QString Utility::getAppVersion()
{
    const QString shortVersion = bundleText("CFBundleShortVersionString");
    const QString build = bundleText("CFBundleVersion");
    // When either key is missing the answer is "" rather than a half version.
    if (shortVersion.isEmpty() || build.isEmpty())
        return QStringLiteral("");
    // Short version "3.1" and build "450" give "3.1b450"; a dotted build such as "3.1.450" is
    // returned as it is.
    return isDotted(build) ? build : shortVersion + QLatin1Char('b') + build;
}

QString Utility::getRawAppVersion()
{
    const QString build = bundleText("CFBundleVersion");
    return !build.isEmpty() && isDotted(build) ? build : bundleText("CFBundleShortVersionString");
}

QString Utility::getProductVersion()
{
    const QString build = bundleText("CFBundleVersion");
    if (!build.isEmpty() && isDotted(build))
        return build;
    // Short version "3.1" and build "450" give "3.1.450".
    return bundleText("CFBundleShortVersionString") + QLatin1Char('.') + build;
}

QString Utility::getBundleID()
{
    return bundleText("CFBundleIdentifier");
}

QString Utility::getSystemUpTime()
{
    bool ok = false;
    // The first field of /proc/uptime is in seconds: "3725.70" gives "0d 01:02:05".
    const double uptime
        = HostRoot::readValue(QStringLiteral("/proc/uptime")).split(' ').value(0).toDouble(&ok);
    return ok ? formatTimeInterval(uptime) : QStringLiteral("");
}

QString Utility::formatTimeInterval(double seconds)
{
    double rest = seconds;
    long long days = 0;
    // Days come from dividing the double; hours, minutes and seconds from whole seconds, so
    // fractions of a second are dropped.
    if (rest >= 86400) {
        days = static_cast<long long>(rest / 86400);
        rest -= static_cast<double>(days) * 86400;
    }
    long long hours = 0;
    if (rest >= 3600) {
        hours = static_cast<long long>(rest) / 3600;
        rest -= static_cast<double>(hours) * 3600;
    }
    long long minutes = 0;
    if (rest >= 60) {
        minutes = static_cast<long long>(rest) / 60;
        rest -= static_cast<double>(minutes) * 60;
    }
    const long long wholeSeconds = static_cast<long long>(rest);
    // The precision .2 pads each field to two digits: 5 seconds print as "05".
    return QString::asprintf("%lldd %.2lld:%.2lld:%.2lld", days, hours, minutes, wholeSeconds);
}

QString Utility::computeFilePathMD5(const QString &path)
{
    // A missing path answers "", as does a file that cannot be hashed.
    if (!fileExists(path))
        return QStringLiteral("");
    // The whole file, however large: a hash of part of it would not identify it.
    return FileMD5Hash::fileMD5(path).value_or(QStringLiteral(""));
}
