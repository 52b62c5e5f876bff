/*
 * Serves the application's bus requests. Each request first registers its caller through accept,
 * which makes it the current connection whose progress callbacks proxy() builds. Scans, removals
 * and rules updates run on pool threads or in asynchronous callbacks. Three busy flags keep them
 * apart: begin sets a flag under m_lock only when no blocking flag is up, and end clears it. A
 * rules update goes from checkForSignatureUpdates through startRulesCheck, finishRulesCheck and
 * downloadSignatures to installDownload, and each of its outcomes ends in showDownloadComplete.
 */
#include "xpcservice/ZelkServiceDelegate.h"

#include "base/FolderPaths.h"
#include "base/Logger.h"
#include "base/StringExtensions.h"
#include "base/SystemLogger.h"
#include "base/Utility.h"
#include "connections/GardwellAgent.h"
#include "connections/ProgressUpdateSender.h"
#include "engine/FileQuarantine.h"
#include "engine/LoginItemQuarantine.h"
#include "platform/PrivateTemporaryFolders.h"
#include "platform/RegularFile.h"
#include "webservices/DownloadManager.h"
#include "webservices/OrvastService.h"

#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>

#include <cstdio>
#include <exception>

namespace {
// Domain of the BusErrors sent back. Codes: 1 when busy, 2 when a removal throws, 3 when a request
// is refused.
const QString errorDomain = QStringLiteral("ZelkServiceDelegate");

QString localized(const char *key)
{
    return Utility::localizedString(QLatin1String(key));
}

void printLine(const char *text)
{
    // Flushed at once, so each trace line reaches stdout even if the process stops right after.
    std::fprintf(stdout, "%s\n", text);
    std::fflush(stdout);
}

ProgressUpdateSender senderOf(const ZelkServiceProtocol::Caller &caller)
{
    // Replies straight to the requesting caller rather than to the current connection, so a
    // refusal reaches whoever asked even when another caller is current.
    return ProgressUpdateSender(caller.connection, caller.name);
}

// The in-service scan's progress and findings, to the current connection's callbacks.
class ScanProgressRelay : public ScanProgressCallback
{
public:
    // Shares ownership of the sender, so the callbacks stay usable for as long as the scanner
    // holds the relay.
    explicit ScanProgressRelay(std::shared_ptr<ZelkServiceProgressUpdate> proxy)
        : m_proxy(std::move(proxy))
    {
    }
    void showScanProgress(const QString &title, const QString &message, double progress) override
    {
        m_proxy->showScanProgress(title, message, progress);
    }
    void showDetectedAdware(const QList<AdwareDetectionGroupPtr> &groups) override
    {
        m_proxy->showDetectedAdware(groups);
    }

private:
    std::shared_ptr<ZelkServiceProgressUpdate> m_proxy;
};

// The scan-log lines of one removed row, by the kind of its rule item.
void logRemoval(const AdwareRemovalAction &action, const QString &rowName)
{
    Logger &log = Logger::instance();
    switch (action.adwareClass()) {
    case AdwareRemovalAction::ExtensionKind:
        log.writeLog(
            QStringLiteral(" %1: %2").arg(localized("RemovingExtensionItemFormat"), rowName));
        break;
    case AdwareRemovalAction::FileKind:
        log.writeLog(
            QStringLiteral(" %1: %2").arg(localized("RemovingExtensionItemFormat"), rowName));
        log.writeLog(QStringLiteral(" Removing Item: %1").arg(rowName));
        break;
    // Login items are logged by their escaped finding texts, not by the row name. Any other kind
    // writes nothing.
    case AdwareRemovalAction::LoginKind:
        log.writeLog(QStringLiteral(" Removing %1")
                         .arg(StringExtensions::joiningEscaped(action.findingTexts())));
        break;
    default:
        break;
    }
}
} // namespace

ZelkServiceDelegate::ZelkServiceDelegate(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
    m_watcher = new QDBusServiceWatcher(this);
    m_watcher->setConnection(m_bus);
    // Only unregistration is watched: when a caller leaves the bus, connectionClosed ends its
    // acceptance, so m_current does not keep naming a caller that is gone.
    m_watcher->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this,
            &ZelkServiceDelegate::connectionClosed);
    // Set here and withdrawn in the destructor, so OrvastService is not left holding the address
    // of this object's member after destruction.
    OrvastService::instance().setRulesVersionSource(&m_rulesVersion);
}

ZelkServiceDelegate::~ZelkServiceDelegate()
{
    OrvastService::instance().setRulesVersionSource(nullptr);
}

