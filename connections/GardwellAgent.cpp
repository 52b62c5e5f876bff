/*
 * Installs, removes and talks to the privileged helper. Installing compares the installed and
 * shipped bundle versions and checks the installed program's signature. It runs the bless program
 * under the configured privilege command only when one of those checks calls for it. Requests to
 * the helper go over the system bus on the agent's own thread: runHere queues work there, and
 * connection() opens or reopens the bus connection. Callers learn each request's outcome from
 * their reply function. The install failure text and the authorization data are read and written
 * under m_lock.
 */
#include "connections/GardwellAgent.h"

#include "base/BundleVersionComparison.h"
#include "base/MainBundle.h"
#include "base/Processes.h"
#include "base/Utility.h"
#include "base/ZelkNotification.h"
#include "connections/BusError.h"
#include "connections/HelperSignature.h"
#include "connections/ProtocolCoding.h"
#include "connections/XPCProtocols.h"
#include "platform/BusConnection.h"
#include "platform/EmbeddedPropertyList.h"
#include "platform/HelperJob.h"
#include "platform/HostRoot.h"
#include "platform/ProductSettings.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QThread>

#include <cstdio>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcGardwellAgent, "tessaly.connections.gardwell")

const QString GardwellAgent::Label = QStringLiteral("com.tessaly.Gardwell");

namespace {
// Selects the reply classes allowed when a scan answer's second argument is decoded into groups.
const QString scanSelector
    = QStringLiteral("scanFiles:signatureFilePath:logFilePath:TestLogFilePath:withReply:");

QMutex blessProgramLock;
QString blessProgramOverride;

QString informationVersion(const QString &program)
{
    return EmbeddedPropertyList::informationValue(program, QStringLiteral("CFBundleVersion"));
}

QString errorText(const QDBusMessage &reply)
{
    // The text is the bus error name, a slash, and the message type as a number.
    return QStringLiteral("%1 / %2").arg(reply.errorName()).arg(int(reply.type()));
}

// A failed call as the callers see it: a refusal keeps the bus error's name as its domain, so
// the front end can say that the user was not authorized.
BusError callError(const QDBusMessage &reply)
{
    if (reply.type() == QDBusMessage::ErrorMessage
        && reply.errorName() == XPCProtocols::AccessDeniedError)
        return BusError(XPCProtocols::AccessDeniedError, 1, reply.errorMessage());
    return BusError(QStringLiteral("GardwellAgent"), 1, errorText(reply));
}
} // namespace

GardwellAgent::GardwellAgent()
{
    XPCProtocols::registerBusTypes();
    // Moved to the application thread, so runHere queues bus work there even when the instance is
    // first created on another thread.
    if (QCoreApplication::instance())
        moveToThread(QCoreApplication::instance()->thread());
}

GardwellAgent &GardwellAgent::instance()
{
    static GardwellAgent *agent = new GardwellAgent;
    return *agent;
}

QString GardwellAgent::helperPrefix()
{
    return HelperJob::helperPrefix();
}

QString GardwellAgent::gardwellFilePath()
{
    // Example: with the prefix /usr this gives
    // /usr/libexec/tessaly/PrivilegedHelperTools/com.tessaly.Gardwell.
    return helperPrefix() + QStringLiteral("/libexec/tessaly/PrivilegedHelperTools/") + Label;
}

QString GardwellAgent::activationFilePath()
{
    return HelperJob::activationFilePath(Label);
}

QString GardwellAgent::shippedGardwellFilePath()
{
    return MainBundle::pathForResource(QStringLiteral("LaunchServices/") + Label, QString());
}

QString GardwellAgent::jobProgramPath()
{
    return HelperJob::programPath(Label);
}

bool GardwellAgent::isGardwellInstalled()
{
    return Utility::fileExists(gardwellFilePath());
}

QString GardwellAgent::gardwellVersion()
{
    return HelperJob::bundleVersion(Label);
}

bool GardwellAgent::gardwellNeedsUpdate()
{
    // Nothing installed means nothing to update; installing is a separate step.
    if (!isGardwellInstalled())
        return false;
    return BundleVersionComparison::needsUpdate(gardwellVersion(), Utility::getAppVersion());
}

bool GardwellAgent::doInstallSystemTool()
{
    // The rights are the polkit actions that blessing installs; nothing to register here.
    return installPrivilegedGardwell();
}

