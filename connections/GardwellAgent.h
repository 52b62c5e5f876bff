#pragma once

#include "base/AppNotifier.h"
#include "connections/BusError.h"
#include "connections/NullableText.h"
#include "connections/ZelkServiceProgressUpdate.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

class BusConnection;

// The client of the root helper "com.tessaly.Gardwell" (system bus): installs it by blessing,
// tells whether it is installed and current, and sends it the scan, move and version requests
// over one kept connection. Requests may come from any thread; they are sent from the agent's
// thread and their replies run there.
class GardwellAgent : public QObject
{
    Q_OBJECT

public:
    static const QString Label;
    // Calls that last a whole scan or move have no time-out; the others are bounded.
    static constexpr int BoundedTimeout = 10000;

    static GardwellAgent &instance();

    // Product setting "Install/HelperPrefix" (default /usr/local): where blessing installs.
    static QString helperPrefix();
    static QString gardwellFilePath();
    // The system-bus activation file of the helper (its "launchd job").
    static QString activationFilePath();
    // The helper shipped with the application, and its detached signature.
    static QString shippedGardwellFilePath();
    // The program the activation file starts (its Exec= program); empty when there is no job.
    static QString jobProgramPath();
    static bool isGardwellInstalled();
    // "CFBundleVersion" of the program the job runs; empty without a job or a list.
    static QString gardwellVersion();
    static bool gardwellNeedsUpdate();

    // Installs or updates the helper when needed; false when blessing was refused or failed.
    bool doInstallSystemTool();
    bool installPrivilegedGardwell();
    // Runs tessaly-bless through the privilege command (product setting
    // "Install/PrivilegeCommand", default "pkexec"; empty runs it directly).
    bool blessHelperWithLabel(const QString &label);
    // Uninstall: the installer removes everything blessing put down and stops the running helper
    // (and removes itself); false when it was refused or could not remove it all.
    bool removeInstalledGardwell();
    // The installer program beside this executable (libexec/tessaly/tessaly-bless); a test may
    // name another.
    static QString blessProgramPath();
    static void setBlessProgramPath(const QString &path);

    void setAuth(const QByteArray &authRef, const QByteArray &authData);
    QByteArray authorization() const;

    using ScanReply = std::function<void(bool success)>;
    // error: null, or why the request failed as a whole (its domain is the bus error's name,
    // XPCProtocols::AccessDeniedError when the helper refused the caller).
    using MoveReply
        = std::function<void(bool success, const QStringList &failedPaths, const BusError &error)>;
    using VersionReply = std::function<void(const NullableText &version)>;

    // Always false: the outcome comes through the reply. When the helper cannot be reached or
    // refuses the caller the reply is false, the callback gets scanComplete(false) with the
    // error and "ZelkScanCompletedNotification" (success false) is posted for the notifier, so
    // no front end waits for ever.
    bool startScan(ZelkServiceProgressUpdate *callback,
                   const std::shared_ptr<AppNotifier> &notifier, const QString &signatureFilePath,
                   const QString &logFilePath, const QString &testLogFilePath, ScanReply reply);
    void cancelScan(const AppNotifier *notifier);
    bool removeFiles(const QStringList &files, const QString &quarantineFolder,
                     const QList<QVariantMap> &loginItems, MoveReply reply);
    // The helper's short version, or "" when it cannot be reached within the bounded time.
    bool getGardwellVersionWithReply(VersionReply reply);
    void terminate();

    void connectToGardwell();

private:
    GardwellAgent();
    // Runs tessaly-bless with the arguments through the privilege command.
    bool runInstaller(const QStringList &arguments);
    void runHere(std::function<void()> work);
    BusConnection *connection();

    mutable QMutex m_lock;
    QByteArray m_authRef;
    QByteArray m_authorization;
    QPointer<BusConnection> m_connection;
};