// ---- Connections ---------------------------------------------------------------------------

void ZelkServiceDelegate::accept(const Caller &caller)
{
    // Nameless callers are not tracked. Because of the early return for known names, a second
    // request from a name already accepted does not make it current again.
    if (caller.name.isEmpty())
        return;
    {
        QMutexLocker lock(&m_lock);
        if (m_accepted.contains(caller.name))
            return;
        m_accepted.insert(caller.name);
        m_current = caller.name;
    }
    // The watcher is touched on this object's thread, since accept may run on another thread.
    // AutoConnection calls directly when already on it.
    QMetaObject::invokeMethod(
        this, [this, name = caller.name] { m_watcher->addWatchedService(name); },
        Qt::AutoConnection);
    // A name that left before the watch began is never reported: ask the bus once.
    QMetaObject::invokeMethod(
        this,
        [this, name = caller.name] {
            if (!m_bus.interface()->isServiceRegistered(name).value())
                connectionClosed(name);
        },
        Qt::QueuedConnection);
}

void ZelkServiceDelegate::connectionClosed(const QString &name)
{
    // The current connection is cleared only when it is the closing name. After that proxy()
    // returns null, and progress goes nowhere until another caller is accepted.
    m_watcher->removeWatchedService(name);
    QMutexLocker lock(&m_lock);
    m_accepted.remove(name);
    if (m_current == name)
        m_current.clear();
}

QString ZelkServiceDelegate::xpcConnection() const
{
    QMutexLocker lock(&m_lock);
    return m_current;
}

std::shared_ptr<ZelkServiceProgressUpdate> ZelkServiceDelegate::proxy() const
{
    // Each call builds a new sender bound to the name current now. Holders keep theirs, so a later
    // change of connection does not redirect their results.
    const QString current = xpcConnection();
    if (current.isEmpty())
        return nullptr;
    return std::make_shared<ProgressUpdateSender>(m_bus, current);
}

std::shared_ptr<ScanProgressCallback> ZelkServiceDelegate::xpcConnectionProxy()
{
    const auto callbacks = proxy();
    return callbacks ? std::make_shared<ScanProgressRelay>(callbacks) : nullptr;
}

// ---- Busy flags ----------------------------------------------------------------------------

bool &ZelkServiceDelegate::flagOf(Flag flag)
{
    // Any flag other than Scanning or Removing selects the updating flag. The returned reference
    // is used only under m_lock.
    return flag == Flag::Scanning ? m_isScanning
        : flag == Flag::Removing  ? m_isRemoving
                                  : m_isUpdating;
}

bool ZelkServiceDelegate::begin(Flag flag, std::initializer_list<Flag> blockers)
{
    // All blockers are tested and the flag is set under one lock, so two threads cannot both pass.
    // For example, a removal lists Scanning and Removing, so it is refused during a scan or
    // another removal, while a running update does not block it.
    QMutexLocker lock(&m_lock);
    for (const Flag blocker : blockers) {
        if (flagOf(blocker))
            return false;
    }
    flagOf(flag) = true;
    return true;
}

void ZelkServiceDelegate::end(Flag flag)
{
    QMutexLocker lock(&m_lock);
    flagOf(flag) = false;
}

bool ZelkServiceDelegate::isBusy() const
{
    QMutexLocker lock(&m_lock);
    return m_isScanning || m_isRemoving || m_isUpdating;
}

bool ZelkServiceDelegate::isScanning() const
{
    QMutexLocker lock(&m_lock);
    return m_isScanning;
}

bool ZelkServiceDelegate::isRemoving() const
{
    QMutexLocker lock(&m_lock);
    return m_isRemoving;
}

bool ZelkServiceDelegate::isUpdating() const
{
    QMutexLocker lock(&m_lock);
    return m_isUpdating;
}

bool ZelkServiceDelegate::cancelUpdating() const
{
    QMutexLocker lock(&m_lock);
    return m_cancelUpdating;
}

QByteArray ZelkServiceDelegate::authRef() const
{
    QMutexLocker lock(&m_lock);
    return m_authRef;
}

// ---- Requests ------------------------------------------------------------------------------

void ZelkServiceDelegate::setAuthorization(const Caller &caller, const QByteArray &authRef,
                                           const QByteArray &authData)
{
    // The reference is stored for authRef(), and the lock is released before calling out to
    // GardwellAgent.
    accept(caller);
    {
        QMutexLocker lock(&m_lock);
        m_authRef = authRef;
    }
    GardwellAgent::instance().setAuth(authRef, authData);
}

