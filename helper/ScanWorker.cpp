#include "helper/ScanWorker.h"

#include "BundleInfo.h"
#include "base/AppNotifier.h"
#include "base/FolderPaths.h"
#include "base/Logger.h"
#include "base/ScanSkips.h"
#include "base/SystemLogger.h"
#include "engine/AdwareScanner.h"
#include "engine/DetectedThreatsCoding.h"
#include "helper/CallerFileAccess.h"
#include "helper/CallerScope.h"
#include "helper/RefusalLog.h"
#include "helper/ScanWorkerChannel.h"
#include "platform/FileDescriptor.h"
#include "platform/MachineRoot.h"
#include "platform/SafeFileWrite.h"
#include "platform/ThreadMountView.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>
#include <utility>

const QString ScanWorker::argument = QStringLiteral("--scan-worker");
const QString ScanWorker::uidKey = QStringLiteral("uid");
const QString ScanWorker::guidKey = QStringLiteral("guid");
const QString ScanWorker::rulesKey = QStringLiteral("rules");
const QString ScanWorker::logKey = QStringLiteral("log");
const QString ScanWorker::notificationKey = QStringLiteral("notification");
const QString ScanWorker::parametersKey = QStringLiteral("parameters");
const QString ScanWorker::successKey = QStringLiteral("success");
const QString ScanWorker::cancelledKey = QStringLiteral("cancelled");
const QString ScanWorker::adwareDetectedKey = QStringLiteral("adwareDetected");
const QString ScanWorker::detectedThreatsKey = QStringLiteral("detectedThreats");
const QString ScanWorker::findingsPieceKey = QStringLiteral("findingsPiece");

