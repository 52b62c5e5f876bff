#pragma once

#include "connections/ZelkGardwellProtocol.h"
#include "engine/AdwareDetectionGroup.h"
#include "helper/CallerRequestQueue.h"
#include "helper/MoveThreads.h"
#include "helper/NotificationRelay.h"
#include "helper/RefusalLog.h"
#include "helper/ReportedFindings.h"
#include "helper/ScanWorkerProcess.h"
#include "helper/UninstallLists.h"
#include "platform/BusCallerUids.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class AppNotifier;
class Authorizer;

// The privileged helper: one object answering the four requests of the helper protocol for
// every caller on the system bus. Each scan and move request is authorized by polkit for the
// calling bus name, then runs on a worker thread (a move) or in a worker process (a scan) and is
// answered later, so the main thread stays free for "ZelkCancelScan". A request holds nothing while
// polkit decides: one check at a time per caller uid (a second request of that uid is refused), and
// the scan slot is taken only once the caller is authorized. One scan at a time: a second
// authorized request is answered false at once. Each scan runs in a worker process of its own
// (ScanWorkerProcess), whose notifications the helper posts. A refused request is answered with
// XPCProtocols::AccessDeniedError. Requests off the bus are served in turn per caller uid
// (CallerRequestQueue), so a user's flood costs that user. Scans and moves run in a view of the
// mounts without the FUSE file systems other users mounted (ThreadMountView), so none of them can
// hold a request; a request whose view cannot be made for sure fails rather than run in a view that
// may have lost the disk. A request that passes its time limit (scan: "Helper/ScanTimeLimit", move:
// "Helper/MoveTimeLimit") is answered without waiting for it: a scan as failed, its worker killed
// and the scan slot freed, a move with what it had moved by then. Moves run side by side, a few of
// each caller uid at once (MoveThreads), so one user's moves that wait hold no other user's. Each
// request writes its lines into its own caller's log.
class ZelkGardwell : public QObject, public ZelkGardwellProtocol
{
    Q_OBJECT

public:
    using FailuresReply = std::function<void(const QStringList &failedPaths)>;
    // A refused request's answer, instead of its reply.
    using Refused = std::function<void(const QString &why)>;

    ZelkGardwell(const QDBusConnection &bus, std::shared_ptr<Authorizer> authorizer,
                 UninstallLists uninstallLists = UninstallLists(), QObject *parent = nullptr);
    ~ZelkGardwell() override;

    // The protocol's requests, as the bus adaptor hands them over once admitted.
    void admit(const BusDelayedReply &request, std::function<void()> handle) override;
    void connectWithEndpointReply(const BusDelayedReply &request, EndpointReply reply) override;
    void scanFiles(const BusDelayedReply &request, const std::shared_ptr<AppNotifier> &notifier,
                   const QString &signatureFilePath, const QString &logFilePath,
                   const QString &testLogFilePath, ScanReply reply) override;
    // The authorization data is not used: polkit decides for the calling bus name.
    void moveFilesToQuarantine(const BusDelayedReply &request, const QStringList &files,
                               const QString &quarantineFolder,
                               const QList<QVariantMap> &loginItems,
                               const QByteArray &authorization, MoveReply reply) override;
    void gardwellVersionWithReply(const BusDelayedReply &request, VersionReply reply) override;
    // Logged within the caller's uid's refusal limit, as every refusal.
    void argumentsRefused(const BusDelayedReply &request, const QString &line) override;

