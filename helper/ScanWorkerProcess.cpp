#include "helper/ScanWorkerProcess.h"

#include "base/ZelkNotification.h"
#include "engine/DetectedThreatsCoding.h"
#include "helper/ScanWorker.h"

namespace {
QString &program()
{
    static QString path = QStringLiteral("/proc/self/exe");
    return path;
}
} // namespace

void ScanWorkerProcess::setProgram(const QString &path)
{
    program() = path;
}

ScanWorkerProcess::ScanWorkerProcess(NotificationHandler notified, EndHandler ended,
                                     QObject *parent)
    : QObject(parent)
    , m_notified(std::move(notified))
    , m_ended(std::move(ended))
{
    m_process.setProgram(program());
    m_process.setArguments({ScanWorker::argument});
    // Its leveled log is its own; what it prints goes where the helper's goes.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &ScanWorkerProcess::readMessages);
    connect(&m_process, &QProcess::finished, this, &ScanWorkerProcess::processEnded);
    connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            fail(QStringLiteral("cannot be started: %1").arg(m_process.errorString()));
    });
}

ScanWorkerProcess::~ScanWorkerProcess()
{
    m_process.disconnect(this);
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

void ScanWorkerProcess::start(const Request &request)
{
    m_process.start();
    m_process.write(ScanWorkerChannel::frame({{ScanWorker::uidKey, uint(request.uid)},
                                              {ScanWorker::guidKey, request.guid},
                                              {ScanWorker::rulesKey, request.signatureFilePath},
                                              {ScanWorker::logKey, request.logFilePath}}));
}

void ScanWorkerProcess::cancel()
{
    if (!m_done && m_process.state() == QProcess::Running)
        m_process.write("c", 1);
}

void ScanWorkerProcess::abandon()
{
    m_process.kill();
    end();
}

void ScanWorkerProcess::readMessages()
{
    if (m_done)
        return;
    if (!m_channel.append(m_process.readAllStandardOutput())) {
        fail(QStringLiteral("sent %1").arg(m_channel.error()));
        return;
    }
    while (!m_done) {
        const std::optional<QVariantMap> message = m_channel.next();
        if (!message)
            break;
        take(*message);
    }
    if (!m_done && !m_channel.error().isEmpty())
        fail(QStringLiteral("sent %1").arg(m_channel.error()));
}

void ScanWorkerProcess::take(const QVariantMap &message)
{
    if (!message.contains(ScanWorker::notificationKey)) {
        takeResult(message);
        return;
    }
    // Only the scan's own notifications are relayed; the helper posts its end itself.
    const QString name = message.value(ScanWorker::notificationKey).toString();
    const QVariant parameters = message.value(ScanWorker::parametersKey);
    if ((name != ZelkNotification::ScanProgressNotification
         && name != ZelkNotification::ScanShowDetectedThreatNotification)
        || parameters.typeId() != QMetaType::QVariantMap) {
        fail(QStringLiteral("sent a notification it does not post: %1").arg(name.left(100)));
        return;
    }
    m_notified(name, parameters.toMap());
}

void ScanWorkerProcess::takeResult(const QVariantMap &message)
{
    const QByteArray groupBytes = message.value(ScanWorker::groupsKey).toByteArray();
    Result result {message.value(ScanWorker::successKey).toBool(),
                   message.value(ScanWorker::cancelledKey).toBool(),
                   message.value(ScanWorker::adwareDetectedKey).toBool(),
                   DetectedThreatsCoding::decode(groupBytes)};
    if (!message.contains(ScanWorker::successKey)
        || (!groupBytes.isEmpty() && result.groups.isEmpty())) {
        fail(QStringLiteral("sent a result that does not decode"));
        return;
    }
    const EndHandler ended = m_ended;
    end();
    ended(result, QString());
}

void ScanWorkerProcess::fail(const QString &why)
{
    if (m_done)
        return;
    const EndHandler ended = m_ended;
    m_process.kill();
    end();
    ended(std::nullopt, why);
}

void ScanWorkerProcess::processEnded(int exitCode, QProcess::ExitStatus status)
{
    readMessages();
    if (!m_done) {
        fail(status == QProcess::CrashExit
                 ? QStringLiteral("died without its result")
                 : QStringLiteral("ended without its result (exit code %1)").arg(exitCode));
    }
    deleteLater();
}

void ScanWorkerProcess::end()
{
    m_done = true;
    m_notified = {};
    m_ended = {};
    if (m_process.state() == QProcess::NotRunning)
        deleteLater();
}