namespace {
constexpr qint64 ruleFileCap = 64 * 1024 * 1024;
constexpr qint64 requestCap = 1024 * 1024;

std::atomic<bool> cancelled = false;

// The messages' descriptor; standard output itself goes to standard error, so nothing else the
// process prints can break a message.
class Channel
{
public:
    static bool open()
    {
        s_fd = ::dup(STDOUT_FILENO);
        return s_fd >= 0 && ::dup2(STDERR_FILENO, STDOUT_FILENO) >= 0;
    }
    static bool send(const QVariantMap &message)
    {
        const QByteArray bytes = ScanWorkerChannel::frame(message);
        std::lock_guard lock(s_lock);
        return writeAll(s_fd, bytes);
    }

private:
    static inline int s_fd = -1;
    static inline std::mutex s_lock;
};

// The findings' bytes, sent once whatever their size: in pieces under the channel's bound for
// one message.
class Findings
{
public:
    static bool send(const QByteArray &encoded)
    {
        std::lock_guard lock(s_lock);
        if (std::exchange(s_sent, true))
            return true;
        for (qsizetype at = 0; at < encoded.size(); at += ScanWorker::findingsPieceBytes) {
            if (!Channel::send({{ScanWorker::findingsPieceKey,
                                 encoded.mid(at, ScanWorker::findingsPieceBytes)}}))
                return false;
        }
        return true;
    }
    static bool sent()
    {
        std::lock_guard lock(s_lock);
        return s_sent;
    }

private:
    static inline std::mutex s_lock;
    static inline bool s_sent = false;
};

// The scan's notifications go to the helper, which posts them from the connection that owns its
// name. The findings they show travel apart, in pieces, and the helper puts them back.
class RelayingPoster : public ScanNotificationPoster
{
public:
    bool post(const QString &name, const QVariantMap &parameters, const AppNotifier *) override
    {
        QVariantMap relayed = parameters;
        const QVariant findings = relayed.take(ScanWorker::detectedThreatsKey);
        if (findings.isValid() && !Findings::send(findings.toByteArray()))
            return false;
        return Channel::send(
            {{ScanWorker::notificationKey, name}, {ScanWorker::parametersKey, relayed}});
    }
};

bool readExactly(char *buffer, qint64 size)
{
    for (qint64 done = 0; done < size;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer + done, size_t(size - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

// Read to its last byte and no further: what follows it is a cancel.
std::optional<QVariantMap> readRequest()
{
    QByteArray length(ScanWorkerChannel::lengthBytes, Qt::Uninitialized);
    if (!readExactly(length.data(), length.size()))
        return std::nullopt;
    const qint64 size = qFromBigEndian<quint32>(length.constData());
    if (size > requestCap)
        return std::nullopt;
    QByteArray payload(size, Qt::Uninitialized);
    if (!readExactly(payload.data(), size))
        return std::nullopt;
    ScanWorkerChannel channel;
    channel.append(length + payload);
    return channel.next();
}

// Anything more on standard input cancels, and so does its end (the helper is gone).
void watchForCancel()
{
    std::thread([] {
        char byte = 0;
        while (::read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR) { }
        cancelled = true;
        AdwareScanner::instance().setCancelScanning(true);
    }).detach();
}

// Once per scan: the users' file systems within the machine that it did not enter, or why the
// scan cannot go on.
void sayHiddenMounts(const ThreadMountView &view)
{
    if (!view.error().isEmpty()) {
        Logger::instance().writeLog(
            QStringLiteral("The scan failed: root's view of the disk cannot be made: %1")
                .arg(view.error()));
        return;
    }
    for (const QString &line : ScanSkips::mountLines(view.hidden(), MachineRoot::root())) {
        SystemLogger::instance().warn("%s", qUtf8Printable(line));
        Logger::instance().writeLog(line);
    }
}

bool loadCallersRules(uid_t uid, const QString &signatureFilePath, AdwareScanner &scanner)
{
    // The caller's rule file is read with the caller's rights and scanned from a private copy,
    // so nothing the caller swaps in later is read as root.
    scanner.setSignatureData(nullptr);
    const CallerFileAccess access(uid);
    const RegularFile::Contents contents = access.read(signatureFilePath, ruleFileCap);
    const QTemporaryDir copyFolder(FolderPaths::getSystemFolderPath(FolderPaths::Temporary)
                                   + QStringLiteral("/rules-XXXXXX"));
    const QString copy = copyFolder.path() + QStringLiteral("/signatures.")
        + QFileInfo(signatureFilePath).suffix();
    if (!contents.ok()) {
        SystemLogger::instance().error("cannot read the rule file %s as uid %u",
                                       qUtf8Printable(RefusalLog::callersText(signatureFilePath)),
                                       uid);
        return false;
    }
    const SafeFileWrite::Options options = SafeFileWrite::Options::ownerOnly();
    QString error = copyFolder.errorString();
    if (!copyFolder.isValid()
        || !SafeFileWrite::replaceContents(copy, contents.data, options, &error)) {
        SystemLogger::instance().error("cannot copy the rule file %s to %s: %s",
                                       qUtf8Printable(RefusalLog::callersText(signatureFilePath)),
                                       qUtf8Printable(copy), qUtf8Printable(error));
        return false;
    }
    scanner.setSigFilePath(copy);
    scanner.loadSignatures();
    scanner.loadBrowserExtensionsList();
    // Later loads of this scanner must not reread the private copy, which goes now.
    scanner.setSigFilePath(signatureFilePath);
    return scanner.signatureData() != nullptr;
}
} // namespace

void ScanWorker::prepareProcess()
{
    // Started as /proc/self/exe, it would log as "exe": its lines carry the helper's name, so
    // they stand beside the helper's own.
    program_invocation_short_name = const_cast<char *>(BundleInfo::helperIdentifier);
    ::prctl(PR_SET_NAME, BundleInfo::helperIdentifier);
    // A worker the helper left behind ends with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Nothing the helper had open (another request's files, its bus connections) stays open here.
    ::close_range(STDERR_FILENO + 1, ~0U, 0);
}

int ScanWorker::run()
{
    if (!Channel::open()) {
        SystemLogger::instance().error("scan worker: no channel to the helper: %s",
                                       std::strerror(errno));
        return 1;
    }
    const std::optional<QVariantMap> request = readRequest();
    if (!request) {
        SystemLogger::instance().error("scan worker: no scan request came");
        return 1;
    }
    watchForCancel();
    const uid_t uid = request->value(uidKey).toUInt();

    // Taken before anything is read: the caller's files are reached in the same view. The process
    // serves this one scan, whose threads share the view: it never returns from it.
    const std::unique_ptr<ThreadMountView> view
        = CallerScope::viewWithoutOthersMounts(uid, ThreadMountView::Lifetime::ForGood);
    // The scan's lines (its workers' too) go into its caller's log, and nobody else's.
    const Logger::ThreadScope log(CallerScope::callersLog(request->value(logKey).toString(), uid));
    sayHiddenMounts(*view);

    AdwareScanner &scanner = AdwareScanner::instance();
    AppNotifier notifier;
    notifier.setGuid(request->value(guidKey).toString());
    scanner.setAppNotifier(&notifier);
    scanner.setNotificationPoster(std::make_shared<RelayingPoster>());
    // Without the caller's rules there is nothing to scan for: the scan fails. A cancelled scan
    // fails too, also when the cancel came before the scanner started.
    bool result = view->error().isEmpty()
        && loadCallersRules(uid, request->value(rulesKey).toString(), scanner) && !cancelled;
    if (result)
        result = scanner.scanGUIRoot();
    const bool wasCancelled = cancelled;
    result = result && !wasCancelled;
    // Findings the scan did not show (it shows them as it ends) are sent now; none means none.
    const QList<AdwareDetectionGroupPtr> groups
        = result ? scanner.detectedAdwareItems() : QList<AdwareDetectionGroupPtr>();
    const bool findingsSent = !result || groups.isEmpty() || Findings::sent()
        || Findings::send(DetectedThreatsCoding::encode(groups));
    // Its lines are written before the helper answers the scan.
    SystemLogger::instance().flush();
    const bool sent = findingsSent
        && Channel::send({{successKey, result},
                          {cancelledKey, wasCancelled},
                          {adwareDetectedKey, result && scanner.adwareDetected()}});
    scanner.setAppNotifier(nullptr);
    return sent ? 0 : 1;
}