bool GardwellAgent::installPrivilegedGardwell()
{
    setInstallFailure({});
    const QString program = jobProgramPath();
    // With no registered job program, the helper is blessed without any version or signature
    // check.
    if (program.isEmpty())
        return blessHelperWithLabel(Label);
    const QString installed = informationVersion(program);
    const QString shipped = informationVersion(shippedGardwellFilePath());
    // Differing versions mean reblessing. Equal versions still need a valid signature file next to
    // the program; for example, /x/helper is checked against /x/helper.sig.
    bool needsBlessing = BundleVersionComparison::differ(installed, shipped);
    if (!needsBlessing) {
        QString why;
        needsBlessing
            = !HelperSignature::verifyFile(program, program + QStringLiteral(".sig"), Label, &why);
        if (needsBlessing)
            qCWarning(lcGardwellAgent).noquote() << "installed helper refused:" << why;
    }
    // True without running anything when the versions match and the signature holds.
    return needsBlessing ? blessHelperWithLabel(Label) : true;
}

QString GardwellAgent::blessProgramPath()
{
    QMutexLocker lock(&blessProgramLock);
    // An override, when set, replaces the path next to the application.
    if (!blessProgramOverride.isEmpty())
        return blessProgramOverride;
    // Example: an application in /opt/t/bin runs /opt/t/bin/../libexec/tessaly/tessaly-bless.
    return QCoreApplication::applicationDirPath()
        + QStringLiteral("/../libexec/tessaly/tessaly-bless");
}

void GardwellAgent::setBlessProgramPath(const QString &path)
{
    QMutexLocker lock(&blessProgramLock);
    blessProgramOverride = path;
}

bool GardwellAgent::blessHelperWithLabel(const QString &label)
{
    const QString shipped = shippedGardwellFilePath();
    // Recorded as the install failure, so lastInstallFailure can report why nothing was installed.
    if (shipped.isEmpty()) {
        qCWarning(lcGardwellAgent) << "no helper ships with the application";
        setInstallFailure(QStringLiteral("no helper ships with the application"));
        return false;
    }
    return runBlessProgram(label, shipped);
}

bool GardwellAgent::removeInstalledGardwell()
{
    // Example: this runs the privilege words, then the bless program, then --remove --label
    // com.tessaly.Gardwell.
    return runInstaller({QStringLiteral("--remove"), QStringLiteral("--label"), Label});
}

bool GardwellAgent::runBlessProgram(const QString &label, const QString &source)
{
    return runInstaller({QStringLiteral("--label"), label, QStringLiteral("--source"), source});
}

bool GardwellAgent::runInstaller(const QStringList &arguments)
{
    // Cleared first, so an earlier reason never remains after a successful run.
    setInstallFailure({});
    QStringList command;
    const QString privilege = ProductSettings::text(QStringLiteral("Install/PrivilegeCommand"),
                                                    QStringLiteral("pkexec"));
    // The setting is split on spaces, and an empty setting runs the bless program directly.
    // Example: "sudo -A" gives sudo, -A, then the bless program's path and the arguments.
    if (!privilege.isEmpty())
        command << privilege.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    command << blessProgramPath() << arguments;
    QProcess installer;
    // Its reasons are kept for the caller and passed on to our own standard error.
    installer.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    // takeFirst removes the program from the list, leaving the remaining words as its arguments.
    installer.start(command.takeFirst(), command);
    // The administrator prompt waits for a person.
    if (!installer.waitForStarted() || !installer.waitForFinished(-1)) {
        qCWarning(lcGardwellAgent) << "cannot run the installer:" << installer.errorString();
        setInstallFailure(
            QStringLiteral("the installer could not be run: %1").arg(installer.errorString()));
        return false;
    }
    // Only standard output is forwarded, so standard error stays in the process, where it is both
    // echoed and parsed.
    const QByteArray errors = installer.readAllStandardError();
    std::fwrite(errors.constData(), 1, size_t(errors.size()), stderr);
    // Success needs both a normal exit and status 0; a crash counts as a failure whatever its
    // code.
    const bool done = installer.exitStatus() == QProcess::NormalExit && installer.exitCode() == 0;
    if (!done) {
        qCWarning(lcGardwellAgent).noquote()
            << "the installer failed:" << arguments.join(QLatin1Char(' ')) << "status"
            << installer.exitCode();
        // The privilege command's own statuses: the password was not given or not accepted,
        // which asking again may mend.
        const bool notAuthorized = !privilege.isEmpty()
            && installer.exitStatus() == QProcess::NormalExit
            && (installer.exitCode() == 126 || installer.exitCode() == 127);
        // A refused or missing password leaves the failure text cleared instead of setting a
        // reason.
        if (!notAuthorized)
            setInstallFailure(installerReason(errors, installer.exitCode()));
    }
    return done;
}

