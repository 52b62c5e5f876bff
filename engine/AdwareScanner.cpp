/*
 * Loads an enciphered rule document, keeps it current on disk, and walks its families to find
 * adware on the machine. Construction calls loadSignatures, which opens the rule path and picks
 * one of four outcomes: a missing file gets the bundled copy installed, an unreadable file is left
 * alone while the bundle is read in memory, a valid file is loaded, and an invalid file is
 * reported or deleted before the bundled copy replaces it. A scan runs through walkFamilies. It
 * resets the per-scan singletons and starts the YARA, content and shared file passes. It turns
 * each item element into a removal action through parseAdwareItemNode and keeps the actions whose
 * targets exist, grouped by family. It then ends the passes and reports progress through the hook,
 * the service proxy or posted notifications. m_dataMutex guards the rule path, rule data,
 * validated file stamp, loaded path and pending notice; the scan fields are used without it.
 */
#include "engine/AdwareScanner.h"

#include "base/AppNotifier.h"
#include "base/ContentScanPass.h"
#include "base/FileLookupCache.h"
#include "base/FolderPaths.h"
#include "base/Logger.h"
#include "base/MainBundle.h"
#include "base/NetworkRequests.h"
#include "base/PatternMatcher.h"
#include "base/ProtectedFolders.h"
#include "base/RC4Encrypt.h"
#include "base/ScanLineBudget.h"
#include "base/ScanSkips.h"
#include "base/SearchBudget.h"
#include "base/SharedFilePass.h"
#include "base/StringExtensions.h"
#include "base/SystemLogger.h"
#include "base/Utility.h"
#include "base/XMLDocumentExtensions.h"
#include "base/ZelkNotification.h"
#include "engine/AdwareExtensionRemovalAction.h"
#include "engine/AdwareFileRemovalAction.h"
#include "engine/AdwareLoginRemovalAction.h"
#include "engine/ChromeExtCollection.h"
#include "engine/DetectedThreatsCoding.h"
#include "engine/ExclusionList.h"
#include "engine/FileQuarantine.h"
#include "engine/FirefoxExtCollection.h"
#include "engine/LoginItems.h"
#include "engine/SafariExtCollection.h"
#include "engine/ScanListingCache.h"
#include "engine/ScanState.h"
#include "engine/YaraScanPass.h"
#include "platform/EntryFolder.h"
#include "platform/FileDescriptor.h"
#include "platform/FolderChain.h"
#include "platform/MachineRoot.h"
#include "platform/ProductSettings.h"
#include "platform/RegularFile.h"
#include "platform/SafeFileMove.h"
#include "platform/SafeFileWrite.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {
// Names the walk compares against: the family attribute holding the display name, the element name
// every item must have, the family element name that marks a potentially unwanted family, and the
// only text that turns a flag attribute on.
const QString familyNameAttribute = QStringLiteral("name");
const QString itemElementName = QStringLiteral("item");
const QString pupThreatType = QStringLiteral("pup");
const QString trueText = QStringLiteral("true");

// A rule document fault that ends the walk (a family node that is no element, an item without
// content).
class RuleDocumentError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Lets applyFlags read node attributes through the same callable shape it uses for JSON maps.
QString attributeFlag(const SignatureNode &item, const char *name)
{
    return item.attribute(QLatin1StringView(name));
}

// Shared by the XML and JSON parsers. Each boolean flag is set only when its text is exactly
// "true", so "TRUE" or "1" leave it off; the quit value is passed through as raw text.
void applyFlags(AdwareRemovalAction &action, const std::function<QString(const char *)> &value)
{
    action.setCheckLaunchd(value("checklaunchd") == trueText);
    action.setIsOptional(value("optional") == trueText);
    action.setNeedsRestart(value("restart") == trueText);
    action.setNeedsUnloading(value("unload") == trueText);
    action.setQuitProcess(value("quit"));
}

// An absent or empty attribute gives -1, the depth the JSON parser also passes. Any other value is
// clamped into qint32, so 5000000000 becomes 2147483647 instead of wrapping.
qint32 recursionDepthOf(const QString &text)
{
    if (text.isEmpty())
        return -1;
    return qint32(qBound(qint64(std::numeric_limits<qint32>::min()),
                         SignatureData::integerValue(text),
                         qint64(std::numeric_limits<qint32>::max())));
}

// An item's rule text is the string value of its first child; an item with no children yields a
// null QString. yaraTexts can meet such items before the walk rejects them.
QString firstChildText(const SignatureNode &node)
{
    return node.children.isEmpty() ? QString() : node.children.first().stringValue;
}

// Names a rule item in the log lines about it: its family, type and (the start of) its text.
QString itemLabel(const QString &family, const SignatureNode &item)
{
    // Caps the logged text at 120 characters: a 300-character pattern is shown as its first 120
    // followed by "...".
    constexpr qsizetype shownText = 120;
    QString text = firstChildText(item);
    if (text.size() > shownText)
        text = text.left(shownText) + QStringLiteral("...");
    return QStringLiteral("%1: %2 %3").arg(family, item.attribute(QStringLiteral("type")), text);
}

// Joins every action description with commas; isDuplicateAdware searches this joined text for an
// item's description.
QString groupDescription(const AdwareDetectionGroup &group)
{
    QStringList parts;
    for (const AdwareRemovalActionPtr &item : group.adwareRemovals())
        parts.append(item->description());
    return parts.join(QLatin1Char(','));
}

// The rule texts of every "yara" item, in document order.
QStringList yaraTexts(const SignatureData &rules)
{
    QStringList texts;
    for (const SignatureNode &family : rules.signatureNodes()) {
        for (const SignatureNode &item : family.children) {
            // Only element children named item whose type is exactly "yara" contribute. Their
            // order here is the order the YARA pass receives them in.
            if (item.isElement() && item.name == itemElementName
                && item.attribute(QStringLiteral("type")) == QLatin1String("yara"))
                texts.append(firstChildText(item));
        }
    }
    return texts;
}

// Every content pattern ("havingContent") of the rule items, in document order.
QStringList contentPatterns(const SignatureData &rules)
{
    QStringList patterns;
    for (const SignatureNode &family : rules.signatureNodes()) {
        for (const SignatureNode &item : family.children) {
            // The attribute is read before the element test, but the condition below filters out
            // non-elements. Patterns repeated across items are kept, not de-duplicated.
            const QString pattern = item.attribute(QStringLiteral("havingContent"));
            if (item.isElement() && item.name == itemElementName && !pattern.isEmpty())
                patterns.append(pattern);
        }
    }
    return patterns;
}

// One read of each file for the scan's content patterns and YARA rules, with its threads.
void beginSharedFilePass(std::function<bool()> cancelled)
{
    // Only passes that have work are registered, so with no patterns and YARA inactive the shared
    // pass begins with an empty list. The cancel test is handed over so the pass can stop with the
    // scan.
    std::vector<const SharedFilePass::Analysis *> analyses;
    if (ContentScanPass::instance().hasPatterns())
        analyses.push_back(&ContentScanPass::instance());
    if (YaraScanPass::instance().isActive())
        analyses.push_back(&YaraScanPass::instance());
    SharedFilePass::instance().begin(analyses, std::move(cancelled));
}

