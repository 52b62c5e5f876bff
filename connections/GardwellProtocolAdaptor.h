#pragma once

#include "connections/ZelkGardwellProtocol.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>

// The helper's side of com.tessaly.ZelkGardwellProtocol: attach it to the object registered at
// XPCProtocols::GardwellPath on the connection that owns the helper's name. Every call gets a
// delayed reply and is decoded when the implementation admits it; a call whose archive holds a
// class outside its set is answered with XPCProtocols::InvalidArgumentsError and never reaches
// the implementation, which is only told what to log.
class GardwellProtocolAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tessaly.ZelkGardwellProtocol")

public:
    GardwellProtocolAdaptor(QObject *parent, const QDBusConnection &connection,
                            ZelkGardwellProtocol *implementation);

public Q_SLOTS:
    void ConnectWithEndpointReply(const QDBusMessage &message);
    void ScanFiles(const QByteArray &notifier, const QString &signatureFilePath,
                   const QString &logFilePath, const QString &testLogFilePath,
                   const QDBusMessage &message);
    void MoveFilesToQuarantine(const QStringList &files, const QString &quarantineFolder,
                               const QByteArray &loginItems, const QByteArray &authorization,
                               const QDBusMessage &message);
    void GardwellVersionWithReply(const QDBusMessage &message);

private:
    void scanFiles(const BusDelayedReply &request, const QByteArray &notifier,
                   const QString &signatureFilePath, const QString &logFilePath,
                   const QString &testLogFilePath);
    void moveFilesToQuarantine(const BusDelayedReply &request, const QStringList &files,
                               const QString &quarantineFolder, const QByteArray &loginItems,
                               const QByteArray &authorization);
    void refuse(const BusDelayedReply &request, const QString &method, const QString &why);

    QDBusConnection m_connection;
    ZelkGardwellProtocol *m_implementation;
};
