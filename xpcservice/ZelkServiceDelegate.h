#pragma once

#include "connections/ZelkServiceProgressUpdate.h"
#include "connections/ZelkServiceProtocol.h"
#include "engine/AdwareScanner.h"
#include "xpcservice/ScannerRulesVersion.h"

#include <QDBusConnection>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>

#include <atomic>
#include <initializer_list>
#include <memory>

class QDBusServiceWatcher;

// The scan service's one object: it takes the application's requests from every connection,
// relays scans, cancels and version requests to the root helper, runs the removal actions of
// the ticked rows and hands the collected lists to the helper, and fetches rules updates.
// Answers go to the connection accepted last (the newest caller); a request it ignores is
// answered with a failure on the connection that sent it, so no application waits for ever.
class ZelkServiceDelegate : public QObject,
                            public ZelkServiceProtocol,
                            public AdwareScannerServiceDelegate
{
    Q_OBJECT

public:
    // bus: the connection that owns the service's name; callers are told apart on it.
    explicit ZelkServiceDelegate(const QDBusConnection &bus, QObject *parent = nullptr);
    ~ZelkServiceDelegate() override;

    // ---- ZelkServiceProtocol ---------------------------------------------------------------
    void setAuthorization(const Caller &caller, const QByteArray &authRef,
                          const QByteArray &authData) override;
    void startAdwareScanInService(const Caller &caller) override;
    void startAdwareScan(const Caller &caller, const QString &signatureFilePath,
                         const QString &logFilePath, const QString &testLogFilePath,
                         const std::shared_ptr<AppNotifier> &notifier) override;
    void scanAdware(const Caller &caller) override;
    void cancelScan(const Caller &caller, const std::shared_ptr<AppNotifier> &notifier) override;
    void removeSelectedAdware(const Caller &caller,
                              const QList<AdwareDetectionItemPtr> &rows) override;
    void removeFiles(const Caller &caller, const QStringList &files) override;
    void checkForSignatureUpdates(const Caller &caller, const NullableText &token,
                                  const QString &productName, const QString &productToken) override;
    void cancelSignatureUpdates(const Caller &caller) override;
    void checkService(const Caller &caller) override;
    void getGardwellVersion(const Caller &caller) override;
    void requestRefused(const Caller &caller, const QString &selector, const QString &why) override;

    // ---- AdwareScannerServiceDelegate (the in-service scan) --------------------------------
    std::shared_ptr<ScanProgressCallback> xpcConnectionProxy() override;
    bool cancelScanning() override { return m_cancelScanning; }

    // ---- State -----------------------------------------------------------------------------
    bool isBusy() const;
    bool isScanning() const;
    bool isRemoving() const;
    bool isUpdating() const;
    bool cancelUpdating() const;
    QByteArray authRef() const;
    // The unique name of the connection accepted last; empty when it went away.
    QString xpcConnection() const;
    // Callbacks to that connection; null without one.
    std::shared_ptr<ZelkServiceProgressUpdate> proxy() const;

    // ---- Work ------------------------------------------------------------------------------
    // The in-service scan body (isScanning already set by the caller).
    void execScan();
    void updateSignatureFile(const QString &path);
    void downloadSignatures(const QString &address);
    void showDownloadProgress(double progress);
    void showDownloadComplete(bool success);

    // The file a download is written to: a fresh name in the process's private temporary
    // folder, with the suggested name's extension when it is "ref" or "xml", else "ref" (the
    // rule file check goes by extension). Empty when there is no private folder.
    static QString downloadFilePath(const QString &suggestedFileName);

private:
    enum class Flag { Scanning, Removing, Updating };

    // A request from a name not seen before is a new connection, which becomes current.
    void accept(const Caller &caller);
    void connectionClosed(const QString &name);
    // Sets the flag when none of the blockers is set, in one step (two requests arriving
    // together cannot both start); false when busy.
    bool begin(Flag flag, std::initializer_list<Flag> blockers);
    bool &flagOf(Flag flag);
    void end(Flag flag);
    void runRemoval(const QList<AdwareDetectionItemPtr> &rows);
    void startRulesCheck(const NullableText &token, const QString &productName,
                         const QString &productToken);
    void finishRulesCheck(int status);
    void installDownload(const QString &path, bool downloaded);
    // After a failed update: the bundled rules are installed only when none usable are in place.
    static void keepUsableRules();

    QDBusConnection m_bus;
    QDBusServiceWatcher *m_watcher = nullptr;
    ScannerRulesVersion m_rulesVersion;

    mutable QMutex m_lock;
    QSet<QString> m_accepted;
    QString m_current;
    QByteArray m_authRef;
    bool m_isScanning = false;
    bool m_isRemoving = false;
    bool m_isUpdating = false;
    bool m_cancelUpdating = false;
    std::atomic<bool> m_cancelScanning {false};
};