void ZelkServiceDelegate::startAdwareScan(const Caller &caller, const QString &signatureFilePath,
                                          const QString &logFilePath,
                                          const QString &testLogFilePath,
                                          const std::shared_ptr<AppNotifier> &notifier)
{
    accept(caller);
    // This path sets no busy flag; the helper runs the scan.
    const auto callbacks = proxy();
    Logger::instance().writeLog(QStringLiteral(" "));
    // The reply keeps the callbacks alive; the outcome reaches the application through them
    // and the helper's notifications.
    GardwellAgent::instance().startScan(callbacks.get(), notifier, signatureFilePath, logFilePath,
                                        testLogFilePath, [callbacks](bool) {});
}

void ZelkServiceDelegate::cancelScan(const Caller &caller,
                                     const std::shared_ptr<AppNotifier> &notifier)
{
    accept(caller);
    GardwellAgent::instance().cancelScan(notifier.get());
}

void ZelkServiceDelegate::removeSelectedAdware(const Caller &caller,
                                               const QList<AdwareDetectionItemPtr> &rows)
{
    accept(caller);
    // Refused while scanning or removing. The caller gets removalComplete with code 1 at once, so
    // the application does not wait for a completion that will not come.
    if (!begin(Flag::Removing, {Flag::Scanning, Flag::Removing})) {
        senderOf(caller).removalComplete(
            false, BusError(errorDomain, 1, QStringLiteral("A scan or removal is running")), false,
            0, {});
        return;
    }
    // The rows are copied into the task. The flag that begin set is cleared by runRemoval or by
    // the exception handler below.
    QThreadPool::globalInstance()->start([this, rows] {
        try {
            runRemoval(rows);
        } catch (const std::exception &error) {
            SystemLogger::instance().error("removal stopped: %s", error.what());
            if (const auto callbacks = proxy())
                callbacks->removalComplete(
                    false, BusError(errorDomain, 2, QString::fromLocal8Bit(error.what())), false, 0,
                    {});
            end(Flag::Removing);
        }
    });
}

void ZelkServiceDelegate::runRemoval(const QList<AdwareDetectionItemPtr> &rows)
{
    const auto callbacks = proxy();
    // Case-folded, so each description is logged once whatever its case.
    QSet<QString> seenDescriptions;
    Logger::instance().writeLog(localized("LogRemovalStarted"));
    qint32 removalCount = 0;
    bool restart = false;
    // Progress is the row index over all rows, skipped ones included. With 4 rows and only the
    // last one selected, the single progress step shows 4/4 = 1.0.
    const double total = double(rows.size());
    for (qsizetype index = 0; index < rows.size(); ++index) {
        const AdwareDetectionItemPtr &row = rows.at(index);
        // Null entries, group rows and unselected rows are skipped without sending progress.
        if (!row || row->isGroupItem() || !row->selected())
            continue;
        if (callbacks)
            callbacks->showRemovalProgress(localized("RemovingItem"), row->name(),
                                           double(index + 1) / total);
        const AdwareRemovalActionPtr action = row->adwareRemovalAction();
        if (!action)
            continue;
        const QString description = action->description().toCaseFolded();
        if (!seenDescriptions.contains(description)) {
            logRemoval(*action, row->name());
            seenDescriptions.insert(description);
        }
        // Only a successful remove is counted. A row that needs a restart sets restart even when
        // its remove failed.
        if (action->remove())
            ++removalCount;
        restart = restart || action->needsRestart();
    }
    FileQuarantine::verifyQuarantinePath();
    const QString folder = FileQuarantine::quarantineFolderPath();
    // Taken, so a later removal in this process does not send these again.
    const QStringList files = FileQuarantine::instance().takeQuarantineFileArray();
    const QList<QVariantMap> loginItems = LoginItemQuarantine::instance().takeLoginItemArray();
    // The quarantined files and login items gathered in the loop go to the helper in one call, and
    // the completion is sent from the helper's reply.
    GardwellAgent::instance().removeFiles(
        files, folder, loginItems,
        [callbacks, restart, removalCount](bool success, const QStringList &failedPaths,
                                           const BusError &error) {
            if (callbacks)
                callbacks->removalComplete(success, error, restart, removalCount, failedPaths);
            Logger::instance().writeLog(
                localized(success ? "LogRemovalEnded" : "LogNothingRemoved"));
        });
    end(Flag::Removing);
}

void ZelkServiceDelegate::removeFiles(const Caller &caller, const QStringList &)
{
    accept(caller);
}

void ZelkServiceDelegate::checkService(const Caller &caller)
{
    accept(caller);
    // The reply goes through the current connection; when none is current, no reply is sent.
    if (const auto callbacks = proxy())
        callbacks->replyServiceStateOK();
}

