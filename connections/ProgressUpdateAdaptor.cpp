#include "connections/ProgressUpdateAdaptor.h"

#include "connections/ProtocolCoding.h"
#include "connections/XPCProtocols.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcProgressAdaptor, "tessaly.connections.progress")

ProgressUpdateAdaptor::ProgressUpdateAdaptor(QObject *parent, ZelkServiceProgressUpdate *callback)
    : QDBusAbstractAdaptor(parent)
    , m_callback(callback)
{
    XPCProtocols::registerBusTypes();
}

void ProgressUpdateAdaptor::ShowScanProgress(const QString &title, const QString &message,
                                             double progress)
{
    m_callback->showScanProgress(title, message, progress);
}

void ProgressUpdateAdaptor::ShowMessage(const QString &title, const QString &message)
{
    m_callback->showMessage(title, message);
}

void ProgressUpdateAdaptor::ShowDetectedAdware(const QByteArray &groups)
{
    QString error;
    const auto decoded = ProtocolCoding::decodeGroups(
        groups, *XPCProtocols::argumentClasses(QStringLiteral("showDetectedAdware:"), 0), &error);
    if (!decoded) {
        qCWarning(lcProgressAdaptor) << "detected groups refused:" << error;
        return;
    }
    m_callback->showDetectedAdware(*decoded);
}

void ProgressUpdateAdaptor::ScanStarted()
{
    m_callback->scanStarted();
}

void ProgressUpdateAdaptor::ScanComplete(bool success, const BusError &error, bool adwareDetected)
{
    m_callback->scanComplete(success, error, adwareDetected);
}

void ProgressUpdateAdaptor::ScanCancelled()
{
    m_callback->scanCancelled();
}

void ProgressUpdateAdaptor::ShowRemovalProgress(const QString &title, const QString &message,
                                                double progress)
{
    m_callback->showRemovalProgress(title, message, progress);
}

void ProgressUpdateAdaptor::RemovalComplete(bool success, const BusError &error, bool promptRestart,
                                            int removalCount, const QStringList &quarantineErrors)
{
    m_callback->removalComplete(success, error, promptRestart, removalCount, quarantineErrors);
}

void ProgressUpdateAdaptor::ShowSignatureDownloadProgress(const QString &title,
                                                          const QString &message, double progress)
{
    m_callback->showSignatureDownloadProgress(title, message, progress);
}

void ProgressUpdateAdaptor::SignatureDownloadCancelled()
{
    m_callback->signatureDownloadCancelled();
}

void ProgressUpdateAdaptor::SignatureCheckComplete(bool success)
{
    m_callback->signatureCheckComplete(success);
}

void ProgressUpdateAdaptor::ReplyServiceStateOK()
{
    m_callback->replyServiceStateOK();
}

void ProgressUpdateAdaptor::ReplyGardwellVersion(const NullableText &version)
{
    m_callback->replyGardwellVersion(version);
}