QString GardwellAgent::installerReason(const QByteArray &errors, int status)
{
    // The installer's reason is its last line ("tessaly-bless: why"); the privilege command's own
    // complaint is taken when there is none.
    static const QByteArray prefix = QByteArrayLiteral("tessaly-bless: ");
    QByteArray own;
    QByteArray other;
    // Example: the lines "pkexec: denied" and "tessaly-bless: bad source" give "bad source"; with
    // only the first line, "pkexec: denied" is the reason. For each kind of line, the last one
    // wins.
    for (const QByteArray &line : errors.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith(prefix))
            own = trimmed.mid(prefix.size());
        else if (!trimmed.isEmpty())
            other = trimmed;
    }
    const QByteArray reason = own.isEmpty() ? other : own;
    // With no text at all, only the status is reported.
    if (reason.isEmpty())
        return QStringLiteral("the installer ended with status %1").arg(status);
    constexpr qsizetype shown = 1024;
    const QString text = QString::fromLocal8Bit(reason);
    // A long line is cut to 1024 characters and ends with an ellipsis.
    return text.size() > shown ? text.left(shown) + QStringLiteral("…") : text;
}

QString GardwellAgent::lastInstallFailure() const
{
    // Copied under m_lock, the same lock that setInstallFailure and the authorization setters
    // take.
    QMutexLocker lock(&m_lock);
    return m_installFailure;
}

void GardwellAgent::setInstallFailure(const QString &why)
{
    QMutexLocker lock(&m_lock);
    m_installFailure = why;
}

void GardwellAgent::setAuth(const QByteArray &authRef, const QByteArray &authData)
{
    QMutexLocker lock(&m_lock);
    m_authRef = authRef;
    m_authorization = authData;
}

QByteArray GardwellAgent::authorization() const
{
    QMutexLocker lock(&m_lock);
    return m_authorization;
}

void GardwellAgent::runHere(std::function<void()> work)
{
    // On the agent's thread the work runs at once; on any other thread it is queued to the agent's
    // event loop, and the caller returns before it runs.
    if (QThread::currentThread() == thread())
        work();
    else
        QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

BusConnection *GardwellAgent::connection()
{
    // A missing or no longer valid connection is replaced, and the old one is deleted by the event
    // loop.
    if (!m_connection || !m_connection->isValid()) {
        if (m_connection)
            m_connection->deleteLater();
        m_connection = new BusConnection(BusConnection::Bus::System, Label, this);
        // A helper that exits ends the connection; the next request opens a new one.
        connect(m_connection.data(), &BusConnection::invalidated, this, [this] {
            if (m_connection)
                m_connection->deleteLater();
            m_connection = nullptr;
        });
    }
    return m_connection;
}

void GardwellAgent::connectToGardwell()
{
    runHere([this] {
        // The reply is only logged on error; no caller waits for it.
        connection()->call(
            XPCProtocols::GardwellPath, XPCProtocols::GardwellInterface,
            QStringLiteral("ConnectWithEndpointReply"), {}, this,
            [](const QDBusMessage &reply) {
                if (reply.type() == QDBusMessage::ErrorMessage)
                    qCWarning(lcGardwellAgent).noquote() << "connect failed:" << errorText(reply);
            },
            BoundedTimeout);
    });
}

void GardwellAgent::connectAndExecuteCommandBlock(
    const std::function<void(const BusError &)> &block)
{
    // The block runs at once with a null error. The connect call is not awaited, so a null error
    // does not mean the helper answered.
    connectToGardwell();
    block(BusError());
}

bool GardwellAgent::startScan(ZelkServiceProgressUpdate *callback,
                              const std::shared_ptr<AppNotifier> &notifier,
                              const QString &signatureFilePath, const QString &logFilePath,
                              const QString &testLogFilePath, ScanReply reply)
{
    // The start notification is posted from the caller's thread, before the request is queued.
    ZelkNotification::postNotification(ZelkNotification::ScanStartedNotification, std::nullopt,
                                       notifier.get());
    runHere([=, this] {
        connectToGardwell();
        // Shared by a refused call and an unsendable one: the callback, the user notification and
        // the reply all learn of the failure.
        auto failed = [=](const BusError &error) {
            qCWarning(lcGardwellAgent).noquote()
                << "scan request failed:" << error.domain() << error.description();
            if (callback)
                callback->scanComplete(false, error, false);
            ZelkNotification::postNotificationToUser(
                ZelkNotification::ScanCompletedNotification,
                QVariantMap {{QStringLiteral("success"), false},
                             {QStringLiteral("adwareDetected"), false}},
                notifier.get(), ::getuid());
            reply(false);
        };
        const bool sent = connection()->call(
            XPCProtocols::GardwellPath, XPCProtocols::GardwellInterface,
            QStringLiteral("ScanFiles"),
            {ProtocolCoding::encodeNotifier(notifier.get()), signatureFilePath, logFilePath,
             testLogFilePath},
            this,
            [=](const QDBusMessage &answer) {
                if (answer.type() != QDBusMessage::ReplyMessage)
                    return failed(callError(answer));
                // A false first argument is the helper's own negative answer, so only the reply
                // hears of it, without the failure notifications.
                if (!answer.arguments().value(0).toBool())
                    return reply(false);
                QString error;
                const auto groups = ProtocolCoding::decodeGroups(
                    answer.arguments().value(1).toByteArray(),
                    *XPCProtocols::replyClasses(scanSelector, 1), &error);
                // Groups that do not decode into the allowed classes are treated as a failed scan.
                if (!groups) {
                    qCWarning(lcGardwellAgent).noquote() << "scan reply refused:" << error;
                    return reply(false);
                }
                // Findings past one bus message come with no groups here: the front end
                // gathers them from the helper's detection notifications instead.
                if (!groups->isEmpty() && callback)
                    callback->showDetectedAdware(*groups);
                reply(true);
            },
            BusConnection::UnlimitedTimeout);
        if (!sent)
            failed(BusError(QStringLiteral("GardwellAgent"), 1,
                            QStringLiteral("the helper connection is closed")));
    });
    return false;
}

void GardwellAgent::cancelScan(const AppNotifier *notifier)
{
    ZelkNotification::postNotification(ZelkNotification::CancelScan, std::nullopt, notifier);
}

bool GardwellAgent::removeFiles(const QStringList &files, const QString &quarantineFolder,
                                const QList<QVariantMap> &loginItems, MoveReply reply)
{
    // The authorization is read under the lock on the calling thread, before the work is queued.
    const QByteArray authorizationData = authorization();
    runHere([=, this] {
        connectToGardwell();
        auto failed = [reply](const BusError &error) {
            if (error.domain() == XPCProtocols::AccessDeniedError)
                qCWarning(lcGardwellAgent).noquote()
                    << "the helper refused the move:" << error.description();
            else
                qCWarning(lcGardwellAgent) << "::error connecting to the helper tool::";
            reply(false, {}, error);
        };
        const bool sent = connection()->call(
            XPCProtocols::GardwellPath, XPCProtocols::GardwellInterface,
            QStringLiteral("MoveFilesToQuarantine"),
            {files, quarantineFolder, ProtocolCoding::encodeLoginItems(loginItems),
             authorizationData},
            this,
            [=](const QDBusMessage &answer) {
                // The answer must carry exactly two arguments, an error and a list of paths;
                // anything else counts as a failed call.
                if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().size() != 2)
                    return failed(callError(answer));
                const BusError error = qdbus_cast<BusError>(answer.arguments().at(0));
                const QStringList failedPaths = answer.arguments().at(1).toStringList();
                // A null error means success; the paths that were not moved are passed on either
                // way.
                reply(error.isNull(), failedPaths, error);
            },
            BusConnection::UnlimitedTimeout);
        if (!sent)
            failed(BusError(QStringLiteral("GardwellAgent"), 1,
                            QStringLiteral("the helper connection is closed")));
    });
    return false;
}