void ZelkServiceDelegate::getGardwellVersion(const Caller &caller)
{
    accept(caller);
    // The callbacks are taken before the asynchronous call, so the version goes to the caller that
    // is current now.
    const auto callbacks = proxy();
    GardwellAgent::instance().getGardwellVersionWithReply([callbacks](const NullableText &version) {
        if (callbacks)
            callbacks->replyGardwellVersion(version);
    });
}

void ZelkServiceDelegate::requestRefused(const Caller &caller, const QString &selector,
                                         const QString &why)
{
    // The removal selector must match exactly, but scans match by prefix, so any startAdwareScan:
    // variant gets scanComplete. Other refused selectors get no reply.
    accept(caller);
    // The application waits for the outcome of a removal or a scan.
    if (selector == QLatin1String("removeSelectedAdware:"))
        senderOf(caller).removalComplete(false, BusError(errorDomain, 3, why), false, 0, {});
    else if (selector.startsWith(QLatin1String("startAdwareScan:")))
        senderOf(caller).scanComplete(false, BusError(errorDomain, 3, why), false);
}

// ---- In-service scan -----------------------------------------------------------------------

void ZelkServiceDelegate::startAdwareScanInService(const Caller &caller)
{
    accept(caller);
    // Only another scan blocks it; removals and updates may run alongside.
    if (!begin(Flag::Scanning, {Flag::Scanning})) {
        senderOf(caller).scanComplete(
            false, BusError(errorDomain, 1, QStringLiteral("A scan is running")), false);
        return;
    }
    if (const auto callbacks = proxy())
        callbacks->scanStarted();
    QThreadPool::globalInstance()->start([this] { execScan(); });
}

void ZelkServiceDelegate::scanAdware(const Caller &caller)
{
    // Same as startAdwareScanInService, except that it traces to stdout and sends no scanStarted.
    accept(caller);
    printLine("XPCService: startAdwareScan");
    if (!begin(Flag::Scanning, {Flag::Scanning})) {
        senderOf(caller).scanComplete(
            false, BusError(errorDomain, 1, QStringLiteral("A scan is running")), false);
        return;
    }
    QThreadPool::globalInstance()->start([this] { execScan(); });
}

void ZelkServiceDelegate::execScan()
{
    printLine("XPCService: execScan");
    // Reset before scan(), so a cancel left over from an earlier scan does not mark this one
    // cancelled.
    m_cancelScanning = false;
    const auto callbacks = proxy();
    AdwareScanner &scanner = AdwareScanner::instance();
    scanner.setServiceDelegate(this);
    bool result = false;
    // An exception leaves result false. The caller still gets scanComplete(false) or
    // scanCancelled, and the scanning flag is still cleared.
    try {
        result = scanner.scan();
    } catch (const std::exception &error) {
        SystemLogger::instance().error("in-service scan stopped: %s", error.what());
    }
    if (callbacks) {
        // A cancelled scan reports only scanCancelled, not its partial outcome.
        if (m_cancelScanning)
            callbacks->scanCancelled();
        else
            callbacks->scanComplete(result, BusError(), scanner.adwareDetected());
    }
    end(Flag::Scanning);
    printLine("XPCService: END execScan");
}

// ---- Rules update --------------------------------------------------------------------------

void ZelkServiceDelegate::checkForSignatureUpdates(const Caller &caller, const NullableText &token,
                                                   const QString &productName,
                                                   const QString &productToken)
{
    accept(caller);
    // A null token is refused like a busy service: the caller gets signatureCheckComplete(false)
    // and no flag is touched.
    if (token.isNull()
        || !begin(Flag::Updating, {Flag::Scanning, Flag::Removing, Flag::Updating})) {
        senderOf(caller).signatureCheckComplete(false);
        return;
    }
    {
        QMutexLocker lock(&m_lock);
        // Cleared for the new update, so a cancel left from the previous one does not carry over.
        m_cancelUpdating = false;
    }
    // What earlier services killed mid-download left behind.
    PrivateTemporaryFolders::removeAbandoned(QDir::tempPath());
    // An exception here ends the update through showDownloadComplete(false), which clears the
    // flag.
    try {
        startRulesCheck(token, productName, productToken);
    } catch (const std::exception &error) {
        SystemLogger::instance().error("rules update stopped: %s", error.what());
        showDownloadComplete(false);
    }
}

