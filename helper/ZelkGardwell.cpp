/*
 * Serves the helper's bus requests: scans, moves to quarantine and version queries. Every request
 * is admitted, and its uid comes from the bus, never from the request; an authorization check runs
 * once per uid at a time, and refusals are logged. Only one scan runs at a time, in a
 * ScanWorkerProcess; it ends either at its result or at its time limit, whichever claims the
 * request's shared "answered" flag first, and its findings are recorded per uid for later moves.
 * Moves run on per-uid move threads under their own time limit, which answers with what was not
 * moved by then. Each scan reply goes out only after its completion notification has been posted.
 */
#include "helper/ZelkGardwell.h"

#include "BundleInfo.h"
#include "base/AppNotifier.h"
#include "base/Logger.h"
#include "base/SystemLogger.h"
#include "base/ZelkNotification.h"
#include "connections/XPCProtocols.h"
#include "connections/ZelkHelperCommon.h"
#include "engine/DetectedThreatsPieces.h"
#include "helper/CallerScope.h"
#include "helper/QuarantineMover.h"
#include "helper/ScanWorker.h"
#include "helper/ScanWorkerProcess.h"
#include "platform/Authorizer.h"
#include "platform/BusConnection.h"
#include "platform/EmbeddedPropertyList.h"
#include "platform/ProductSettings.h"
#include "platform/SafeFileMove.h"
#include "platform/ThreadMountView.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <iterator>
#include <mutex>

namespace {
// Settings keys; their names also appear in the log lines that report a limit was passed.
const QString scanTimeLimitKey = QStringLiteral("Helper/ScanTimeLimit");
const QString moveTimeLimitKey = QStringLiteral("Helper/MoveTimeLimit");
const QString findingsPerMessageKey = QStringLiteral("Helper/FindingsBytesPerMessage");
// The system bus carries one message of at most 32 MiB unless configured otherwise: findings
// past this go to the caller in pieces.
constexpr qsizetype busFindingsBytes = 30 * 1024 * 1024;
// Small enough for tests, large enough that the pieces of all a worker may send stay countable.
constexpr qsizetype leastFindingsBytes = 64 * 1024;

// Four hours (14400 s) unless the setting gives another positive number of seconds.
double scanTimeLimit()
{
    return ProductSettings::positiveSeconds(scanTimeLimitKey, 4 * 3600.0);
}

// One hour unless configured.
double moveTimeLimit()
{
    return ProductSettings::positiveSeconds(moveTimeLimitKey, 3600.0);
}

qsizetype findingsBytesPerMessage()
{
    bool ok = false;
    const qlonglong bytes
        = ProductSettings::value(findingsPerMessageKey, qlonglong(busFindingsBytes))
              .toLongLong(&ok);
    // An unreadable or non-positive setting falls back to 30 MiB; a positive one below 64 KiB is
    // raised, so 1000 becomes 65536.
    return ok && bytes > 0 ? std::max<qsizetype>(bytes, leastFindingsBytes) : busFindingsBytes;
}

int milliseconds(double seconds)
{
    // 14400 s becomes 14,400,000 ms; a zero or negative value becomes 1 ms, and anything past
    // INT_MAX ms (about 24.8 days) is cut to INT_MAX, the range a QTimer interval takes.
    return int(std::clamp(seconds * 1000.0, 1.0, double(INT_MAX)));
}

// A move takes on its caller's scope as a scan does.
std::unique_ptr<ThreadMountView> viewWithoutOthersMounts(uid_t caller)
{
    return CallerScope::viewWithoutOthersMounts(caller);
}

QString informationValue(const QString &key, const char *fallback)
{
    // Read from this program's own file; /proc/self/exe is a link, so its target is named.
    static const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    const QString value = EmbeddedPropertyList::informationValue(executable, key);
    // The compiled-in fallback is used when the embedded property list gives an empty value.
    return value.isEmpty() ? QString::fromUtf8(fallback) : value;
}

void logPieces(uid_t uid, qsizetype bytes, qsizetype bound,
               const QList<DetectedThreatsPieces::Piece> &pieces)
{
    // Only the largest piece's size is logged, next to the piece count.
    qsizetype largest = 0;
    for (const DetectedThreatsPieces::Piece &piece : pieces)
        largest = std::max(largest, piece.archive.size());
    SystemLogger::instance().info(
        "the scan of uid %u found %lld bytes of findings, more than one message carries (%lld, "
        "%s): they went in %lld pieces, the largest %lld bytes",
        uid, qlonglong(bytes), qlonglong(bound), qUtf8Printable(findingsPerMessageKey),
        qlonglong(pieces.size()), qlonglong(largest));
}

ZelkGardwell::Refused accessDenied(const BusDelayedReply &request)
{
    // The request is copied into the returned callable, so the refusal can be sent after this call
    // returns.
    return
        [request](const QString &why) { request.sendError(XPCProtocols::AccessDeniedError, why); };
}

std::shared_ptr<Logger> callersLog(const QString &path, uid_t uid)
{
    return CallerScope::callersLog(path, uid);
}

// What a move has done, and whether it was answered: the move's own end or its time limit
// answers, whichever comes first, and the time limit names as not moved only what was not moved
// by then.
class MoveProgress
{
public:
    // The entries its moves claim, freed once the time limit answers it: a move that waits on a
    // removal folder that never answers then holds no other request's move of them.
    SafeFileMove::ClaimGroup claims;

