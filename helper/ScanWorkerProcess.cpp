/*
 * Runs one scan in a worker process on the helper's side and turns its output into notifications
 * and one end result. start() makes a temporary folder, launches the program and writes the framed
 * request. readMessages() feeds standard output into a ScanWorkerChannel, and take() sorts each
 * message into a findings piece, a notification or the result. The pieces gather in m_findings,
 * which is attached to the detected-threats notification and decoded into the result. end() marks
 * the object done and clears both handlers, so ended runs at most once. The object deletes itself
 * once the process is no longer running.
 */
#include "helper/ScanWorkerProcess.h"

#include "base/FolderPaths.h"
#include "base/SystemLogger.h"
#include "base/ZelkNotification.h"
#include "engine/DetectedThreatsCoding.h"
#include "helper/ScanWorker.h"
#include "platform/PrivateTemporaryFolders.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <utility>

namespace {
QString &program()
{
    // By default the worker is the running program itself; setProgram replaces this for every
    // object constructed afterwards.
    static QString path = QStringLiteral("/proc/self/exe");
    return path;
}

// The worker's findings are as many as it found: bounded by all the helper reads from it, not by
// the bound of one archive that comes from outside.
KeyedArchiveLimits findingsLimits()
{
    KeyedArchiveLimits limits;
    limits.maxBytes = ScanWorkerChannel::maximumTotalBytes;
    // With the 1 GiB total bound this allows 268435456 nodes.
    limits.maxNodes = ScanWorkerChannel::maximumTotalBytes / 4;
    return limits;
}

// A folder of the helper's own for one worker's temporary files; empty (and logged) when none
// can be made, and the worker then uses the system's.
QString makeWorkerFolder()
{
    const QString parent = FolderPaths::getSystemFolderPath(FolderPaths::Temporary);
    QTemporaryDir folder(parent + QStringLiteral("/worker-XXXXXX"));
    // With an empty parent the template would sit at the file system root, so that case is refused
    // too.
    if (parent.isEmpty() || !folder.isValid()) {
        SystemLogger::instance().warn("no temporary folder for the scan worker in %s: %s",
                                      qUtf8Printable(parent), qUtf8Printable(folder.errorString()));
        return {};
    }
    // The folder outlives this QTemporaryDir; removeTemporaryFolder deletes it once the worker has
    // ended.
    folder.setAutoRemove(false);
    return folder.path();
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
    // The program path is read here, so setProgram must be called before the object is
    // constructed.
    m_process.setProgram(program());
    m_process.setArguments({ScanWorker::argument});
    // Its leveled log is its own; what it prints goes where the helper's goes.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &ScanWorkerProcess::readMessages);
    connect(&m_process, &QProcess::finished, this, &ScanWorkerProcess::processEnded);
    connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // Only a failed start is handled here; a crash or any other exit arrives through finished
        // and processEnded.
        if (error == QProcess::FailedToStart)
            fail(QStringLiteral("cannot be started: %1").arg(m_process.errorString()));
    });
}

ScanWorkerProcess::~ScanWorkerProcess()
{
    // Disconnected first, so killing the process cannot call processEnded or readMessages on an
    // object being destroyed.
    m_process.disconnect(this);
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        // The wait lets the folder be removed only after the worker is gone.
        m_process.waitForFinished();
    }
    removeTemporaryFolder();
}

void ScanWorkerProcess::start(const Request &request)
{
    m_temporaryFolder = makeWorkerFolder();
    // Without a folder of its own, the worker keeps the helper's environment.
    if (!m_temporaryFolder.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), m_temporaryFolder);
        m_process.setProcessEnvironment(environment);
    }
    m_process.start();
    // The worker reads exactly this one frame and treats any later byte as a cancel, so nothing
    // else may be written before cancel().
    m_process.write(ScanWorkerChannel::frame({{ScanWorker::uidKey, uint(request.uid)},
                                              {ScanWorker::guidKey, request.guid},
                                              {ScanWorker::rulesKey, request.signatureFilePath},
                                              {ScanWorker::logKey, request.logFilePath}}));
}

void ScanWorkerProcess::cancel()
{
    // Any single byte cancels; it is not sent once the scan has ended or the process is not
    // running.
    if (!m_done && m_process.state() == QProcess::Running)
        m_process.write("c", 1);
}

void ScanWorkerProcess::abandon()
{
    // The object ends without calling ended. Deletion comes from end() if the process is already
    // down, otherwise from processEnded.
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
    // The loop stops at the message that ends the scan, so bytes after the result are ignored.
    while (!m_done) {
        const std::optional<QVariantMap> message = m_channel.next();
        if (!message)
            break;
        take(*message);
    }
    // next() gave nothing because the bytes broke a bound or did not decode, not because a message
    // is still incomplete.
    if (!m_done && !m_channel.error().isEmpty())
        fail(QStringLiteral("sent %1").arg(m_channel.error()));
}

