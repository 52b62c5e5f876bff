/*
 * Sends the progress callbacks from the service to one application connection, each as a method
 * call on that connection's progress object. Every public method packs its arguments into a
 * QVariantList in slot order and passes it to send, which fires the message without waiting and
 * logs a failed send; the result is not reported to callers. Detected groups travel as
 * keyed-archive bytes.
 */
#include "connections/ProgressUpdateSender.h"

#include "connections/ProtocolCoding.h"
#include "connections/XPCProtocols.h"

#include <QDBusMessage>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcProgressSender, "tessaly.connections.progress")

ProgressUpdateSender::ProgressUpdateSender(const QDBusConnection &connection,
                                           const QString &destination)
    : m_connection(connection)
    , m_destination(destination)
{
    // Registers BusError and NullableText so that QVariant::fromValue below can marshal them.
    XPCProtocols::registerBusTypes();
}

bool ProgressUpdateSender::send(const char *method, const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        m_destination, XPCProtocols::ProgressUpdatePath, XPCProtocols::ProgressUpdateInterface,
        QLatin1String(method));
    message.setArguments(arguments);
    // Auto-start off: the bus does not try to start a service for the destination name when that
    // connection is gone.
    message.setAutoStartService(false);
    // send queues the message without waiting for a reply; a false result means it could not be
    // queued, and the warning logs lastError.
    const bool sent = m_connection.send(message);
    if (!sent)
        qCWarning(lcProgressSender) << method << "not sent to" << m_destination << ":"
                                    << m_connection.lastError().message();
    return sent;
}

void ProgressUpdateSender::showScanProgress(const QString &title, const QString &message,
                                            double progress)
{
    send("ShowScanProgress", {title, message, progress});
}

void ProgressUpdateSender::showMessage(const QString &title, const QString &message)
{
    send("ShowMessage", {title, message});
}

void ProgressUpdateSender::showDetectedAdware(const QList<AdwareDetectionGroupPtr> &groups)
{
    // Null groups are dropped by the encoder, so the receiver may get fewer groups than the list
    // holds.
    send("ShowDetectedAdware", {ProtocolCoding::encodeGroups(groups)});
}

void ProgressUpdateSender::scanStarted()
{
    send("ScanStarted");
}

void ProgressUpdateSender::scanComplete(bool success, const BusError &error, bool adwareDetected)
{
    // The error goes through QVariant::fromValue so that its registered bus form is used rather
    // than a plain variant.
    send("ScanComplete", {success, QVariant::fromValue(error), adwareDetected});
}

void ProgressUpdateSender::scanCancelled()
{
    send("ScanCancelled");
}

void ProgressUpdateSender::showRemovalProgress(const QString &title, const QString &message,
                                               double progress)
{
    send("ShowRemovalProgress", {title, message, progress});
}

void ProgressUpdateSender::removalComplete(bool success, const BusError &error, bool promptRestart,
                                           qint32 removalCount, const QStringList &quarantineErrors)
{
    send("RemovalComplete",
         {success, QVariant::fromValue(error), promptRestart, removalCount, quarantineErrors});
}

void ProgressUpdateSender::showSignatureDownloadProgress(const QString &title,
                                                         const QString &message, double progress)
{
    send("ShowSignatureDownloadProgress", {title, message, progress});
}

void ProgressUpdateSender::signatureDownloadCancelled()
{
    send("SignatureDownloadCancelled");
}

void ProgressUpdateSender::signatureCheckComplete(bool success)
{
    send("SignatureCheckComplete", {success});
}

void ProgressUpdateSender::replyServiceStateOK()
{
    send("ReplyServiceStateOK");
}

void ProgressUpdateSender::replyGardwellVersion(const NullableText &version)
{
    send("ReplyGardwellVersion", {QVariant::fromValue(version)});
}
