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
// ScanWorkerChannel's bounds). Either ends it once: its result, or a failure (the worker died,
// broke the channel or could not start), which kills the worker. abandon() ends it without a
// word. The object deletes itself once ended and its worker reaped; nothing waits for that.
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
    void takeResult(const QVariantMap &message);
    void fail(const QString &why);
    void processEnded(int exitCode, QProcess::ExitStatus status);
    void end();

    QProcess m_process;
    ScanWorkerChannel m_channel;
    NotificationHandler m_notified;
    EndHandler m_ended;
    bool m_done = false;
};