// The pass's asked count becomes filesToRead. updateFraction then recomputes the share, which
// never goes down.
void adoptFiles(ScanProgress &progress, const SharedFilePass::Progress &files)
{
    progress.filesRead = files.filesRead;
    progress.filesAnswered = files.filesAnswered;
    progress.filesToRead = files.filesAsked;
    progress.updateFraction();
}

Logger &scanLog()
{
    return Logger::instance();
}

// The rule file's deciphered document, parsed, when the file is a valid rule file.
XmlDocumentPtr validSignatureDocument(const QString &path)
{
    // Missing or empty files and any suffix other than ref or xml are rejected before anything is
    // deciphered, so a json rule file never counts as valid here.
    if (!Utility::fileExists(path) || Utility::fileSize(path) <= 0)
        return nullptr;
    const QString extension = QFileInfo(path).suffix();
    if (extension != QLatin1String("ref") && extension != QLatin1String("xml"))
        return nullptr;
    // Both suffixes are deciphered with the program-wide key and parsed with CDATA sections kept
    // as separate nodes. A null result means the bytes did not form a valid document.
    return XMLDocumentExtensions::readValidMemory(AdwareScanner::decryptSignatureFileData(path),
                                                  XMLDocumentExtensions::CdataSections::Separate);
}

// What tells a changed file from the one read before: its device, inode, size, modification and
// change times. Empty when the file cannot be reached.
QByteArray fileStatus(const QString &path)
{
    struct stat info
    {
    };
    // stat follows symbolic links, so the stamp describes the file a link points to. On failure
    // the result is empty, and signatureFileIsValid never treats an empty stamp as a match.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    // Seven 64-bit fields packed as raw bytes. Two stamps are equal only when device, inode, size
    // and both nanosecond timestamps all match, so a rewrite that keeps the size and mtime still
    // differs by ctime.
    const qint64 fields[]
        = {qint64(info.st_dev),         qint64(info.st_ino),          qint64(info.st_size),
           qint64(info.st_mtim.tv_sec), qint64(info.st_mtim.tv_nsec), qint64(info.st_ctim.tv_sec),
           qint64(info.st_ctim.tv_nsec)};
    return QByteArray(reinterpret_cast<const char *>(fields), sizeof fields);
}

// Removes the rule file through the folder its read went through, never through another link.
bool removeRuleFile(const QString &path)
{
    // unlinkat with flags 0 removes a non-directory entry by name inside the opened folder. The
    // result is false when the folder cannot be opened, the name is empty or the unlink fails; a
    // failed unlink leaves errno for the caller's warning.
    const FileDescriptor folder = EntryFolder::open(path);
    const QByteArray name = EntryFolder::name(path);
    return folder.valid() && !name.isEmpty() && ::unlinkat(folder.get(), name.constData(), 0) == 0;
}

// The bundled rule file, written with the shipped key; empty when the program ships none.
QString bundledRulePath()
{
    // Looks up the resource named "signatures" with suffix "ref" in the main bundle.
    return MainBundle::pathForResource(QStringLiteral("signatures"), QStringLiteral("ref"));
}

// Stored form: each Latin-1 character of the document as two hex digits, enciphered.
QByteArray decipherRules(QByteArray stored, const QString &key)
{
    // The keystream is applied in place, then the hex text is turned back into the document. A
    // failed cipher step gives an empty array, which every caller treats as unreadable.
    if (!RC4Encrypt().encryptInPlace(stored, key))
        return {};
    return StringExtensions::utf16FromHex(std::move(stored));
}

// The bundled rule file in the form the installed one is read in: enciphered with the
// program-wide key, which a site may have set to its own. Empty when it cannot be read.
QByteArray bundledRulesToInstall(const QString &resource)
{
    // A failed read or an empty resource gives an empty result, which installInternalSigFile logs
    // as a read failure. When the main key equals the shipped key, the stored bytes are installed
    // unchanged.
    RegularFile::Contents contents = RegularFile::read(resource);
    if (!contents.ok() || contents.data.isEmpty())
        return {};
    QByteArray stored = std::move(contents.data);
    const QString key = RC4Encrypt::mainKey();
    if (key == RC4Encrypt::shippedKey())
        return stored;
    // The cipher is a keystream: taken off with one key, it is put back on with the other.
    if (!RC4Encrypt().encryptInPlace(stored, RC4Encrypt::shippedKey())
        || !RC4Encrypt().encryptInPlace(stored, key))
        return {};
    return stored;
}

// A copy of the rule file at the installed place; what was there stays as it was until the
// copy is whole, and a link there is replaced, never written through.
bool installCopy(const QString &source, const QString &target, QString *error)
{
    const RegularFile::Contents contents = RegularFile::read(source);
    // error must point to a string, since it is written without a null check. The source is read
    // whole into memory before the target is touched.
    if (!contents.ok()) {
        *error = QStringLiteral("%1 cannot be read").arg(source);
        return false;
    }
    const SafeFileWrite::Options options = SafeFileWrite::Options::replacingEntry();
    return SafeFileWrite::replaceContents(target, contents.data, options, error);
}
} // namespace

// With a caller uid set, the notification is sent to that user; otherwise it is posted without a
// target user. postNotification logs a warning when this returns false.
bool ZelkScanNotificationPoster::post(const QString &name, const QVariantMap &parameters,
                                      const AppNotifier *notifier)
{
    if (m_callerUid)
        return ZelkNotification::postNotificationToUser(name, parameters, notifier, *m_callerUid);
    return ZelkNotification::postNotification(name, parameters, notifier);
}

// Answered files and scanned families count together over their sum, and the value only grows.
// With 30 of 100 files answered and 2 of 10 families scanned, it is 32/110 ≈ 0.29, and a later
// lower value is ignored. With both totals at zero the fraction stays as it was.
void ScanProgress::updateFraction()
{
    const qint64 total = filesToRead + familiesTotal;
    if (total > 0)
        fraction = std::max(fraction, double(filesAnswered + familiesScanned) / double(total));
}

// ---- Creation -----------------------------------------------------------------------------

AdwareScanner &AdwareScanner::instance()
{
    // Built once, on the first call; building it already loads the rules.
    static AdwareScanner scanner;
    return scanner;
}

// An empty path makes getSignatureFilePath fall back to the default location.
AdwareScanner::AdwareScanner()
    : AdwareScanner(QString())
{
}

// The path is stored before loadSignatures runs, because loadSignatures reads it to pick the file
// and to decide whether an invalid file may be deleted.
AdwareScanner::AdwareScanner(const QString &signatureFilePath)
    : m_sigFilePath(signatureFilePath)
    , m_poster(std::make_shared<ZelkScanNotificationPoster>())
    , m_logger(std::make_unique<Logger>(Logger::defaultLogFilePath()))
{
    // The browser extensions are listed when a scan begins, or when an item first asks.
    loadSignatures();
}

