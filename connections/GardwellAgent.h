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
    // Why the last installation or removal failed where asking for the administrator's password
    // again would not help: the installer's own reason (the helper's signature, a folder others
    // may write), or that it could not be run. Empty after a success, and when the password was
    // not given or not accepted.
    QString lastInstallFailure() const;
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

    // An authorization obtained up front, for callers that bless later. initialize() runs
    // initAuth(), which asks polkit (letting it prompt) whether this process holds
    // blessingRight(); on yes it keeps this process's polkit subject (its system-bus name) as the
    // reference and the subject's text form as the authorization of move requests, then checks
    // that the helper's rights are installed (logged when not).
    void initialize();
    bool initAuth();
    bool isAuthorized() const;
    // The action pkexec checks before it runs the installer: the helper's install right once its
    // policy is installed, pkexec's own action before that.
    static QString blessingRight();
    bool installGardwell();
    // Blesses the helper, only with a stored authorization.
    bool blesslGardwell();
    // Installs the program at srcPath as the tool named by its file name, through the installer
    // under the install right; false without an authorization or when the installer refuses it
    // (it takes only a signed helper under the helper's own label).
    bool privilegedHelperActionInstallSystemTool(const QString &srcPath, const QByteArray &auth);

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
    // A move request without login items whose outcome is only logged: true when files is empty
    // and nothing is sent, else false.
    bool removeFiles(const QStringList &files, const QString &quarantineFolder);
    // The helper's short version, or "" when it cannot be reached within the bounded time.
    bool getGardwellVersionWithReply(VersionReply reply);
    void terminate();

    void connectToGardwell();
    // Connects, then runs block with the null error.
    void connectAndExecuteCommandBlock(const std::function<void(const BusError &)> &block);

private:
    GardwellAgent();
    // Runs the installer (through the privilege command) on source for label.
    bool runBlessProgram(const QString &label, const QString &source);
    // Runs tessaly-bless with the arguments through the privilege command.
    bool runInstaller(const QStringList &arguments);
    // The reason the installer's standard error gives, shortened for an alert.
    static QString installerReason(const QByteArray &errors, int status);
    void setInstallFailure(const QString &why);
    void runHere(std::function<void()> work);
    BusConnection *connection();

    mutable QMutex m_lock;
    QByteArray m_authRef;
    QByteArray m_authorization;
    QPointer<BusConnection> m_connection;
    QString m_installFailure;
};
