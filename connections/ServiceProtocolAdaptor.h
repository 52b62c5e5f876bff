/*
 * Declares the Qt D-Bus adaptor for the service protocol, which receives each one-way call and
 * forwards it to a ZelkServiceProtocol implementation. Every slot is Q_NOREPLY and takes the
 * incoming QDBusMessage as its last argument, so the adaptor still knows the sender of a call that
 * gets no normal reply. callerOf turns that message into the Caller value the implementation
 * receives, and refuse handles a call that is not forwarded. All slots share the stored connection
 * and implementation pointer.
 */
#pragma once

#include "connections/ZelkServiceProtocol.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>

// The service's side of com.tessaly.ZelkServiceProtocol: attach it to the object registered at
// XPCProtocols::ServicePath on the connection that owns the service's name.
class ServiceProtocolAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tessaly.ZelkServiceProtocol")

public:
    // The implementation receives every forwarded call; parent is the object the adaptor attaches
    // to.
    ServiceProtocolAdaptor(QObject *parent, const QDBusConnection &connection,
                           ZelkServiceProtocol *implementation);

public Q_SLOTS:
    // An empty authData means that no authorization data was given.
    Q_NOREPLY void SetAuthorization(const QByteArray &authRef, const QByteArray &authData,
                                    const QDBusMessage &message);
    Q_NOREPLY void StartAdwareScanInService(const QDBusMessage &message);
    Q_NOREPLY void StartAdwareScan(const QString &signatureFilePath, const QString &logFilePath,
                                   const QString &testLogFilePath, const QByteArray &notifier,
                                   const QDBusMessage &message);
    Q_NOREPLY void ScanAdware(const QDBusMessage &message);
    Q_NOREPLY void CancelScan(const QByteArray &notifier, const QDBusMessage &message);
    Q_NOREPLY void RemoveSelectedAdware(const QByteArray &rows, const QDBusMessage &message);
    Q_NOREPLY void RemoveFiles(const QByteArray &files, const QDBusMessage &message);
    Q_NOREPLY void CheckForSignatureUpdates(const NullableText &token, const QString &productName,
                                            const QString &productToken,
                                            const QDBusMessage &message);
    Q_NOREPLY void CancelSignatureUpdates(const QDBusMessage &message);
    Q_NOREPLY void CheckService(const QDBusMessage &message);
    Q_NOREPLY void GetGardwellVersion(const QDBusMessage &message);

private:
    // Builds the Caller handed to the implementation from the sender recorded in the message.
    ZelkServiceProtocol::Caller callerOf(const QDBusMessage &message) const;
    // Used for a call that is not forwarded; selector names the protocol method and why gives the
    // reason.
    void refuse(const QDBusMessage &message, const QString &selector, const QString &why);

    QDBusConnection m_connection;
    ZelkServiceProtocol *m_implementation;
};
