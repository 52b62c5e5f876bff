#pragma once

#include "engine/AdwareDetectionGroup.h"
#include "helper/ScanWorkerChannel.h"

#include <QObject>
#include <QProcess>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <sys/types.h>

// One scan in a worker process of its own (ScanWorker), seen from the helper: the request goes
// to the worker, its notifications and its result come back (read as they come, within
// ScanWorkerChannel's bounds, which hold all a worker sends, its findings too, to 1 GiB). The
// findings come in pieces and are decoded once, from the bytes the worker encoded once. Either
// ends it once: its result, or a failure (the worker died,
// broke the channel or could not start), which kills the worker. abandon() ends it without a
// word. The object deletes itself once ended and its worker reaped; nothing waits for that.
// The worker's temporary files lie in a folder the helper makes for it inside its own private
// one: once the worker is reaped, killed or not, what it left there is removed.
class ScanWorkerProcess : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        uid_t uid = 0;
        QString guid;
        QString signatureFilePath;
        QString logFilePath;
    };
    struct Result
    {
        bool success = false;
        bool cancelled = false;
        bool adwareDetected = false;
        QList<AdwareDetectionGroupPtr> groups;
        // The same groups as the worker encoded them, for a reply that sends them on.
        QByteArray encodedGroups;
    };
    using NotificationHandler
        = std::function<void(const QString &name, const QVariantMap &parameters)>;
    // The worker's result, or nothing and why ("died without its result").
    using EndHandler
        = std::function<void(const std::optional<Result> &result, const QString &failure)>;

    // The program run as the worker: this program ("/proc/self/exe", never a path from outside)
    // unless set. Tests that serve requests in their own process name the built helper.
    static void setProgram(const QString &path);

    ScanWorkerProcess(NotificationHandler notified, EndHandler ended, QObject *parent);
    // Kills a worker still running and waits for it: only as the helper ends.
    ~ScanWorkerProcess() override;

    void start(const Request &request);
    void cancel();
    // Kills the worker (at the scan's time limit): nothing it sends later counts.
    void abandon();

private:
    void readMessages();
    void take(const QVariantMap &message);
    void takeNotification(const QVariantMap &message);
    void takeResult(const QVariantMap &message);
    void fail(const QString &why);
    void processEnded(int exitCode, QProcess::ExitStatus status);
    void end();
    void removeTemporaryFolder();

    QProcess m_process;
    ScanWorkerChannel m_channel;
    QByteArray m_findings;
    QString m_temporaryFolder;
    NotificationHandler m_notified;
    EndHandler m_ended;
    bool m_done = false;
};
