#pragma once

#include "connections/NullableText.h"
#include "connections/ZelkServiceProgressUpdate.h"
#include "engine/AdwareDetectionItem.h"
#include "platform/BusConnection.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <optional>

// The application's client of the scan service (session bus, started on demand): one connection
// at a time, a fresh one for each scan and each rules request with a callback object, the
// callback object exported on it, and the busy flags the interface consults. Nothing waits for
// an answer: answers arrive as calls on the exported callback object.
class AdwareScanAgent : public QObject
{
    Q_OBJECT

public:
    static const QString ProductName;
    static QString productToken();

    static AdwareScanAgent &instance();

    bool isBusy() const { return m_scanning || m_removing || m_updatingSignatures; }
    bool scanning() const { return m_scanning; }
    bool updatingSignatures() const { return m_updatingSignatures; }
    bool removing() const { return m_removing; }
    BusConnection *serviceConnection() const { return m_connection; }

    void openService(ZelkServiceProgressUpdate *callback = nullptr);
    void closeService();
    void startAdwareScan(ZelkServiceProgressUpdate *callback);
    void cancelScan();
    void scanComplete();
    // False (nothing sent) without rows or without an open connection.
    bool removeAdware(const std::optional<QList<AdwareDetectionItemPtr>> &rows);
    // False when nothing was asked: a scan or rules update runs, or the request could not be
    // sent (no busy state is left waiting for an answer then).
    bool checkForSignatureUpdates(ZelkServiceProgressUpdate *callback, const QString &productName,
                                  const QString &productToken);
    void checkForSignatureUpdates();
    void cancelSignatureUpdates();
    bool checkServiceState();
    bool checkGardwellVersion(ZelkServiceProgressUpdate *callback);
    void setAuthorization(const QByteArray &authRef, const QByteArray &authData);

    ZelkServiceProgressUpdate *scanCallback() const { return m_scanCallback; }
    void setScanCallback(ZelkServiceProgressUpdate *callback) { m_scanCallback = callback; }
    // The application's installation token (null when it holds none), sent unchanged.
    void setInstallationToken(const QString &token) { m_installationToken = token; }

    // The service's bus name; tests point it at a stand-in.
    static QString serviceName();
    static void setServiceName(const QString &name);

private:
    // What the exported callback object waits for an answer to.
    enum class Operation { None, Scan, Removal, RulesUpdate };

    AdwareScanAgent();
    bool send(const char *method, const QVariantList &arguments = {});
    // The service's name lost its owner: the operation it was running can never answer, so it
    // ends here as failed (a fresh service started by the next message knows nothing of it).
    void serviceStopped();
    // The operation got its answer (or was given up), unless another one runs by now.
    void endRunning(Operation operation);

    std::atomic<bool> m_scanning = false;
    std::atomic<bool> m_updatingSignatures = false;
    std::atomic<bool> m_removing = false;
    QPointer<BusConnection> m_connection;
    QByteArray m_authRef;
    QByteArray m_authData;
    ZelkServiceProgressUpdate *m_scanCallback = nullptr;
    // The callback object exported on the current connection, and what it waits for.
    ZelkServiceProgressUpdate *m_callback = nullptr;
    std::atomic<Operation> m_running = Operation::None;
    QString m_installationToken;
};