AdwareScanner::~AdwareScanner() = default;

void AdwareScanner::setNotificationPoster(std::shared_ptr<ScanNotificationPoster> poster)
{
    // A null argument restores the default poster, so m_poster never becomes null and
    // postNotification can call it without a check.
    m_poster = poster ? std::move(poster) : std::make_shared<ZelkScanNotificationPoster>();
}

void AdwareScanner::setProgressHook(std::function<void(const ScanProgress &)> hook)
{
    m_progressHook = std::move(hook);
}

// ---- Rule file ----------------------------------------------------------------------------

QString AdwareScanner::defaultSignatureFilePath()
{
    // Every call creates the product data folder chain. A failure is only logged and the path is
    // returned anyway, so a later write there fails with its own error.
    const QString folder
        = FolderPaths::expandTilde(FolderPaths::getSystemFolderPath(FolderPaths::ProductData));
    QString why;
    if (!FileDescriptor(FolderChain::open(folder, true, &why)).valid())
        scanLog().writeLog(QStringLiteral("could not create folder: %1: %2").arg(folder, why));
    return folder + QLatin1Char('/') + signatureFileName();
}

QString AdwareScanner::getSignatureFilePath() const
{
    // The explicit path is read under the mutex; the default is computed outside it.
    const QString explicitPath = sigFilePath();
    return explicitPath.isEmpty() ? defaultSignatureFilePath() : explicitPath;
}

QString AdwareScanner::sigFilePath() const
{
    QMutexLocker lock(&m_dataMutex);
    return m_sigFilePath;
}

void AdwareScanner::setSigFilePath(const QString &path)
{
    QMutexLocker lock(&m_dataMutex);
    m_sigFilePath = path;
}

SignatureDataPtr AdwareScanner::signatureData() const
{
    QMutexLocker lock(&m_dataMutex);
    return m_signatureData;
}

void AdwareScanner::setSignatureData(const SignatureDataPtr &data)
{
    QMutexLocker lock(&m_dataMutex);
    m_signatureData = data;
}

bool AdwareScanner::isValidSignatureFile(const QString &path)
{
    return validSignatureDocument(path) != nullptr;
}

// Skips the decipher and parse only when this path is the one loadValidSignatureFile last accepted
// and its stamp is unchanged. The lock is released before the full check, so the slow read does
// not hold m_dataMutex.
bool AdwareScanner::signatureFileIsValid(const QString &path) const
{
    {
        QMutexLocker lock(&m_dataMutex);
        if (m_validatedRuleFile && m_validatedRuleFile->path == path) {
            const QByteArray status = fileStatus(path);
            if (!status.isEmpty() && status == m_validatedRuleFile->status)
                return true;
        }
    }
    return isValidSignatureFile(path);
}

QByteArray AdwareScanner::decryptSignatureFileData(const QString &path)
{
    // A failed read gives an empty array, the same as a failed decipher.
    RegularFile::Contents contents = RegularFile::read(path);
    return contents.ok() ? decryptSignatureData(std::move(contents.data)) : QByteArray();
}

QByteArray AdwareScanner::decryptSignatureData(QByteArray stored)
{
    return decipherRules(std::move(stored), RC4Encrypt::mainKey());
}

bool AdwareScanner::readSignaturesFromFile()
{
    return readSignaturesFromFile(getSignatureFilePath());
}

// Chooses by suffix. An xml file is used as is when it parses as plain XML and is deciphered
// otherwise. A ref file is always deciphered and succeeds only if at least one adware rule loads.
// A json file is parsed as JSON. Each accepting branch replaces the data and the loaded path
// first, so a ref yielding zero rules still replaces the held rules before returning false.
bool AdwareScanner::readSignaturesFromFile(const QString &path)
{
    if (!Utility::fileExists(path))
        return false;
    const QString extension = QFileInfo(path).suffix();
    if (extension == QLatin1String("xml")) {
        QByteArray data;
        if (Utility::isValidXMLFile(path))
            data = RegularFile::read(path).data;
        if (data.isEmpty())
            data = decryptSignatureFileData(path);
        if (data.isEmpty())
            return false;
        setSignatureData(SignatureData::initWithXMLData(data));
        rememberLoadedRulePath(path);
        return true;
    }
    if (extension == QLatin1String("ref")) {
        const QByteArray data = decryptSignatureFileData(path);
        if (data.isEmpty())
            return false;
        const SignatureDataPtr loaded = SignatureData::initWithXMLData(data);
        setSignatureData(loaded);
        rememberLoadedRulePath(path);
        return loaded->loadedAdwareSigCount() > 0;
    }
    if (extension == QLatin1String("json")) {
        if (!Utility::isValidJSONFile(path))
            return false;
        const RegularFile::Contents contents = RegularFile::read(path);
        if (!contents.ok())
            return false;
        setSignatureData(SignatureData::initWithJSONData(contents.data));
        rememberLoadedRulePath(path);
        return true;
    }
    // Any other suffix is rejected and the held rules stay as they were.
    return false;
}

void AdwareScanner::rememberLoadedRulePath(const QString &path)
{
    QMutexLocker lock(&m_dataMutex);
    m_loadedRulePath = path;
}

bool AdwareScanner::installInternalSigFile()
{
    const QString resource = bundledRulePath();
    if (resource.isEmpty())
        return false;
    // The bundled copy only ever replaces the rule file at the default location.
    const QString target = defaultSignatureFilePath();
    const QByteArray stored = bundledRulesToInstall(resource);
    // Starts as a read failure so that an empty bundle result logs that reason; replaceContents
    // overwrites it with its own reason when the write fails.
    QString error = QStringLiteral("%1 cannot be read").arg(resource);
    if (stored.isEmpty()
        || !SafeFileWrite::replaceContents(target, stored, SafeFileWrite::Options::replacingEntry(),
                                           &error)) {
        SystemLogger::instance().error("cannot install the bundled rule file at %s: %s",
                                       qUtf8Printable(target), qUtf8Printable(error));
        return false;
    }
    return true;
}

// Deciphers the bundle in memory with the shipped key and leaves the installed file untouched. The
// loaded path then names the bundle resource, and announceScan reports that path.
bool AdwareScanner::readBundledSignatures()
{
    const QString resource = bundledRulePath();
    if (resource.isEmpty())
        return false;
    RegularFile::Contents contents = RegularFile::read(resource);
    if (!contents.ok())
        return false;
    const QByteArray document = decipherRules(std::move(contents.data), RC4Encrypt::shippedKey());
    if (document.isEmpty())
        return false;
    const SignatureDataPtr loaded = SignatureData::initWithXMLData(document);
    setSignatureData(loaded);
    rememberLoadedRulePath(resource);
    return loaded->loadedAdwareSigCount() > 0;
}

