#pragma once

#include "connections/ZelkServiceProgressUpdate.h"

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QPointer>

#include <functional>

// The application's side of com.tessaly.ZelkServiceProgressUpdate, attached to the object that
// AdwareScanAgent exports at XPCProtocols::ProgressUpdatePath on its service connection. The
// detected groups must hold only the group classes: an array with a detection row is refused.
// With a sender test, a call from any other connection is dropped (logged) unread.
class ProgressUpdateAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tessaly.ZelkServiceProgressUpdate")

public:
    using SenderTest = std::function<bool(const QString &sender)>;
    ProgressUpdateAdaptor(QObject *parent, ZelkServiceProgressUpdate *callback,
                          SenderTest acceptsSender = {});

public Q_SLOTS:
    Q_NOREPLY void ShowScanProgress(const QString &title, const QString &message, double progress,
                                    const QDBusMessage &call);
    Q_NOREPLY void ShowMessage(const QString &title, const QString &message,
                               const QDBusMessage &call);
    Q_NOREPLY void ShowDetectedAdware(const QByteArray &groups, const QDBusMessage &call);
    Q_NOREPLY void ScanStarted(const QDBusMessage &call);
    Q_NOREPLY void ScanComplete(bool success, const BusError &error, bool adwareDetected,
                                const QDBusMessage &call);
    Q_NOREPLY void ScanCancelled(const QDBusMessage &call);
    Q_NOREPLY void ShowRemovalProgress(const QString &title, const QString &message,
                                       double progress, const QDBusMessage &call);
    Q_NOREPLY void RemovalComplete(bool success, const BusError &error, bool promptRestart,
                                   int removalCount, const QStringList &quarantineErrors,
                                   const QDBusMessage &call);
    Q_NOREPLY void ShowSignatureDownloadProgress(const QString &title, const QString &message,
                                                 double progress, const QDBusMessage &call);
    Q_NOREPLY void SignatureDownloadCancelled(const QDBusMessage &call);
    Q_NOREPLY void SignatureCheckComplete(bool success, const QDBusMessage &call);
    Q_NOREPLY void ReplyServiceStateOK(const QDBusMessage &call);
    Q_NOREPLY void ReplyGardwellVersion(const NullableText &version, const QDBusMessage &call);

private:
    bool accepts(const QDBusMessage &call) const;

    ZelkServiceProgressUpdate *m_callback;
    SenderTest m_acceptsSender;
};