void ScanWorkerProcess::take(const QVariantMap &message)
{
    // The key decides the kind. A message with neither key goes to takeResult, which fails it
    // unless it has successKey.
    if (message.contains(ScanWorker::findingsPieceKey)) {
        const QVariant piece = message.value(ScanWorker::findingsPieceKey);
        if (piece.typeId() != QMetaType::QByteArray) {
            fail(QStringLiteral("sent a piece of its findings that is no bytes"));
            return;
        }
        // Pieces are joined in arrival order, which the pipe and the channel keep.
        m_findings += piece.toByteArray();
    } else if (message.contains(ScanWorker::notificationKey)) {
        takeNotification(message);
    } else {
        takeResult(message);
    }
}

void ScanWorkerProcess::takeNotification(const QVariantMap &message)
{
    // Only the scan's own notifications are relayed; the helper posts its end itself.
    const QString name = message.value(ScanWorker::notificationKey).toString();
    const QVariant parameters = message.value(ScanWorker::parametersKey);
    if ((name != ZelkNotification::ScanProgressNotification
         && name != ZelkNotification::ScanShowDetectedThreatNotification)
        || parameters.typeId() != QMetaType::QVariantMap) {
        fail(QStringLiteral("sent a notification it does not post: %1").arg(name.left(100)));
        return;
    }
    if (name != ZelkNotification::ScanShowDetectedThreatNotification) {
        m_notified(name, parameters.toMap());
        return;
    }
    // The findings it shows are those sent before it, never any of its own.
    if (m_findings.isEmpty()) {
        fail(QStringLiteral("showed findings it did not send"));
        return;
    }
    QVariantMap shown = parameters.toMap();
    shown.insert(ScanWorker::detectedThreatsKey, m_findings);
    m_notified(name, shown);
}

void ScanWorkerProcess::takeResult(const QVariantMap &message)
{
    // Missing flags read as false; only the absence of successKey makes the result undecodable.
    Result result {message.value(ScanWorker::successKey).toBool(),
                   message.value(ScanWorker::cancelledKey).toBool(),
                   message.value(ScanWorker::adwareDetectedKey).toBool(),
                   {},
                   {}};
    if (!message.contains(ScanWorker::successKey)) {
        fail(QStringLiteral("sent a result that does not decode"));
        return;
    }
    // No findings are none, and a failed scan's never count.
    if (result.success && !m_findings.isEmpty()) {
        result.groups = DetectedThreatsCoding::decode(m_findings, findingsLimits());
        if (result.groups.isEmpty()) {
            fail(QStringLiteral("sent findings that do not decode"));
            return;
        }
        result.encodedGroups = std::exchange(m_findings, QByteArray());
    }
    // The handler is copied because end() clears m_ended. deleteLater keeps the object alive while
    // the handler runs.
    const EndHandler ended = m_ended;
    end();
    ended(result, QString());
}

void ScanWorkerProcess::fail(const QString &why)
{
    if (m_done)
        return;
    const EndHandler ended = m_ended;
    // The kill is asynchronous, so the process usually still runs during end() and processEnded
    // deletes the object later.
    m_process.kill();
    end();
    ended(std::nullopt, why);
}

void ScanWorkerProcess::processEnded(int exitCode, QProcess::ExitStatus status)
{
    // Any last output is drained first, because the result may arrive together with the exit.
    readMessages();
    if (!m_done) {
        // A worker killed by fail() or abandon() is already done, so it is not failed twice; a
        // kill at the time limit reads as a crash.
        fail(status == QProcess::CrashExit
                 ? QStringLiteral("died without its result")
                 : QStringLiteral("ended without its result (exit code %1)").arg(exitCode));
    }
    removeTemporaryFolder();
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

void ScanWorkerProcess::removeTemporaryFolder()
{
    if (m_temporaryFolder.isEmpty())
        return;
    // The worker is gone: its private folders' locks are free, and only what it made is there
    // (the folder is the helper's, mode 0700). Each is removed without following a link.
    PrivateTemporaryFolders::removeAbandoned(m_temporaryFolder);
    // rmdir removes only an empty folder, so anything left behind keeps it and is logged.
    if (::rmdir(QFile::encodeName(m_temporaryFolder).constData()) != 0)
        SystemLogger::instance().warn("the scan worker's temporary folder %s stays: %s",
                                      qUtf8Printable(m_temporaryFolder), std::strerror(errno));
    // Cleared so that a second call, from the destructor after processEnded, does nothing.
    m_temporaryFolder.clear();
}