bool AdwareScanner::extractDefaultSignatures()
{
    // Reads only after a successful install, and always reads the default location, even when the
    // caller named another path.
    return installInternalSigFile() && readSignaturesFromFile(defaultSignatureFilePath());
}

bool AdwareScanner::loadValidSignatureFile(const QString &path)
{
    // Taken before the read: a change during the read shows as a changed status later.
    const QByteArray status = fileStatus(path);
    // One read and one parse serve both the check and the load.
    const XmlDocumentPtr document = validSignatureDocument(path);
    if (!document)
        return false;
    {
        QMutexLocker lock(&m_dataMutex);
        // The stamp is recorded once the document validates, before loading, so
        // signatureFileIsValid can skip re-reading this same unchanged file.
        m_validatedRuleFile = FileStamp {path, status};
    }
    // Only ref files must yield at least one rule; a deciphered xml file is accepted even with
    // none.
    const bool stored = QFileInfo(path).suffix() == QLatin1String("ref");
    // A plain document is read as it stands, as readSignaturesFromFile does.
    if (!stored && Utility::isValidXMLFile(path))
        return readSignaturesFromFile(path);
    // Builds the rules from the document already parsed above, so the file is not deciphered a
    // second time.
    const SignatureDataPtr loaded = SignatureData::initWithXMLDocument(document.get());
    setSignatureData(loaded);
    rememberLoadedRulePath(path);
    return !stored || loaded->loadedAdwareSigCount() > 0;
}

// Missing, unreadable, valid and invalid files each take their own branch below.
void AdwareScanner::loadSignatures()
{
    const QString path = getSignatureFilePath();
    const bool callerNamedPath = !sigFilePath().isEmpty();
    // The open only classifies the file; the loaders below read its contents afresh.
    const RegularFile::Opened file = RegularFile::open(path);
    bool loaded = false;
    if (file.status == RegularFile::Status::Missing) {
        loaded = extractDefaultSignatures();
    } else if (!file.ok()) {
        // A file that cannot be read may hold newer rules than the bundle: it stays as it is,
        // and the bundled rules are read from the bundle itself.
        const QString why = file.why.isEmpty() ? QStringLiteral("it cannot be read") : file.why;
        SystemLogger::instance().error("the rule file %s is not read: %s", qUtf8Printable(path),
                                       qUtf8Printable(why));
        readBundledSignatures();
        return;
    } else if (loadValidSignatureFile(path)) {
        loaded = true;
    } else {
        // A file the caller named is theirs: it is reported, never deleted.
        if (callerNamedPath) {
            SystemLogger::instance().error("the rule file %s is not valid", qUtf8Printable(path));
        } else if (!removeRuleFile(path)) {
            SystemLogger::instance().warn("cannot delete the invalid rule file %s: %s",
                                          qUtf8Printable(path), std::strerror(errno));
        }
        loaded = extractDefaultSignatures();
        if (loaded) {
            const QString notice = QStringLiteral(
                "The rule file %1 is not valid; the bundled rules are used instead.");
            // The leveled log escapes whole lines itself.
            SystemLogger::instance().error("%s", qUtf8Printable(notice.arg(path)));
            QMutexLocker lock(&m_dataMutex);
            // Kept with control characters escaped for the console. The next announceScan shows it
            // once and clears it.
            m_rulesNotice = notice.arg(StringExtensions::escapingControlCharacters(path));
        }
    }
    // A last attempt when every branch above failed to load rules. Its result is ignored.
    if (!loaded)
        extractDefaultSignatures();
}

bool AdwareScanner::updateSignatureFile(const QString &pathOrAddress, QString *error)
{
    // Decoded as a file address, percent escapes included, as the file tests do.
    const QString path = pathOrAddress.startsWith(QLatin1String("file://"))
        ? QUrl(pathOrAddress).toLocalFile()
        : pathOrAddress;
    // error is left untouched on these early failures; only a failed install fills it.
    if (path.isEmpty() || !Utility::fileExists(path) || !isValidSignatureFile(path))
        return false;
    const QString target = getSignatureFilePath();
    // When the source already is the installed file, only a reload happens; copying it and then
    // removing the source would delete the rules. canonicalFilePath is empty for a missing file,
    // so a target that does not exist never matches.
    if (QFileInfo(path).canonicalFilePath() == QFileInfo(target).canonicalFilePath()) {
        loadSignatures();
        return true;
    }
    QString why;
    if (!installCopy(path, target, &why)) {
        SystemLogger::instance().error("cannot install the rule file %s at %s: %s",
                                       qUtf8Printable(path), qUtf8Printable(target),
                                       qUtf8Printable(why));
        if (error)
            *error = why;
        return false;
    }
    // The source is removed only after a successful install, and the result of the removal is
    // ignored.
    RegularFile::remove(path);
    loadSignatures();
    return true;
}

// The bytes are stored enciphered exactly as received, after a trial decipher and parse in memory
// accepts them. The target is the current rule path, explicit or default.
bool AdwareScanner::installSignatureData(const QByteArray &data, QString *error)
{
    if (data.isEmpty()
        || !XMLDocumentExtensions::readValidMemory(decryptSignatureData(data),
                                                   XMLDocumentExtensions::CdataSections::Separate))
        return false;
    const QString target = getSignatureFilePath();
    QString why;
    if (!SafeFileWrite::replaceContents(target, data, SafeFileWrite::Options::replacingEntry(),
                                        &why)) {
        SystemLogger::instance().error("cannot install the rule file at %s: %s",
                                       qUtf8Printable(target), qUtf8Printable(why));
        if (error)
            *error = why;
        return false;
    }
    loadSignatures();
    return true;
}

// True whenever any rules object is held after the reload, even one with no families.
bool AdwareScanner::checkValidSignatures()
{
    loadSignatures();
    return signatureData() != nullptr;
}

bool AdwareScanner::signatureFileExists() const
{
    return Utility::fileExists(getSignatureFilePath());
}

bool AdwareScanner::downloadSignatureFile()
{
    // The site comes from product settings, with a built-in default. Any scheme other than https
    // is refused before a request is made.
    const QUrl site(ProductSettings::text(QStringLiteral("Network/WebSiteURL"),
                                          QStringLiteral("https://www.tessaly.com")));
    if (site.scheme() != QLatin1String("https")) {
        SystemLogger::instance().error("the web site address is not an HTTPS address");
        return false;
    }
    // The network exchange below needs an application object; without one the download fails early
    // and is logged.
    if (!QCoreApplication::instance()) {
        SystemLogger::instance().error("the rule file download needs an application object");
        return false;
    }
    QNetworkAccessManager network;
    // Resolving an absolute path replaces the site's path, so only the scheme and host of the
    // setting are kept.
    const QNetworkRequest request = NetworkRequests::download(
        site.resolved(QUrl(QStringLiteral("/antimalware/mac/signatures"))),
        NetworkRequests::requestTimeoutSeconds());
    const std::unique_ptr<QNetworkReply> reply
        = NetworkRequests::exchange(network, QByteArrayLiteral("GET"), request);
    // A reply that is not whole reports that reason first; the network error string is used only
    // when that reason is empty.
    QString why = NetworkRequests::notWholeReason(reply.get());
    if (why.isEmpty() && reply->error() != QNetworkReply::NoError)
        why = reply->errorString();
    if (!why.isEmpty()) {
        SystemLogger::instance().error("rule file download failed: %s", qUtf8Printable(why));
        return false;
    }
    // Downloaded bytes are installed only once they validate, from memory.
    return installSignatureData(reply->readAll()) && signatureFileExists();
}