void ZelkServiceDelegate::startRulesCheck(const NullableText &token, const QString &productName,
                                          const QString &productToken)
{
    const bool asked = OrvastService::instance().checkSignatures(
        token.text(), nullptr, productName, productToken,
        [this](int status, const QVariant &) { finishRulesCheck(status); });
    // A false return ends the update at once as failed.
    if (!asked)
        showDownloadComplete(false);
}

void ZelkServiceDelegate::finishRulesCheck(int status)
{
    // Only status 200 moves on to the download. Any other status, including 0 when no answer
    // arrived, ends the update as failed.
    if (status == 200)
        downloadSignatures(OrvastService::instance().signaturesUpdateURL());
    else
        showDownloadComplete(false);
}

void ZelkServiceDelegate::cancelSignatureUpdates(const Caller &caller)
{
    accept(caller);
    {
        QMutexLocker lock(&m_lock);
        // The cancel flag is set only while an update runs; otherwise nothing is sent.
        // cancelUpdating() reads the flag.
        if (!m_isUpdating)
            return;
        m_cancelUpdating = true;
    }
    if (const auto callbacks = proxy())
        callbacks->signatureDownloadCancelled();
}

QString ZelkServiceDelegate::downloadFilePath(const QString &suggestedFileName)
{
    const QString folder = FolderPaths::getSystemFolderPath(FolderPaths::Temporary);
    if (folder.isEmpty())
        return {};
    const QString suffix = QFileInfo(suggestedFileName).suffix();
    // "rules.xml" gets an .xml temporary name, while "rules.zip" or "rules.XML" get .ref, since
    // the comparison is case-sensitive. An empty temporary folder path gives an empty path.
    const QString extension = suffix == QLatin1String("xml") ? suffix : QStringLiteral("ref");
    return folder + QLatin1Char('/') + FolderPaths::getTempFileName(extension);
}

void ZelkServiceDelegate::downloadSignatures(const QString &address)
{
    const std::optional<QString> url = OrvastService::downloadAddress(address);
    // Shared, so the completion handler learns the path that the name callback chose. With no
    // usable address, or a download that does not start, the update ends at once.
    auto destination = std::make_shared<QString>();
    const bool started = url
        && DownloadManager::instance().downloadFile(
            QUrl(*url),
            [destination](const QString &suggested) {
                *destination = downloadFilePath(suggested);
                return *destination;
            },
            [this](double fraction) { showDownloadProgress(fraction); },
            [this, destination](int, const std::optional<DownloadError> &error) {
                // Any status counts as downloaded when no error is given.
                installDownload(*destination, !error);
            });
    if (!started)
        showDownloadComplete(false);
}

void ZelkServiceDelegate::installDownload(const QString &path, bool downloaded)
{
    bool result = false;
    if (downloaded && Utility::fileExists(path))
        result = AdwareScanner::instance().updateSignatureFile(path);
    // The downloaded file is removed whether or not it was installed. An empty path, when there
    // was no temporary folder, skips the removal.
    if (!path.isEmpty())
        RegularFile::remove(path);
    // A failed update is reported as failed whatever happens next: the rules it was to bring
    // did not arrive.
    if (!result)
        keepUsableRules();
    showDownloadComplete(result);
}

void ZelkServiceDelegate::keepUsableRules()
{
    // Reinstalls the bundled rules only when the installed file is missing or invalid. A failed
    // reinstall is logged and nothing more.
    AdwareScanner &scanner = AdwareScanner::instance();
    const QString installed = scanner.getSignatureFilePath();
    // Rules in place stay, even older ones: the bundled copy may be older still.
    if (Utility::fileExists(installed) && AdwareScanner::isValidSignatureFile(installed))
        return;
    if (!scanner.extractDefaultSignatures())
        SystemLogger::instance().error("no usable rules: the bundled rule file could not be "
                                       "installed at %s",
                                       qUtf8Printable(installed));
}

void ZelkServiceDelegate::updateSignatureFile(const QString &path)
{
    AdwareScanner::instance().updateSignatureFile(path);
}

void ZelkServiceDelegate::showDownloadProgress(double progress)
{
    // Skipped when no caller is current; the download goes on.
    if (const auto callbacks = proxy())
        callbacks->showSignatureDownloadProgress(localized("SignatureDownloadTitle"),
                                                 localized("SignatureDownloadMessage"), progress);
}

void ZelkServiceDelegate::showDownloadComplete(bool success)
{
    // After begin succeeds, each update outcome ends here, so the updating flag is cleared even
    // when no caller is left to tell.
    if (const auto callbacks = proxy())
        callbacks->signatureCheckComplete(success);
    end(Flag::Updating);
}
