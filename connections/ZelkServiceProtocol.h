#pragma once

#include "base/AppNotifier.h"
#include "connections/NullableText.h"
#include "engine/AdwareDetectionItem.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QList>
#include <QString>
#include <QStringList>

// What the scan service implements (requests of the application, all one-way), in the
// protocol's order. ServiceProtocolAdaptor decodes each call and hands it here with its caller,
// so the service can answer on the connection that sent the request.
class ZelkServiceProtocol
{
public:
    // The sender of a request: its unique name on the service's bus.
    struct Caller
    {
        QDBusConnection connection;
        QString name;
    };

    virtual ~ZelkServiceProtocol() = default;

    virtual void setAuthorization(const Caller &caller, const QByteArray &authRef,
                                  const QByteArray &authData)
        = 0;
    // The in-service scan (startAdwareScan, sent by nobody).
    virtual void startAdwareScanInService(const Caller &caller) = 0;
    virtual void startAdwareScan(const Caller &caller, const QString &signatureFilePath,
                                 const QString &logFilePath, const QString &testLogFilePath,
                                 const std::shared_ptr<AppNotifier> &notifier)
        = 0;
    virtual void scanAdware(const Caller &caller) = 0;
    virtual void cancelScan(const Caller &caller, const std::shared_ptr<AppNotifier> &notifier) = 0;
    virtual void removeSelectedAdware(const Caller &caller,
                                      const QList<AdwareDetectionItemPtr> &rows)
        = 0;
    virtual void removeFiles(const Caller &caller, const QStringList &files) = 0;
    virtual void checkForSignatureUpdates(const Caller &caller, const NullableText &token,
                                          const QString &productName, const QString &productToken)
        = 0;
    virtual void cancelSignatureUpdates(const Caller &caller) = 0;
    virtual void checkService(const Caller &caller) = 0;
    virtual void getGardwellVersion(const Caller &caller) = 0;

    // A request whose archive held a class outside its set; none of the above was called.
    virtual void requestRefused(const Caller &caller, const QString &selector, const QString &why)
    {
    }
};