// ---- Rule items ---------------------------------------------------------------------------

bool AdwareScanner::isExtensionRuleType(const SignatureNode &item)
{
    const QString type = item.attribute(QStringLiteral("type"));
    return type == QLatin1String("extName") || type == QLatin1String("extContent");
}

// Unknown types give null. So do the extension types when m_ignoreBrowserExtensions is set, and so
// does any exception, which is logged. Extension types match against the collections listed at
// scan start.
AdwareRemovalActionPtr AdwareScanner::parseAdwareItemNode(const SignatureNode &item,
                                                          const QString &adwareName)
{
    try {
        if (m_ignoreBrowserExtensions && isExtensionRuleType(item))
            return nullptr;
        const QString type = item.attribute(QStringLiteral("type"));
        const QString scanPath = item.attribute(QStringLiteral("scanPath"));
        const QString content = firstChildText(item);
        const QString relativeTo = item.attribute(QStringLiteral("relativeTo"));
        const QString fileName = item.attribute(QStringLiteral("filename"));
        const QString havingContent = item.attribute(QStringLiteral("havingContent"));
        const QString subFile = item.attribute(QStringLiteral("subfile"));
        // -1 when the attribute is absent or empty.
        const qint32 depth = recursionDepthOf(item.attribute(QStringLiteral("recursionDepth")));

        AdwareRemovalActionPtr action;
        // Carries the same rule text that yaraTexts handed to the YARA pass when the scan began,
        // together with the scan path and depth.
        if (type == QLatin1String("yara")) {
            action = std::make_shared<AdwareFileRemovalAction>(
                adwareName, content, scanPath, relativeTo, fileName, havingContent, subFile, depth);
        } else if (type == QLatin1String("extName")) {
            action = std::make_shared<AdwareExtensionRemovalAction>(
                adwareName, findMatchingExtensions(content, havingContent));
        } else if (type == QLatin1String("extContent")) {
            // Matches on content alone, with an empty name pattern.
            action = std::make_shared<AdwareExtensionRemovalAction>(
                adwareName, findMatchingExtensions(QLatin1String(""), content));
        } else if (type == QLatin1String("path")) {
            action = std::make_shared<AdwareFileRemovalAction>(adwareName, content, relativeTo,
                                                               havingContent);
        } else if (type == QLatin1String("contentAtPath")) {
            action = std::make_shared<AdwareFileRemovalAction>(
                adwareName, content, relativeTo, fileName, havingContent, subFile, depth);
        } else if (type == QLatin1String("login")) {
            action = std::make_shared<AdwareLoginRemovalAction>(adwareName, content);
        } else {
            return nullptr;
        }
        // Flags are applied the same way once an action of any type exists.
        applyFlags(*action, [&item](const char *name) { return attributeFlag(item, name); });
        return action;
    } catch (const std::exception &error) {
        SystemLogger::instance().error("EXCEPTION: AdwareScanner:parseAdwareItemNode: %s",
                                       error.what());
    } catch (...) {
        SystemLogger::instance().error("EXCEPTION: AdwareScanner:parseAdwareItemNode: %s",
                                       "unknown exception");
    }
    return nullptr;
}

// JSON counterpart of parseAdwareItemNode: a missing key reads as a null QString. It has no yara
// type, and contentAtPath always gets depth -1.
AdwareRemovalActionPtr AdwareScanner::parseAdwareItemSignature(const QVariantMap &item,
                                                               const QString &adwareName)
{
    const auto text = [&item](const char *key) {
        const QVariant value = item.value(QString::fromLatin1(key));
        return value.isValid() ? value.toString() : QString();
    };
    try {
        const QString type = text("type");
        AdwareRemovalActionPtr action;
        if (type == QLatin1String("extName")) {
            action = std::make_shared<AdwareExtensionRemovalAction>(
                adwareName, findMatchingExtensions(text("name"), text("havingContent")));
        } else if (type == QLatin1String("extContent")) {
            action = std::make_shared<AdwareExtensionRemovalAction>(
                adwareName, findMatchingExtensions(QLatin1String(""), text("content")));
        } else if (type == QLatin1String("path")) {
            // Unlike the other fields, a missing path becomes an empty, non-null string.
            QString path = text("path");
            if (path.isNull())
                path = QLatin1String("");
            action = std::make_shared<AdwareFileRemovalAction>(adwareName, path, text("relativeTo"),
                                                               text("havingContent"));
        } else if (type == QLatin1String("contentAtPath")) {
            action = std::make_shared<AdwareFileRemovalAction>(
                adwareName, text("path"), text("relativeTo"), text("filename"),
                text("havingContent"), text("subfile"), -1);
        } else if (type == QLatin1String("login")) {
            action = std::make_shared<AdwareLoginRemovalAction>(adwareName, text("name"));
        } else {
            return nullptr;
        }
        applyFlags(*action, text);
        return action;
    } catch (const std::exception &error) {
        SystemLogger::instance().error("EXCEPTION: AdwareScanner:parseAdwareItemSignature: %s",
                                       error.what());
    } catch (...) {
        SystemLogger::instance().error("EXCEPTION: AdwareScanner:parseAdwareItemSignature: %s",
                                       "unknown exception");
    }
    return nullptr;
}

// Searches the Safari, Chrome and Firefox collections in that order and keeps that order in the
// result. Each collection is listed on first use, and null collections and null entries are
// skipped.
QList<std::shared_ptr<BrowserExtension>>
AdwareScanner::findMatchingExtensions(const QString &namePattern, const QString &contentPattern)
{
    QList<std::shared_ptr<BrowserExtension>> matches;
    const std::shared_ptr<BrowserExtCollection> collections[]
        = {getSafariExtCollection(), getChromeExtCollection(), getFirefoxExtCollection()};
    for (const std::shared_ptr<BrowserExtCollection> &collection : collections) {
        if (!collection)
            continue;
        for (const std::shared_ptr<BrowserExtension> &extension : collection->extensionList) {
            if (extension && extension->matchesSignature(namePattern, contentPattern))
                matches.append(extension);
        }
    }
    return matches;
}

// Replaces all three collections with fresh listings. walkFamilies calls this at every scan start,
// and getAllAdwareItems on every call.
void AdwareScanner::loadBrowserExtensionsList()
{
    m_safariExtensions = std::make_shared<SafariExtCollection>();
    m_chromeExtensions = std::make_shared<ChromeExtCollection>();
    m_firefoxExtensions = std::make_shared<FirefoxExtCollection>();
}