bool GardwellAgent::removeFiles(const QStringList &files, const QString &quarantineFolder)
{
    // An empty list counts as success without contacting the helper.
    if (files.isEmpty())
        return true;
    // The outcome is only logged, and this form returns before the helper answers.
    removeFiles(files, quarantineFolder, {},
                [](bool success, const QStringList &failedPaths, const BusError &) {
                    if (success)
                        qCInfo(lcGardwellAgent)
                            << "the helper moved the files; not moved:" << failedPaths;
                    else
                        qCWarning(lcGardwellAgent)
                            << "the move request failed; not moved:" << failedPaths;
                });
    return false;
}

bool GardwellAgent::getGardwellVersionWithReply(VersionReply reply)
{
    runHere([=, this] {
        connectToGardwell();
        const bool sent = connection()->call(
            XPCProtocols::GardwellPath, XPCProtocols::GardwellInterface,
            QStringLiteral("GardwellVersionWithReply"), {}, this,
            [reply](const QDBusMessage &answer) {
                // A failed or empty answer is reported as an empty, non-null version text.
                if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) {
                    qCWarning(lcGardwellAgent).noquote()
                        << "version request failed:" << errorText(answer);
                    return reply(NullableText(QStringLiteral("")));
                }
                reply(qdbus_cast<NullableText>(answer.arguments().at(0)));
            },
            BoundedTimeout);
        // An unsendable request gets the same empty, non-null version text as a failed one.
        if (!sent)
            reply(NullableText(QStringLiteral("")));
    });
    return true;
}

void GardwellAgent::terminate()
{
    // Only a running helper is terminated.
    if (Processes::isApplicationRunning(Label))
        Processes::terminateApplication(Label);
}