    // Called from the move thread for each path it has moved, possibly after the time limit has
    // already answered.
    void moved(const QString &path)
    {
        std::lock_guard lock(m_lock);
        m_moved.insert(path);
    }
    bool answered()
    {
        std::lock_guard lock(m_lock);
        return m_answered;
    }
    // True only for the first of the move's own end and its time limit to claim the answer.
    bool claimAnswer()
    {
        std::lock_guard lock(m_lock);
        return !std::exchange(m_answered, true);
    }
    // Returns nothing when the move already answered; otherwise claims the answer and lists the
    // paths not yet moved, in the order given, e.g. paths a, b, c with only b moved give a and c.
    std::optional<QStringList> claimAnswerAtLimit(const QStringList &paths)
    {
        std::lock_guard lock(m_lock);
        if (std::exchange(m_answered, true))
            return std::nullopt;
        QStringList notMoved;
        std::copy_if(paths.cbegin(), paths.cend(), std::back_inserter(notMoved),
                     [this](const QString &path) { return !m_moved.contains(path); });
        return notMoved;
    }

private:
    std::mutex m_lock;
    QSet<QString> m_moved;
    bool m_answered = false;
};
} // namespace

ZelkGardwell::ZelkGardwell(const QDBusConnection &bus, std::shared_ptr<Authorizer> authorizer,
                           UninstallLists uninstallLists, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_authorizer(std::move(authorizer))
    , m_uninstallLists(std::move(uninstallLists))
    , m_callerUids(bus)
    , m_requests(m_callerUids)
{
    SystemLogger::instance().info("ZelkGardwell: bundle version: %s",
                                  qUtf8Printable(bundleVersion()));
    // Registered once (not on every scan request): the cancel of the scan caller or of root.
    // Anyone may post cancels without end, from connections that are gone at once: each
    // sender's uid is asked of the bus once and without blocking.
    ZelkNotification::registerNotification(
        this,
        [this](const QString &name, const QVariantMap &userInfo) {
            // Only CancelScan notifications whose senders pass the filter below reach this
            // handler.
            cancelScanNotification(name, userInfo);
        },
        ZelkNotification::CancelScan,
        NotificationSenders::users(
            [this](uint uid) { return uid == 0 || uid == m_scanCallerUid; },
            [this](const QString &sender, NotificationSenders::UidAnswer answer) {
                // Answered later through the callback; the filter then admits only root or the uid
                // of the current scan's caller.
                m_callerUids.lookUp(sender, std::move(answer));
            }));
}

// Abandoning the worker means its later result is never delivered to endScan.
ZelkGardwell::~ZelkGardwell()
{
    // A scan running now is answered no more.
    if (m_scanWorker)
        m_scanWorker->abandon();
    // Blocks until every move thread has returned.
    m_moveThreads.waitForDone();
}

QString ZelkGardwell::shortVersion()
{
    // Falls back to the compiled-in short version when the executable carries none.
    return informationValue(QStringLiteral("CFBundleShortVersionString"), BundleInfo::shortVersion);
}

QString ZelkGardwell::bundleVersion()
{
    return informationValue(QStringLiteral("CFBundleVersion"), BundleInfo::buildVersion);
}

void ZelkGardwell::logBundleVersion()
{
    // The banner framing the version line; logBundleVersion runs at the start of each move.
    const QByteArray stars(48, '*');
    SystemLogger &log = SystemLogger::instance();
    log.info(" ");
    log.info("%s", stars.constData());
    log.info(" ");
    log.info("ZelkGardwell: bundle version: %s", qUtf8Printable(bundleVersion()));
    log.info(" ");
    log.info("%s", stars.constData());
    log.info(" ");
}

void ZelkGardwell::admit(const BusDelayedReply &request, std::function<void()> handle)
{
    const QString caller = request.caller();
    m_requests.admit(
        caller, request.callBytes(),
        [this, caller, handle = std::move(handle)](std::optional<uint> uid) {
            // The admitted uid is kept only for the synchronous run of handle, so callerUid inside
            // it answers for this caller without another bus look-up.
            m_served = {caller, uid};
            handle();
            m_served.reset();
        },
        [this, request, caller](std::optional<uint> uid, const QString &why) {
            // An unknown uid is recorded as uid_t(-1).
            m_refusals.refused(
                uid ? uid_t(*uid) : uid_t(-1),
                QStringLiteral("request of %1 (uid %2) refused: %3")
                    .arg(caller, uid ? QString::number(*uid) : QStringLiteral("unknown"), why));
            request.sendError(XPCProtocols::AccessDeniedError,
                              QStringLiteral("Refused: %1").arg(why));
        });
}

std::optional<uint> ZelkGardwell::callerUid(const QString &caller)
{
    // A different caller, or a call outside admit's handler, asks the bus now, which may give
    // nothing.
    if (m_served && m_served->first == caller)
        return m_served->second;
    return m_callerUids.uidNow(caller);
}

void ZelkGardwell::logRefusal(const QString &caller, const QString &line)
{
    const std::optional<uint> uid = callerUid(caller);
    // The caller-supplied line goes through callersText before it is logged.
    const QString shown = RefusalLog::callersText(line);
    m_refusals.refused(uid ? uid_t(*uid) : uid_t(-1),
                       uid ? QStringLiteral("%1 (%2, uid %3)").arg(shown, caller).arg(*uid)
                           : QStringLiteral("%1 (%2, uid unknown)").arg(shown, caller));
}

void ZelkGardwell::authorize(const QString &caller, const QString &action,
                             std::function<void(uid_t)> allowed, Refused refused)
{
    // The uid comes from the bus, never from the request; a failed look-up refuses.
    const std::optional<uint> uid = callerUid(caller);
    // No authorization check is started for an unknown uid.
    if (!uid) {
        m_refusals.refused(
            uid_t(-1), QStringLiteral("%1 of %2 refused: its uid is unknown").arg(action, caller));
        refused(QStringLiteral("The caller's uid is unknown"));
        return;
    }
    // A check that never comes back holds its own uid's requests only.
    if (m_pendingChecks.contains(*uid)) {
        m_refusals.refused(*uid,
                           QStringLiteral("%1 of %2 (uid %3) refused: a check of that uid "
                                          "is pending")
                               .arg(action, caller)
                               .arg(*uid));
        refused(QStringLiteral("Another request of this user waits for authorization"));
        return;
    }
    // Marked before the check starts and cleared in its callback whatever its outcome, so a second
    // request of the same uid is refused meanwhile.
    m_pendingChecks.insert(*uid);
    m_authorizer->checkAuthorization(
        caller, action, this,
        [this, allowed, refused, uid = uid_t(*uid), caller, action](bool authorized,
                                                                    const QString &failure) {
            m_pendingChecks.remove(uid);
            if (!authorized) {
                const QString line = QStringLiteral("%1 of %2 (uid %3) not authorized")
                                         .arg(action, caller)
                                         .arg(uid);
                m_refusals.refused(uid,
                                   failure.isEmpty() ? line
                                                     : line + QStringLiteral(": ")
                                           + RefusalLog::callersText(failure));
                refused(QStringLiteral("Not authorized: %1").arg(action));
                return;
            }
            // allowed receives the uid the bus gave, captured when the check started.
            allowed(uid);
        });
}

void ZelkGardwell::answerScan(const ScanRequest &request, const QString &notification,
                              const std::optional<QVariantMap> &parameters, bool success,
                              const QList<AdwareDetectionGroupPtr> &groups,
                              const QByteArray &archive)
{
    // The front end waits for the end of its scan: the reply follows its notification.
    m_notifications.post(notification, parameters, request.notifier, request.uid);
    // The reply's arguments are copied into the queued call, which runs only after the
    // notification has been posted.
    m_notifications.then(
        [reply = request.reply, success, groups, archive] { reply(success, groups, archive); });
}

void ZelkGardwell::answerScanFailed(const ScanRequest &request)
{
    // A failed scan reports success and adwareDetected as false and carries no groups.
    answerScan(
        request, ZelkNotification::ScanCompletedNotification,
        QVariantMap {{QStringLiteral("success"), false}, {QStringLiteral("adwareDetected"), false}},
        false, {}, {});
}

void ZelkGardwell::scanFiles(const QString &caller, const std::shared_ptr<AppNotifier> &notifier,
                             const QString &signatureFilePath, const QString &logFilePath,
                             const QString &testLogFilePath, ScanReply reply, Refused refused)
{
    // The uid and the scan's shared state are filled in later: the uid from the authorized bus
    // uid, the rest in startScan.
    ScanRequest request {
        0, notifier, signatureFilePath, logFilePath, testLogFilePath, std::move(reply), {}, 0};
    authorize(
        caller, ZelkHelperCommon::ScanFilesRight,
        [this, request, caller](uid_t uid) mutable {
            // Claimed only now, so a caller who is never authorized holds nothing.
            if (m_isScanning.exchange(true)) {
                m_refusals.refused(
                    uid,
                    QStringLiteral("scan request of %1 (uid %2) while a scan runs: refused")
                        .arg(caller)
                        .arg(uid));
                // Set so the failure notification reaches this caller's uid.
                request.uid = uid;
                answerScanFailed(request);
                return;
            }
            request.uid = uid;
            startScan(std::move(request));
        },
        std::move(refused));
}

void ZelkGardwell::startScan(ScanRequest request)
{
    // The log path is kept per uid: a later move of that uid writes its lines there.
    m_scanLogs.insert(request.uid, request.logFilePath);
    m_appNotifier = request.notifier;
    // The cancel filter registered in the constructor compares senders against this uid.
    m_scanCallerUid = request.uid;
    // One flag shared by every copy of the request, so the result and the time limit cannot both
    // answer.
    request.answered = std::make_shared<std::atomic<bool>>(false);
    // Read once per scan, so a settings change applies from the next scan.
    request.findingsBytes = findingsBytesPerMessage();
    m_scanWorker = new ScanWorkerProcess(
        [this, request](const QString &name, const QVariantMap &parameters) {
            // With a 30 MiB bound, a notification carrying 40 MiB of detected threats is dropped
            // here.
            if (parameters.value(ScanWorker::detectedThreatsKey).toByteArray().size()
                > request.findingsBytes)
                return; // the scan's end sends them in pieces
            m_notifications.post(name, parameters, request.notifier, request.uid);
        },
        [this, request](const std::optional<ScanWorkerProcess::Result> &result,
                        const QString &failure) { endScan(request, result, failure); },
        this);
    // The guid is empty when the request has no notifier.
    m_scanWorker->start({request.uid, request.notifier ? request.notifier->guid() : QString(),
                         request.signatureFilePath, request.logFilePath});
    // The timer's request copy shares the answered flag with the worker's end handler.
    QTimer::singleShot(milliseconds(scanTimeLimit()), this,
                       [this, request] { endOverdueScan(request); });
}

void ZelkGardwell::endOverdueScan(const ScanRequest &request)
{
    // Does nothing if endScan answered first.
    if (request.answered->exchange(true))
        return;
    // Its worker may wait on a file system that never answers: it is killed, and the next scan
    // runs in a worker of its own.
    if (m_scanWorker)
        m_scanWorker->abandon();
    // The pointer is only cleared here; per its own contract, the worker object deletes itself
    // once its process is reaped.
    m_scanWorker = nullptr;
    SystemLogger::instance().error("the scan of uid %u passed its time limit of %g s (%s): "
                                   "answered as failed, its worker killed",
                                   request.uid, scanTimeLimit(), qUtf8Printable(scanTimeLimitKey));
    // Frees the slot so a new scan may start at once.
    m_isScanning = false;
    answerScanFailed(request);
}

void ZelkGardwell::endScan(const ScanRequest &request,
                           const std::optional<ScanWorkerProcess::Result> &result,
                           const QString &failure)
{
    // A result that arrives after the time limit has answered is ignored.
    if (request.answered->exchange(true))
        return;
    m_scanWorker = nullptr;
    m_isScanning = false;
    if (!result) {
        SystemLogger::instance().error("the scan of uid %u failed: its worker %s", request.uid,
                                       qUtf8Printable(failure));
        answerScanFailed(request);
        return;
    }
    // An earlier scan's finding never counts for a scan that failed.
    const QList<AdwareDetectionGroupPtr> groups
        = result->success ? result->groups : QList<AdwareDetectionGroupPtr>();
    m_findings.record(request.uid, groups);
    // A cancelled scan posts its notification with no parameters and replies false with no groups.
    if (result->cancelled)
        answerScan(request, ZelkNotification::ScanCancelledNotification, std::nullopt, false, {},
                   {});
    else if (result->success && result->encodedGroups.size() > request.findingsBytes)
        answerScanInPieces(request, groups, result->encodedGroups.size());
    else
        answerScan(request, ZelkNotification::ScanCompletedNotification,
                   QVariantMap {{QStringLiteral("success"), result->success},
                                {QStringLiteral("adwareDetected"),
                                 result->success && result->adwareDetected}},
                   result->success, groups, result->success ? result->encodedGroups : QByteArray());
}

void ZelkGardwell::answerScanInPieces(const ScanRequest &request,
                                      const QList<AdwareDetectionGroupPtr> &groups, qsizetype bytes)
{
    // Cutting up to 1 GiB of findings takes a while: on the thread that posts, so the one that
    // answers other users stays free; it posts the pieces, the end and the reply in that order.
    m_notifications.then([request, groups, bytes] {
        const QList<DetectedThreatsPieces::Piece> pieces
            = DetectedThreatsPieces::split(groups, request.findingsBytes);
        // More pieces than maximumPieces means none are sent: the completion reports success false
        // and the reply is false.
        const bool sent = pieces.size() <= DetectedThreatsPieces::maximumPieces;
        if (sent)
            logPieces(request.uid, bytes, request.findingsBytes, pieces);
        else
            SystemLogger::instance().error(
                "the scan of uid %u found %lld bytes of findings, more than %d pieces of %lld "
                "bytes (%s) carry: answered as failed; its log lists them",
                request.uid, qlonglong(bytes), DetectedThreatsPieces::maximumPieces,
                qlonglong(request.findingsBytes), qUtf8Printable(findingsPerMessageKey));
        // Each piece carries its index and the total count, so the front end can tell when it has
        // all of them.
        for (qsizetype index = 0; sent && index < pieces.size(); ++index)
            NotificationRelay::deliver(
                ZelkNotification::ScanShowDetectedThreatNotification,
                DetectedThreatsPieces::parameters(pieces[index], int(index), int(pieces.size())),
                request.notifier.get(), request.uid);
        // The completion follows the last piece; adwareDetected equals sent because only a
        // successful scan with findings past the bound reaches this path.
        NotificationRelay::deliver(ZelkNotification::ScanCompletedNotification,
                                   QVariantMap {{QStringLiteral("success"), sent},
                                                {QStringLiteral("adwareDetected"), sent}},
                                   request.notifier.get(), request.uid);
        // The reply carries no groups, so it fits one message: the service then shows none, and
        // the front end shows the groups its pieces brought. Every finding is recorded for the
        // moves all the same.
        request.reply(sent, {}, {});
    });
}

void ZelkGardwell::cancelScanNotification(const QString &name, const QVariantMap &userInfo)
{
    // A local copy keeps the notifier alive during the check even if a new scan replaces
    // m_appNotifier.
    const std::shared_ptr<AppNotifier> notifier = m_appNotifier;
    // A cancel is honoured only when its user info matches the current scan's notifier guid.
    if (!notifier || name != ZelkNotification::CancelScan
        || !ZelkNotification::matchesNotifier(userInfo, notifier->guid())) {
        SystemLogger::instance().info(
            "ZELK HELPER TOOL: ignoring cancelScanNotification from other instance");
        return;
    }
    // After a time limit the worker pointer is null, so a late cancel does nothing.
    if (m_scanWorker)
        m_scanWorker->cancel();
}

void ZelkGardwell::moveFilesToQuarantine(const QString &caller, const QStringList &files,
                                         const QString &quarantineFolder,
                                         const QList<QVariantMap> &loginItems, FailuresReply reply,
                                         Refused refused)
{
    authorize(
        caller, ZelkHelperCommon::MoveFilesRight,
        [this, caller, files, quarantineFolder, loginItems, reply](uid_t uid) {
            // Shared by the move thread and the time-limit timer, whichever answers first.
            auto progress = std::make_shared<MoveProgress>();
            // Empty when this uid has no recorded scan log.
            const QString scanLog = m_scanLogs.value(uid);
            // Returns false when that uid already has the most waiting moves MoveThreads allows.
            const bool taken = m_moveThreads.start(
                uid, [this, uid, files, quarantineFolder, loginItems, reply, progress, scanLog] {
                    // Its time limit answered before its turn came, naming every path as not
                    // moved; so it stays.
                    if (progress->answered()) {
                        SystemLogger::instance().info("the move of uid %u was answered at its "
                                                      "time limit before it started: not made",
                                                      uid);
                        return;
                    }
                    logBundleVersion();
                    // Claims this thread's moves make join progress->claims, so the time limit can
                    // release them while the thread is still blocked.
                    const SafeFileMove::ClaimGroup::Scope claiming(progress->claims);
                    const std::unique_ptr<ThreadMountView> view = viewWithoutOthersMounts(uid);
                    // Its lines go into the log of its caller's last scan, if any.
                    const Logger::ThreadScope log(callersLog(scanLog, uid));
                    // A view that is not sure may have lost the disk: nothing is moved in it.
                    const QStringList failed = view->error().isEmpty()
                        ? QuarantineMover(m_findings, m_uninstallLists, view->hostMounts())
                              .move(uid, files, quarantineFolder, loginItems,
                                    [&progress](const QString &path) { progress->moved(path); })
                        : files;
                    // Replies only if the time limit has not answered already; otherwise the end
                    // is just logged.
                    if (progress->claimAnswer())
                        reply(failed);
                    else
                        SystemLogger::instance().info("the move of uid %u that passed its time "
                                                      "limit has ended",
                                                      uid);
                });
            // A refused move answers with every requested file as not moved.
            if (!taken) {
                m_refusals.refused(uid,
                                   QStringLiteral("move of %1 (uid %2) not made: %3 moves "
                                                  "of that uid wait already")
                                       .arg(caller)
                                       .arg(uid)
                                       .arg(MoveThreads::waitingPerUid));
                reply(files);
                return;
            }
            // The timer's copies share progress with the move thread.
            QTimer::singleShot(milliseconds(moveTimeLimit()), this, [uid, files, reply, progress] {
                const std::optional<QStringList> notMoved = progress->claimAnswerAtLimit(files);
                if (!notMoved)
                    return;
                // Released only after this timer has claimed the answer, so other requests' moves
                // of the same entries are no longer held.
                progress->claims.release();
                SystemLogger::instance().error(
                    "the move of uid %u passed its time limit of %g s (%s): %lld of its %lld "
                    "paths answered as not moved; what it moves later is logged as it goes",
                    uid, moveTimeLimit(), qUtf8Printable(moveTimeLimitKey),
                    qlonglong(notMoved->size()), qlonglong(files.size()));
                // The caller gets the paths not moved by the time limit; later moves are only
                // logged.
                reply(*notMoved);
            });
        },
        std::move(refused));
}

void ZelkGardwell::connectWithEndpointReply(const BusDelayedReply &, EndpointReply reply)
{
    // Replies at once; the request is not inspected.
    reply();
}

void ZelkGardwell::scanFiles(const BusDelayedReply &request,
                             const std::shared_ptr<AppNotifier> &notifier,
                             const QString &signatureFilePath, const QString &logFilePath,
                             const QString &testLogFilePath, ScanReply reply)
{
    // Bus requests are refused with AccessDeniedError through accessDenied.
    scanFiles(request.caller(), notifier, signatureFilePath, logFilePath, testLogFilePath,
              std::move(reply), accessDenied(request));
}

void ZelkGardwell::moveFilesToQuarantine(const BusDelayedReply &request, const QStringList &files,
                                         const QString &quarantineFolder,
                                         const QList<QVariantMap> &loginItems, const QByteArray &,
                                         MoveReply reply)
{
    moveFilesToQuarantine(
        request.caller(), files, quarantineFolder, loginItems,
        [reply](const QStringList &failed) { reply(BusError(), failed); }, accessDenied(request));
}

void ZelkGardwell::gardwellVersionWithReply(const BusDelayedReply &, VersionReply reply)
{
    // The version is read from the embedded property list on each request.
    reply(NullableText(shortVersion()));
}

void ZelkGardwell::argumentsRefused(const BusDelayedReply &request, const QString &line)
{
    // The line is logged together with the caller's uid if one is known.
    logRefusal(request.caller(), line);
}