// Lists on first request. Because loadBrowserExtensionsList rebuilds all three collections, a
// first Chrome request also refreshes Safari and Firefox.
std::shared_ptr<ChromeExtCollection> AdwareScanner::getChromeExtCollection()
{
    if (!m_chromeExtensions)
        loadBrowserExtensionsList();
    return m_chromeExtensions;
}

std::shared_ptr<FirefoxExtCollection> AdwareScanner::getFirefoxExtCollection()
{
    if (!m_firefoxExtensions)
        loadBrowserExtensionsList();
    return m_firefoxExtensions;
}

std::shared_ptr<SafariExtCollection> AdwareScanner::getSafariExtCollection()
{
    if (!m_safariExtensions)
        loadBrowserExtensionsList();
    return m_safariExtensions;
}

// ---- Scans --------------------------------------------------------------------------------

bool AdwareScanner::scan(AdwareScannerDelegate *delegate)
{
    // The delegate stays set for later scans and receives their console status and error lines.
    m_delegate = delegate;
    return scan();
}

bool AdwareScanner::scan()
{
    return walkFamilies(Loop::InProcess);
}

bool AdwareScanner::scanGUIRoot()
{
    return walkFamilies(Loop::Helper);
}

// A cancel from the service delegate stops either loop. m_cancelScanning counts only for the
// helper loop, and walkFamilies clears it when a helper scan starts.
bool AdwareScanner::isCancelled(Loop loop) const
{
    const bool serviceCancel = m_serviceDelegate && m_serviceDelegate->cancelScanning();
    return serviceCancel || (loop == Loop::Helper && m_cancelScanning);
}

void AdwareScanner::postNotification(const QString &name, const QVariantMap &parameters)
{
    // A failed post is only logged, and the scan continues.
    if (!m_poster->post(name, parameters, m_appNotifier))
        SystemLogger::instance().warn("cannot post %s", qUtf8Printable(name));
}

void AdwareScanner::reportProgress(const ScanProgress &progress)
{
    if (m_progressHook)
        m_progressHook(progress);
}

// The one way into a group: what is reported is logged, whichever item found it and whether
// or not it was optional.
void AdwareScanner::addFinding(AdwareDetectionGroup &group, const AdwareRemovalActionPtr &action,
                               ScanProgress &progress)
{
    group.appendAdware(action);
    ++progress.itemsDetected;
    logFinding(group.adwareName(), *action);
}

void AdwareScanner::logFinding(const QString &adwareName, const AdwareRemovalAction &action)
{
    // The lines the listings show: one per path, never the joined description split again (a
    // path may hold a comma).
    for (const QString &line : action.findingTexts()) {
        // In a helper scan each pair is logged only the first time it appears; while the display
        // set is unset, every line is logged.
        if (checkDisplayDuplicateItem(adwareName, line))
            scanLog().writeLog(QStringLiteral("%1 : %2").arg(
                StringExtensions::escapingControlCharacters(adwareName),
                StringExtensions::escapingControlCharacters(line)));
    }
}

