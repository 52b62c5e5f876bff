#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class AboutWindowController;
class ContactSupportWindowController;
class LicenseAgreementWindowController;
class QAction;
class QMenuBar;
class QTextDocumentFragment;
class QWidget;
class SoftwareUpdater;
class SysReportWindowController;
class ZelkServiceProgressUpdate;

// Drives the desktop application from launch to exit: the agreement on first use, the helper
// set-up loop, the start-up rules and software-update checks, the menu and its validation, and
// uninstall. Everything runs on the main thread except the helper's uninstall replies.
class AppDelegate : public QObject
{
    Q_OBJECT
public:
    // What the delegate needs of the main window and its view; the main window fills it in.
    struct MainWindowHooks
    {
        QWidget *window = nullptr;
        // The main view: the callback object of rules checks and scans.
        ZelkServiceProgressUpdate *callback = nullptr;
        std::function<void()> initMainView;
        std::function<void()> updateWindowTitle;
        std::function<void(bool)> enableScan;
        std::function<void(bool)> showScanProgress;
        // No scan follows the rules check about to start.
        std::function<void()> clearWaitForSignaturesThenScan;
        std::function<void()> showHelp;
    };

    using MoveReply = std::function<void(const QStringList &failedPaths)>;
    // The helper, the scan service and the process, as the delegate uses them. The defaults act
    // on the real ones; tests replace them.
    struct Environment
    {
        std::function<bool()> installHelper;
        // Why the last installation failed where the administrator's password would not help
        // (the installer's reason); empty when asking for it again may.
        std::function<QString()> installFailure;
        // Installed and not in need of an update.
        std::function<bool()> helperCurrent;
        std::function<void()> removeOldHelper;
        std::function<bool()> agentBusy;
        std::function<bool()> agentScanning;
        // False when the request could not be sent to the service.
        std::function<bool(ZelkServiceProgressUpdate *callback)> checkForSignatureUpdates;
        // The menu's scan: a rules check without callback object, then the scan.
        std::function<void(ZelkServiceProgressUpdate *callback)> startScan;
        // Moves paths into the folder as root; the reply may come on another thread.
        std::function<void(const QStringList &paths, const QString &folder, MoveReply reply)>
            moveFiles;
        // Uninstall's last step as root: the installer removes the installed helper, its
        // activation, bus and polkit files, stops the helper and removes itself; false when it
        // was refused or left something behind.
        std::function<bool()> removeHelper;
        std::function<void()> removePreferences;
        std::function<void(int status)> exitProcess;
        // The custom alert of the helper set-up (1000 first button, 1001 second).
        std::function<int(const QString &message, const QTextDocumentFragment &information,
                          const QString &button1, const QString &button2)>
            attributedAlert;
        // Pause between the helper's answer and moving the application (2 s).
        int uninstallPauseMs = 2000;
        // Delay of the start-up software-update check and of each put-off (5 s).
        int softwareUpdateDelayMs = 5000;

        static Environment standard();
    };

    explicit AppDelegate(const MainWindowHooks &mainWindow,
                         const Environment &environment = Environment::standard(),
                         QObject *parent = nullptr);
    ~AppDelegate() override;

    void applicationDidFinishLaunching();
    bool applicationShouldTerminateAfterLastWindowClosed() const { return m_appInitialized; }

    // The application menu on the bar; each item is validated each time its menu opens.
    void buildMenu(QMenuBar *menuBar);
    void menuNeedsUpdate();
    bool validateMenuItem(const QAction *item) const;
    QList<QAction *> menuItems() const { return m_menuItems; }
    QAction *menuItem(const char *selector) const;

    void showLicenseAgreement();
    void licenseAgreementWasAccepted();
    void licenseAgreementWasDeclined();
    void initGardwell();
    // The start-up check: one that cannot start is only logged.
    void checkForSignatureUpdates();
    void checkForSoftwareUpdate();
    void checkForUpdatedVersion();
    bool isSheetOpen() const;

    // The installation token the rules requests carry: product setting "Tokens/Installation";
    // null when there is none.
    static QString installationToken();

    // Uninstall: the listed files, then the application's installed folder and programs, then
    // the helper and its installer.
    void uninstallApp();
    void uninstallFiles();
    // What the uninstall list names and exists, "~" expanded, in file order; null when there is
    // no list.
    static std::optional<QStringList> uninstallListPaths();
    // The application: its installed folder ("<prefix>/share/tessaly") and the programs the
    // install manifest in it lists (those below "<prefix>/bin" and "<prefix>/libexec"), but the
    // installer ("<prefix>/libexec/tessaly/tessaly-bless"), which removes the helper and itself
    // after the moves.
    static QStringList applicationBundlePaths(const QString &bundleFolder);
    // The installed folder of the running program ("../share/tessaly" from its own folder); null
    // when it has none (a program run from the build tree).
    static QString applicationBundleFolder();
    void setApplicationBundleFolder(const QString &folder) { m_bundleFolder = folder; }
    void completeUninstall(const QStringList &failedPaths);
    void promptRestart();

    bool appInitialized() const { return m_appInitialized; }
    LicenseAgreementWindowController *licenseAgreementWindowController() const;
    AboutWindowController *aboutWindowController() const;
    SysReportWindowController *sysReportWindowController() const;
    ContactSupportWindowController *contactSupportWindowController() const;
    SoftwareUpdater *softwareUpdater() const { return m_softwareUpdater.get(); }

public Q_SLOTS:
    void showAboutWindow();
    void checkForUpdates();
    void startScan();
    void takeSystemSnapshot();
    void updateSignatures();
    void openLogFile();
    void revealLogFile();
    void showHelp();
    void contactSupport();
    void uninstall();

private:
    void setAppInitialized();
    // The helper set-up's alerts; each answers the button chosen (1001: ask again).
    static QTextDocumentFragment withHelpLink(const QString &information);
    int askToAuthorize();
    int sayWhyNotInstalled(const QString &why);
    void bringMainWindowForward();
    void afterAgreement();
    // Starts the rules check; null when it started, otherwise the user's text saying why not
    // (also logged).
    QString startSignatureUpdateCheck();
    void moveApplicationBundle(QStringList failedSoFar);

    MainWindowHooks m_main;
    Environment m_env;
    bool m_appInitialized = false;
    QString m_bundleFolder;
    std::unique_ptr<LicenseAgreementWindowController> m_licenseAgreementWindowController;
    std::unique_ptr<AboutWindowController> m_aboutWindowController;
    std::unique_ptr<SysReportWindowController> m_sysReportWindowController;
    std::unique_ptr<ContactSupportWindowController> m_contactSupportWindowController;
    std::unique_ptr<SoftwareUpdater> m_softwareUpdater;
    QList<QAction *> m_menuItems;
};
