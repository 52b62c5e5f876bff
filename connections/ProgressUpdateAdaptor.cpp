/*
 * Receives the service's progress callbacks on the bus and hands each to the application's
 * ZelkServiceProgressUpdate object. Every slot first runs accepts on the incoming message and
 * drops the call when the sender test rejects its sender. Otherwise it forwards the arguments
 * unchanged, except ShowDetectedAdware, which decodes its archived groups first. Qt D-Bus fills
 * the trailing QDBusMessage parameter with the incoming call, which is how the sender is known.
 */
#include "connections/ProgressUpdateAdaptor.h"

#include "connections/ProtocolCoding.h"
#include "connections/XPCProtocols.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcProgressAdaptor, "tessaly.connections.progress")

ProgressUpdateAdaptor::ProgressUpdateAdaptor(QObject *parent, ZelkServiceProgressUpdate *callback,
                                             SenderTest acceptsSender)
    : QDBusAbstractAdaptor(parent)
    , m_callback(callback)
    , m_acceptsSender(std::move(acceptsSender))
{
    // Registers the bus types before any call arrives, so BusError and NullableText arguments can
    // be demarshalled into the slots.
    XPCProtocols::registerBusTypes();
}

bool ProgressUpdateAdaptor::accepts(const QDBusMessage &call) const
{
    // No sender test means every sender is accepted; with one, the test receives call.service(),
    // the sender's unique connection name.
    if (!m_acceptsSender || m_acceptsSender(call.service()))
        return true;
    qCWarning(lcProgressAdaptor) << "callback" << call.member() << "from" << call.service()
                                 << "refused: not the service this connection opened";
    return false;
}

void ProgressUpdateAdaptor::ShowScanProgress(const QString &title, const QString &message,
                                             double progress, const QDBusMessage &call)
{
    if (!accepts(call))
        return;
    m_callback->showScanProgress(title, message, progress);
}

void ProgressUpdateAdaptor::ShowMessage(const QString &title, const QString &message,
                                        const QDBusMessage &call)
{
    if (!accepts(call))
        return;
    m_callback->showMessage(title, message);
}

void ProgressUpdateAdaptor::ShowDetectedAdware(const QByteArray &groups, const QDBusMessage &call)
{
    if (!accepts(call))
        return;
    QString error;
    // The allowed classes are those the protocol declares for the first argument of
    // showDetectedAdware:; one element of any other class refuses the whole array, and nothing
    // reaches the callback.
    const auto decoded = ProtocolCoding::decodeGroups(
        groups, *XPCProtocols::argumentClasses(QStringLiteral("showDetectedAdware:"), 0), &error);
    if (!decoded) {
        qCWarning(lcProgressAdaptor) << "detected groups refused:" << error;
        return;
    }
    m_callback->showDetectedAdware(*decoded);
}

void ProgressUpdateAdaptor::ScanStarted(const QDBusMessage &call)
{
    if (!accepts(call))
        return;
    m_callback->scanStarted();
}

void ProgressUpdateAdaptor::ScanComplete(bool success, const BusError &error, bool adwareDetected,
                                         const QDBusMessage &call)
{
    if (!accepts(call))
        return;
    // The error arrives as a BusError through the registered bus type and is passed on without
    // inspection.
    m_callback->scanComplete(success, error, adwareDetected);
}

void ProgressUpdateAdaptor::ScanCancelled(const QDBusMessage &call)
{
    if (!accepts(call))
        return;
    m_callback->scanCancelled();
}

void ProgressUpdateAdaptor::ShowRemovalProgress(const QString &title, const QString &message,
                                                double progress, const QDBusMessage &call)
{
    if (!accepts(call))
        return;
    m_callback->showRemovalProgress(title, message, progress);
}

void ProgressUpdateAdaptor::RemovalComplete(bool success, const BusError &error, bool promptRestart,
                                            int removalCount, const QStringList &quarantineErrors,
                                            const QDBusMessage &call)
{
    if (!accepts(call))
        return;
    // The parameter order here must match the order in which ProgressUpdateSender puts its
    // arguments, since the bus matches them by position.
    m_callback->removalComplete(success, error, promptRestart, removalCount, quarantineErrors);
}

void ProgressUpdateAdaptor::ShowSignatureDownloadProgress(const QString &title,
                                                          const QString &message, double progress,
                                                          const QDBusMessage &call)
{
    if (!accepts(call))
        return;
    m_callback->showSignatureDownloadProgress(title, message, progress);
}

void ProgressUpdateAdaptor::SignatureDownloadCancelled(const QDBusMessage &call)
{
    if (!accepts(call))
        return;
    m_callback->signatureDownloadCancelled();
}

void ProgressUpdateAdaptor::SignatureCheckComplete(bool success, const QDBusMessage &call)
{
    if (!accepts(call))
        return;
    m_callback->signatureCheckComplete(success);
}

void ProgressUpdateAdaptor::ReplyServiceStateOK(const QDBusMessage &call)
{
    if (!accepts(call))
        return;
    m_callback->replyServiceStateOK();
}

void ProgressUpdateAdaptor::ReplyGardwellVersion(const NullableText &version,
                                                 const QDBusMessage &call)
{
    if (!accepts(call))
        return;
    // A null version stays null here, because NullableText carries the absent state across the
    // bus.
    m_callback->replyGardwellVersion(version);
}