bool AdwareScanner::walkFamilies(Loop loop)
{
    const bool helper = loop == Loop::Helper;
    QElapsedTimer clock;
    clock.start();
    m_scanTime = 0;
    // The per-scan singletons are reset or begun before anything reads the disk. Their end calls
    // come after the try block, so they run even when the walk throws a std::exception.
    ScanState::instance().reset();
    m_detectedAdwareItems.clear();
    // Each scan sees the disk as it is now, not as an earlier scan of this process saw it.
    FileLookupCache::instance().reset();
    if (helper)
        m_cancelScanning = false;
    ScanSkips::instance().begin();
    // From here on, what the scanned items make the program say is bounded per scan.
    ScanLineBudget::instance().begin();
    SearchBudget::reloadConfiguredSeconds();

    // Runs even when no rules are held, so the root problem or the rule path is reported; its
    // result only decides whether the walk runs.
    const bool rootUsable = announceScan();
    std::shared_ptr<ScanProgressCallback> proxy;
    if (!helper) {
        scanLog().writeLog(QStringLiteral(" "));
        if (m_serviceDelegate)
            proxy = m_serviceDelegate->xpcConnectionProxy();
    }
    // With a proxy the start line is localized; otherwise a fixed English line is written.
    scanLog().writeLog(proxy ? Utility::localizedString(QStringLiteral("LogScanStarted"))
                             : QStringLiteral("----- Scan Started -----"));

    loadBrowserExtensionsList();
    QList<AdwareRemovalActionPtr> optionalItems;
    QList<AdwareDetectionGroupPtr> groups;

    // Read before the possible reload below, so the line describes the rules held at the start;
    // with none it shows 0 and "(null)".
    const SignatureDataPtr shown = signatureData();
    scanLog().writeLog(QStringLiteral("Scanning with rules version %1 (%2)")
                           .arg(shown ? shown->loadedSigVersion() : 0)
                           .arg(shown ? shown->loadedSigMofifiedDate() : QStringLiteral("(null)")));
    try {
        // Login items are listed once per scan into ScanState. A failure is logged and the scan
        // goes on.
        ScanState::instance().setLoginItems(LoginItems::enumerateLoginItems());
    } catch (...) {
        scanLog().writeLog(QStringLiteral("exception loading LoginItems!"));
    }
    // Each helper scan starts with an empty display set, so duplicate log lines are suppressed
    // within one scan only.
    if (helper)
        m_duplicateDisplayItems = QSet<FindingIdentity>();

    ScanProgress progress;
    bool result = false;
    try {
        // Only in-process scans reload when no rules are held; helper scans use whatever is
        // loaded.
        if (!helper && !signatureData())
            loadSignatures();
        const SignatureDataPtr rules = signatureData();
        // A missing root or a document without families: a scan over it proves nothing.
        if (!rootUsable) {
            scanLog().writeLog(
                QStringLiteral("No folder to scan: %1")
                    .arg(StringExtensions::escapingControlCharacters(MachineRoot::problem())));
        } else if (!rules || rules->signatureNodes().isEmpty()) {
            scanLog().writeLog(QStringLiteral("No rules to scan with"));
            errorOut(QStringLiteral("No rules to scan with"));
        } else {
            m_adwareDetected = false;
            PatternMatcher::reloadTimeLimit();
            // The YARA rules and the content databases load or compile on threads of their
            // own while the walk lists its first folders; the first file analysed waits for
            // them. The YARA rules start first: the content patterns are prepared here.
            YaraScanPass::instance().begin(yaraTexts(*rules));
            ContentScanPass::instance().startCompiling(contentPatterns(*rules));
            // The loop kind is captured so the pass stops under the same cancel test as the walk.
            beginSharedFilePass([this, loop] { return isCancelled(loop); });
            if (!helper) {
                // The listener holds progress by reference. The pass ends after the try block,
                // while progress is still in scope.
                SharedFilePass::instance().setProgressListener(
                    [this, &progress](const SharedFilePass::Progress &files) {
                        adoptFiles(progress, files);
                        reportProgress(progress);
                    });
            }
            ScanListingCache::instance().begin();
            const qint64 familyCount = rules->signatureNodes().size();
            progress.familiesTotal = familyCount;
            qint64 finished = 0;
            for (const SignatureNode &family : rules->signatureNodes()) {
                if (helper && m_cancelScanning)
                    break;
                // A non-element family aborts the whole walk through the catch below, with result
                // false.
                if (!family.isElement())
                    throw RuleDocumentError("a family node is not an element");
                const QString adwareName = family.attribute(familyNameAttribute);
                const QString threatType = family.name;
                // Actions from pup families are only marked, and only when PUPs are ignored; they
                // are still scanned and grouped.
                const bool pupMark = threatType == pupThreatType && m_ignorePUPs;
                // The share of families finished before this one: the third of ten families
                // reports 0.2.
                const double fraction = double(finished) / double(familyCount);
                progress.familiesScanned = finished;
                progress.updateFraction();
                if (helper) {
                    postNotification(QStringLiteral("ZelkScanProgressNotification"),
                                     {{QStringLiteral("message"), adwareName},
                                      {QStringLiteral("progress"), fraction}});
                } else {
                    if (proxy) {
                        SystemLogger::instance().debug(
                            "> %s",
                            qUtf8Printable(QStringLiteral("Scanning for: %1").arg(adwareName)));
                        proxy->showScanProgress(
                            Utility::localizedString(QStringLiteral("ScanningForItem")), adwareName,
                            fraction);
                    }
                    progress.familyName = adwareName;
                    reportProgress(progress);
                }

                auto group = std::make_shared<AdwareDetectionGroup>(adwareName, threatType);
                if (family.hasAttribute(QStringLiteral("compromise")))
                    group->setCompromiseURL(family.attribute(QStringLiteral("compromise")));
                // Optional hits wait until the family has at least one required finding; a family
                // with only optional hits yields no group.
                optionalItems.clear();
                for (const SignatureNode &item : family.children) {
                    if (!item.isElement() || item.name != itemElementName)
                        continue;
                    if (item.children.isEmpty())
                        throw RuleDocumentError("an item element has no content");
                    // A cancel stops inside the family. The partial group is still appended
                    // locally, but a cancelled walk never stores groups, so it is dropped.
                    if (isCancelled(loop))
                        break;
                    if (!helper && !proxy)
                        showScanProgress();
                    // Every search of the item, however many files and names it meets, shares
                    // one time budget: one item cannot stall the families after it.
                    SearchBudget budget(itemLabel(adwareName, item));
                    const SearchBudget::Scope searches(&budget);
                    const AdwareRemovalActionPtr action = parseAdwareItemNode(item, adwareName);
                    // Counted before the null check, so skipped or unparsed items still count as
                    // scanned.
                    ++progress.itemsScanned;
                    if (!action)
                        continue;
                    action->setPupItem(pupMark);
                    // Threat type is set only in in-process scans.
                    if (!helper)
                        action->setThreatType(threatType);
                    // Duplicates and actions whose target is absent are dropped before the
                    // optional split, so neither is ever reported.
                    const bool duplicate = group->isDuplicate(action) || isDuplicateAdware(action);
                    if (duplicate || !action->exists())
                        continue;
                    if (action->isOptional()) {
                        optionalItems.append(action);
                        continue;
                    }
                    addFinding(*group, action, progress);
                }
                if (group->adwareCount() > 0) {
                    for (const AdwareRemovalActionPtr &optional : std::as_const(optionalItems))
                        addFinding(*group, optional, progress);
                    groups.append(group);
                }
                if (isCancelled(loop))
                    break;
                // Counts only families completed without a break; the next family's fraction is
                // based on it.
                ++finished;
            }
            // A cancelled walk leaves result false and leaves m_detectedAdwareItems as cleared at
            // the start.
            if (!isCancelled(loop)) {
                result = true;
                if (!groups.isEmpty()) {
                    m_adwareDetected = true;
                    m_detectedAdwareItems = groups;
                    if (helper) {
                        postNotification(QStringLiteral("ZelkScanShowDetectedThreatNotification"),
                                         {{QStringLiteral("detectedThreats"),
                                           DetectedThreatsCoding::encode(groups)}});
                    } else if (proxy) {
                        proxy->showDetectedAdware(groups);
                    }
                } else if (!helper && !proxy) {
                    scanLog().writeLog(QStringLiteral(
                        "Tessaly Quillon did not find any threats on your system.\n"));
                }
            }
        }
    } catch (const std::exception &error) {
        // Any std::exception, RuleDocumentError included, ends the walk with result false, and the
        // cleanup below still runs.
        scanLog().writeLog(QStringLiteral("AdwareScanner:scan exception: %1")
                               .arg(QString::fromUtf8(error.what())));
        result = false;
    }

    // The last files read may not have been told yet.
    adoptFiles(progress, SharedFilePass::instance().progress());
    // The shared pass, which reads files for the YARA and content analyses, ends before those
    // passes do.
    SharedFilePass::instance().end();
    YaraScanPass::instance().end();
    ContentScanPass::instance().end();
    ScanListingCache::instance().end();
    // Read once after cleanup; it decides the timing line, the end message and the progress flags.
    const bool cancelled = isCancelled(loop);
    reportSkips();
    if (!cancelled) {
        // Milliseconds converted to seconds; a cancelled scan keeps m_scanTime at zero.
        m_scanTime = double(clock.elapsed()) / 1000.0;
        scanLog().writeLog(
            QStringLiteral("*** Scan time: %1 ***").arg(Utility::formatTimeInterval(m_scanTime)));
    }
    if (helper) {
        scanLog().writeLog(cancelled ? QStringLiteral("---- Scan Cancelled ----")
                                     : QStringLiteral("------ Scan Ended ------"));
    } else {
        scanLog().writeLog(Utility::localizedString(cancelled ? QStringLiteral("LogScanCancelled")
                                                              : QStringLiteral("LogScanEnded")));
        progress.finished = true;
        progress.success = result;
        progress.cancelled = cancelled;
        // A successful walk reports 1.0 and every family scanned. A failed or cancelled one keeps
        // its last values, e.g. 0.4 after four of ten families.
        progress.fraction = result ? 1.0 : progress.fraction;
        progress.familiesScanned = result ? progress.familiesTotal : progress.familiesScanned;
        progress.groups = m_detectedAdwareItems;
        reportProgress(progress);
    }
    return result;
}

// The summary is taken before ScanSkips ends. Both per-scan budgets begun in walkFamilies end
// here, whether or not anything was skipped.
void AdwareScanner::reportSkips()
{
    const QString summary = ScanSkips::instance().summary();
    ScanSkips::instance().end();
    ScanLineBudget::instance().end();
    if (summary.isEmpty())
        return;
    scanLog().writeLog(summary);
    statusOut(summary);
}