    // The same requests of the caller with that unique name on bus(), from the main thread.
    void scanFiles(const QString &caller, const std::shared_ptr<AppNotifier> &notifier,
                   const QString &signatureFilePath, const QString &logFilePath,
                   const QString &testLogFilePath, ScanReply reply, Refused refused);
    void moveFilesToQuarantine(const QString &caller, const QStringList &files,
                               const QString &quarantineFolder,
                               const QList<QVariantMap> &loginItems, FailuresReply reply,
                               Refused refused);
    // The check a request could make of the authorization data it carries (none does: each is
    // authorized for its caller's bus name). The data must be the caller's own subject
    // (ZelkHelperCommon::authorizationForBusName), never another connection's; then polkit is
    // asked for the command's right. done gets the null error, or an OS-status error: -50 for a
    // command without a right or data that is no subject, -60005 for another connection's
    // subject or polkit's refusal.
    void checkAuthorization(const QString &caller, const QByteArray &authData,
                            const QString &command, std::function<void(const BusError &)> done);

    // "CFBundleShortVersionString" of the embedded information property list.
    static QString shortVersion();
    // "CFBundleVersion" of the same list.
    static QString bundleVersion();
    static void logBundleVersion();

    bool isScanning() const { return m_isScanning; }
    QDBusConnection bus() const { return m_bus; }

private:
    struct ScanRequest
    {
        uid_t uid = 0;
        std::shared_ptr<AppNotifier> notifier;
        QString signatureFilePath;
        QString logFilePath;
        QString testLogFilePath;
        ScanReply reply;
        // Claimed by whichever answers first: the scan's end or its time limit.
        std::shared_ptr<std::atomic<bool>> answered;
        // Findings whose archive passes this go in pieces ("Helper/FindingsBytesPerMessage").
        qsizetype findingsBytes = 0;
    };

    // The uid of the request being served, as the queue found it; else the bus's answer.
    std::optional<uint> callerUid(const QString &caller);
    // Any user can make the helper refuse without end: each line counts against the caller's
    // uid (the bus tells it), or against an unknown uid's one limit.
    void logRefusal(const QString &caller, const QString &line);
    void authorize(const QString &caller, const QString &action,
                   std::function<void(uid_t uid)> allowed, Refused refused);
    // Posts the scan's last notification, then replies.
    void answerScan(const ScanRequest &request, const QString &notification,
                    const std::optional<QVariantMap> &parameters, bool success,
                    const QList<AdwareDetectionGroupPtr> &groups, const QByteArray &archive);
    // A scan that cannot start or go on ends at once, unsuccessful.
    void answerScanFailed(const ScanRequest &request);
    void startScan(ScanRequest request);
    // The time limit's answer, unless the scan answered first: its worker is killed and the scan
    // slot freed at once, so a scan stuck in a file system holds no later one.
    void endOverdueScan(const ScanRequest &request);
    // The worker's answer; its findings count only when it ended its scan.
    void endScan(const ScanRequest &request, const std::optional<ScanWorkerProcess::Result> &result,
                 const QString &failure);
    // Findings past one message's bound: shown in pieces, the reply without groups.
    void answerScanInPieces(const ScanRequest &request,
                            const QList<AdwareDetectionGroupPtr> &groups, qsizetype bytes);
    void cancelScanNotification(const QString &name, const QVariantMap &userInfo);

    QDBusConnection m_bus;
    std::shared_ptr<Authorizer> m_authorizer;
    UninstallLists m_uninstallLists;
    ReportedFindings m_findings;
    RefusalLog m_refusals;
    BusCallerUids m_callerUids;
    CallerRequestQueue m_requests;
    // The caller whose request the queue serves now, with its uid; main thread only.
    std::optional<std::pair<QString, std::optional<uint>>> m_served;
    // Uids whose authorization check is pending; main thread only.
    QSet<uid_t> m_pendingChecks;
    // The scan log each uid named last, where its moves write too; main thread only.
    QHash<uid_t, QString> m_scanLogs;

    std::atomic<bool> m_isScanning = false;
    std::atomic<uid_t> m_scanCallerUid = uid_t(-1);
    // The identity of the front end whose scan runs (or ran last); set on the main thread.
    std::shared_ptr<AppNotifier> m_appNotifier;
    // The running scan's worker process; main thread only.
    QPointer<ScanWorkerProcess> m_scanWorker;
    NotificationRelay m_notifications;
    MoveThreads m_moveThreads;
};
