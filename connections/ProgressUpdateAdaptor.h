#pragma once

#include "connections/ZelkServiceProgressUpdate.h"

#include <QDBusAbstractAdaptor>
#include <QPointer>

// The application's side of com.tessaly.ZelkServiceProgressUpdate, attached to the object that
// AdwareScanAgent exports at XPCProtocols::ProgressUpdatePath on its service connection. The
// detected groups must hold only the group classes: an array with a detection row is refused.
class ProgressUpdateAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tessaly.ZelkServiceProgressUpdate")

public:
    ProgressUpdateAdaptor(QObject *parent, ZelkServiceProgressUpdate *callback);

public Q_SLOTS:
    Q_NOREPLY void ShowScanProgress(const QString &title, const QString &message, double progress);
    Q_NOREPLY void ShowMessage(const QString &title, const QString &message);
    Q_NOREPLY void ShowDetectedAdware(const QByteArray &groups);
    Q_NOREPLY void ScanStarted();
    Q_NOREPLY void ScanComplete(bool success, const BusError &error, bool adwareDetected);
    Q_NOREPLY void ScanCancelled();
    Q_NOREPLY void ShowRemovalProgress(const QString &title, const QString &message,
                                       double progress);
    Q_NOREPLY void RemovalComplete(bool success, const BusError &error, bool promptRestart,
                                   int removalCount, const QStringList &quarantineErrors);
    Q_NOREPLY void ShowSignatureDownloadProgress(const QString &title, const QString &message,
                                                 double progress);
    Q_NOREPLY void SignatureDownloadCancelled();
    Q_NOREPLY void SignatureCheckComplete(bool success);
    Q_NOREPLY void ReplyServiceStateOK();
    Q_NOREPLY void ReplyGardwellVersion(const NullableText &version);

private:
    ZelkServiceProgressUpdate *m_callback;
};