bool AdwareScanner::announceScan()
{
    // A root problem is logged, sent to the console escaped, and stops the scan before rules are
    // considered.
    const QString problem = MachineRoot::problem();
    if (!problem.isEmpty()) {
        SystemLogger::instance().error("%s", qUtf8Printable(problem));
        errorOut(StringExtensions::escapingControlCharacters(problem));
        return false;
    }
    if (!MachineRoot::isHostRoot())
        statusOut(QStringLiteral("Scanning the machine at %1")
                      .arg(StringExtensions::escapingControlCharacters(MachineRoot::root())));
    QString notice;
    QString rulePath;
    {
        QMutexLocker lock(&m_dataMutex);
        notice = std::exchange(m_rulesNotice, QString());
        // Prefers the path rules were last loaded from, which may be the bundle resource, then the
        // explicit path. The notice is taken and cleared under the lock so it is shown only once.
        rulePath = m_loadedRulePath.isEmpty() ? m_sigFilePath : m_loadedRulePath;
    }
    if (!notice.isEmpty())
        statusOut(notice);
    if (rulePath.isEmpty())
        rulePath = getSignatureFilePath();
    SystemLogger::instance().info(
        "Scanning the machine at %s with the rule file %s",
        qUtf8Printable(MachineRoot::isHostRoot() ? QStringLiteral("/") : MachineRoot::root()),
        qUtf8Printable(rulePath));
    return true;
}

bool AdwareScanner::needsReboot() const
{
    // Looks only at the groups stored by the last successful scan; after a cancelled or failed
    // scan the list is empty and this is false.
    for (const AdwareDetectionGroupPtr &group : m_detectedAdwareItems) {
        for (const AdwareRemovalActionPtr &item : group->adwareRemovals()) {
            if (item->needsRestart())
                return true;
        }
    }
    return false;
}

QList<LoginItemEntry> AdwareScanner::loginItems() const
{
    // ScanState is reset and refilled when each scan starts.
    return ScanState::instance().loginItems();
}

bool AdwareScanner::isRemovingChromeExtension() const
{
    return ScanState::instance().isRemovingChromeExtension();
}

bool AdwareScanner::isRemovingFirefoxExtension() const
{
    return ScanState::instance().isRemovingFirefoxExtension();
}

bool AdwareScanner::isRemovingSafariExtension() const
{
    return ScanState::instance().isRemovingSafariExtension();
}

// ---- Console output -----------------------------------------------------------------------

void AdwareScanner::statusOut(const QString &text)
{
    // Without a delegate, console lines go nowhere.
    if (m_delegate)
        m_delegate->consoleStatusMessage(*this, text);
}

void AdwareScanner::errorOut(const QString &text)
{
    if (m_delegate)
        m_delegate->consoleErrorMessage(*this, text);
}

void AdwareScanner::showScanProgress()
{
    // Flushes stdout so buffered console text appears during in-process scans without a proxy.
    std::fflush(stdout);
}

// ---- File list, exclusions and duplicates -------------------------------------------------

void AdwareScanner::appendFileToRemove(const QString &path)
{
    // Queues a path that exists or is a symbolic link, even a dangling one. Null paths are
    // skipped, and duplicate paths are not filtered.
    if (!path.isNull() && (Utility::fileExists(path) || QFileInfo(path).isSymLink()))
        m_fileRemovalList.append(path);
}

void AdwareScanner::removeFiles()
{
    // Each queued path moves into the quarantine folder unless it is protected. Failures are
    // logged and skipped, and the queue is emptied afterwards either way.
    FileQuarantine::verifyQuarantinePath();
    const QString folder = FileQuarantine::quarantineFolderPath();
    for (const QString &path : std::as_const(m_fileRemovalList)) {
        if (const QString why = ProtectedFolders::whyProtected(path, {folder}); !why.isEmpty()) {
            SystemLogger::instance().warn("not moving %s into the removal folder: %s",
                                          qUtf8Printable(path), qUtf8Printable(why));
            continue;
        }
        QString error;
        // Never through a link swapped in meanwhile, its immutable flag lifted through the
        // handle that moves it; a taken name gets the next free one.
        if (!SafeFileMove::moveIntoFolder(path, folder, QFileInfo(path).fileName(), nullptr,
                                          &error))
            SystemLogger::instance().warn("cannot move %s into the removal folder: %s",
                                          qUtf8Printable(path), qUtf8Printable(error));
    }
    m_fileRemovalList.clear();
}

QString AdwareScanner::getLogFile() const
{
    return m_logger ? m_logger->logFilePath() : QString();
}

QStringList AdwareScanner::getAllAdwareItems(const AdwareRemovalActionPtr &item)
{
    loadBrowserExtensionsList();
    if (!item)
        return {};
    // Only the file, login and extension kinds return their paths; any other kind, a null item or
    // an item without paths gives an empty list.
    const QString kind = item->archiveClassName();
    const QStringList paths = item->filePathsForItem();
    if (paths.isEmpty())
        return {};
    // Extension items once split their joined description at ",", which cut a path holding a
    // comma in two; every kind now gives its paths as they are.
    if (kind == AdwareFileRemovalAction::staticClassName()
        || kind == AdwareLoginRemovalAction::staticClassName()
        || kind == AdwareExtensionRemovalAction::staticClassName())
        return paths;
    return {};
}

bool AdwareScanner::isFilePathExcluded(const AdwareRemovalActionPtr &item)
{
    const QStringList paths = getAllAdwareItems(item);
    // Excluded when an entry equals a path or contains it ignoring case: the entry
    // "/Library/Foo/Bar" excludes the path "library/foo".
    for (const QString &entry : ExclusionList::instance().exclusionContents()) {
        for (const QString &path : paths) {
            if (entry == path || entry.contains(path, Qt::CaseInsensitive)) {
                SystemLogger::instance().debug("excluded: %s", qUtf8Printable(path));
                return true;
            }
        }
    }
    return false;
}

bool AdwareScanner::isDuplicateAdware(const AdwareRemovalActionPtr &item) const
{
    for (const AdwareDetectionGroupPtr &group : m_detectedAdwareItems) {
        if (group->isDuplicate(item))
            return true;
        // Beyond the group's own check, an item of the same family counts as a duplicate when its
        // description appears in the group's comma-joined text, such as "/x/y" within "/x/y,/x/z".
        if (group->adwareName() != item->adwareName())
            continue;
        const QString groupText = groupDescription(*group);
        const QString itemText = item->description();
        // Names are never folded: on a case-sensitive disk a name in another case is another file.
        if (groupText.contains(itemText))
            return true;
    }
    return false;
}

bool AdwareScanner::checkDisplayDuplicateItem(const QString &adwareName, const QString &description)
{
    if (!m_duplicateDisplayItems)
        return true;
    // True only when the pair is new, since the set grows only for an unseen pair; with no set,
    // every pair counts as new.
    const qsizetype before = m_duplicateDisplayItems->size();
    m_duplicateDisplayItems->insert(FindingIdentity(adwareName, description));
    return m_duplicateDisplayItems->size() != before;
}
