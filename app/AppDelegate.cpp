/*
 * Runs the desktop application from launch to exit. At launch it shows the license sheet unless
 * already agreed, then installs the helper in a loop the user may repeat, starts a rules check and
 * schedules a software-update check. The menu bar is built from tables whose selector strings,
 * stored on each action, drive both lookup and enabling every time a menu opens. Uninstall resets
 * settings, moves the listed files and then the installed folder to the Trash through the helper,
 * removes the helper last, reports what was left and exits. Every outside effect goes through the
 * Environment functions, so tests can replace them.
 */
#include "app/AppDelegate.h"

#include "app/AboutWindowController.h"
#include "app/AttributedStringExtensions.h"
#include "app/ContactSupportWindowController.h"
#include "app/LicenseAgreementWindowController.h"
#include "app/ModalSheetWindowController.h"
#include "app/NSAttributedAlert.h"
#include "app/SoftwareUpdater.h"
#include "app/SysReportWindowController.h"
#include "app/TouchBarController.h"
#include "base/AppSettings.h"
#include "base/FolderPaths.h"
#include "base/InstallManifest.h"
#include "base/Logger.h"
#include "base/MainBundle.h"
#include "base/System.h"
#include "base/SystemLogger.h"
#include "base/Utility.h"
#include "connections/AdwareScanAgent.h"
#include "connections/GardwellAgent.h"
#include "connections/Uninstaller.h"
#include "platform/MachineRoot.h"
#include "platform/ProductSettings.h"
#include "platform/RegularFile.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QThread>
#include <QTimer>
#include <QWidget>

namespace {
QString localized(const char *key)
{
    return Utility::localizedString(QString::fromLatin1(key));
}

// Byte limit passed to RegularFile::read for the text lists read here: 1 MiB.
constexpr qint64 listCap = 1024 * 1024;

// Lines of a text resource that are not comments, in file order.
QStringList listLines(const QString &path)
{
    const RegularFile::Contents contents = RegularFile::read(path, listCap);
    // An unreadable file is logged and yields no lines, so callers treat it like an empty list
    // rather than an error.
    if (!contents.ok()) {
        SystemLogger::instance().error("cannot read %s", qUtf8Printable(path));
        return {};
    }
    QStringList lines;
    // Splitting keeps empty lines, including the one after a final newline, so callers must skip
    // empties: "a\n;x\n" gives ["a", ""].
    for (const QString &line : QString::fromUtf8(contents.data).split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1Char(';')))
            lines.append(line);
    }
    return lines;
}

// Menu items by the action they send.
struct MenuEntry
{
    // Stored on the action as its "selector" property for menuItem and validateMenuItem; a null
    // selector marks a separator.
    const char *selector;
    const char *titleKey;
    // Member slot connected to the action's triggered signal.
    void (AppDelegate::*action)();
};
} // namespace

AppDelegate::Environment AppDelegate::Environment::standard()
{
    Environment env;
    env.installHelper = [] { return GardwellAgent::instance().doInstallSystemTool(); };
    env.installFailure = [] { return GardwellAgent::instance().lastInstallFailure(); };
    env.helperCurrent = [] {
        return GardwellAgent::isGardwellInstalled() && !GardwellAgent::gardwellNeedsUpdate();
    };
    env.removeOldHelper = [] { Uninstaller::instance().checkRemoveOldGardwell(); };
    env.agentBusy = [] { return AdwareScanAgent::instance().isBusy(); };
    env.agentScanning = [] { return AdwareScanAgent::instance().scanning(); };
    env.checkForSignatureUpdates = [](ZelkServiceProgressUpdate *callback) {
        AdwareScanAgent &agent = AdwareScanAgent::instance();
        // The token is read again and set before each request, so a changed product setting takes
        // effect on the next check.
        agent.setInstallationToken(installationToken());
        return agent.checkForSignatureUpdates(callback, AdwareScanAgent::ProductName,
                                              AdwareScanAgent::productToken());
    };
    env.startScan = [](ZelkServiceProgressUpdate *callback) {
        AdwareScanAgent &agent = AdwareScanAgent::instance();
        agent.setInstallationToken(installationToken());
        // The scan's own rules check is sent without a callback object; only the scan reports to
        // the view.
        agent.checkForSignatureUpdates();
        agent.startAdwareScan(callback);
    };
    env.moveFiles = [](const QStringList &paths, const QString &folder, MoveReply reply) {
        // A request that failed as a whole (no helper, refused) names no paths: none moved.
        GardwellAgent::instance().removeFiles(
            paths, folder, {},
            [paths, reply](bool success, const QStringList &failed, const BusError &) {
                // When the request worked or named its failures, those failures are passed on;
                // otherwise every path counts as failed. For paths [a, b], success false and
                // failed [] the reply is [a, b].
                reply(success || !failed.isEmpty() ? failed : paths);
            });
    };
    env.removeHelper = [] { return GardwellAgent::instance().removeInstalledGardwell(); };
    env.removePreferences = [] { AppSettings::instance().remove(); };
    env.exitProcess = [](int status) { std::exit(status); };
    env.attributedAlert = &NSAttributedAlert::showAttributedAlertPromptWithButtons;
    return env;
}

AppDelegate::AppDelegate(const MainWindowHooks &mainWindow, const Environment &environment,
                         QObject *parent)
    : QObject(parent)
    , m_main(mainWindow)
    , m_env(environment)
    , m_bundleFolder(applicationBundleFolder())
    , m_softwareUpdater(std::make_unique<SoftwareUpdater>())
{
    // Quitting on the last window's close stays off until setAppInitialized, so closing windows
    // while the agreement is unsettled does not end the application.
    if (auto *application = qobject_cast<QApplication *>(QCoreApplication::instance()))
        application->setQuitOnLastWindowClosed(false);
}

AppDelegate::~AppDelegate() = default;

LicenseAgreementWindowController *AppDelegate::licenseAgreementWindowController() const
{
    return m_licenseAgreementWindowController.get();
}

AboutWindowController *AppDelegate::aboutWindowController() const
{
    return m_aboutWindowController.get();
}

SysReportWindowController *AppDelegate::sysReportWindowController() const
{
    return m_sysReportWindowController.get();
}

ContactSupportWindowController *AppDelegate::contactSupportWindowController() const
{
    return m_contactSupportWindowController.get();
}

// ---- Launch -------------------------------------------------------------------------------

void AppDelegate::applicationDidFinishLaunching()
{
    // Each hook is optional: an unset std::function is skipped rather than called.
    if (m_main.initMainView)
        m_main.initMainView();
    if (m_main.updateWindowTitle)
        m_main.updateWindowTitle();
    // Either continues straight to the helper set-up, or does so only after the sheet is answered.
    showLicenseAgreement();
    TouchBarController::instance().enableTouchBar(true);
}

void AppDelegate::setAppInitialized()
{
    m_appInitialized = true;
    if (auto *application = qobject_cast<QApplication *>(QCoreApplication::instance()))
        application->setQuitOnLastWindowClosed(true);
}

void AppDelegate::bringMainWindowForward()
{
    if (!m_main.window)
        return;
    m_main.window->show();
    m_main.window->raise();
    m_main.window->activateWindow();
}

void AppDelegate::showLicenseAgreement()
{
    // An earlier agreement skips the sheet and runs the post-agreement steps at once.
    if (AppSettings::instance().licenseAgreed()) {
        setAppInitialized();
        bringMainWindowForward();
        afterAgreement();
        return;
    }
    m_licenseAgreementWindowController = std::make_unique<LicenseAgreementWindowController>();
    m_licenseAgreementWindowController->windowDidLoad();
    QWidget *window = m_main.window;
    // Without a main window the sheet hangs on the first top-level widget, or on none when there
    // is none.
    if (!window && !QApplication::topLevelWidgets().isEmpty())
        window = QApplication::topLevelWidgets().first();
    m_licenseAgreementWindowController->beginSheet(window, [this](int returnCode) {
        // Only ReturnOK accepts; any other return code declines and ends the process.
        if (returnCode == ModalSheetWindowController::ReturnOK)
            licenseAgreementWasAccepted();
        else
            licenseAgreementWasDeclined();
    });
}

void AppDelegate::licenseAgreementWasAccepted()
{
    AppSettings &settings = AppSettings::instance();
    settings.setLicenseAgreed(true);
    // Saved before the helper set-up starts, so the agreement persists even if a later step ends
    // the process.
    settings.save();
    bringMainWindowForward();
    setAppInitialized();
    afterAgreement();
}

void AppDelegate::licenseAgreementWasDeclined()
{
    // Declining ends the process with status 0, without further cleanup.
    m_env.exitProcess(0);
}

void AppDelegate::afterAgreement()
{
    initGardwell();
    checkForSignatureUpdates();
    checkForSoftwareUpdate();
}

// ---- Helper set-up ------------------------------------------------------------------------

void AppDelegate::initGardwell()
{
    // Scanning stays disabled through the set-up and is re-enabled only after a successful
    // install, and then only when the helper is current.
    if (m_main.enableScan)
        m_main.enableScan(false);
    // Repeats while the alert answers 1001 (Authorize Now or Try Again). An install failing with
    // an empty reason asks for authorization; answering 1001 retries, Close (1000) ends the loop
    // with scanning disabled. The old helper is checked for removal after every attempt,
    // successful or not.
    for (bool again = true; again;) {
        again = false;
        if (m_env.installHelper()) {
            if (m_main.enableScan)
                m_main.enableScan(m_env.helperCurrent());
        } else {
            // An unset installFailure counts as an empty reason, so the password prompt is shown.
            const QString why = m_env.installFailure ? m_env.installFailure() : QString();
            again = (why.isEmpty() ? askToAuthorize() : sayWhyNotInstalled(why)) == 1001;
        }
        m_env.removeOldHelper();
    }
}

// The information text, then the link to the help page.
QTextDocumentFragment AppDelegate::withHelpLink(const QString &information)
{
    // The same localized text is both the shown link and its URL, so the string must be a usable
    // address.
    const QString linkText = localized("AuthorizeGardwellInfoURLLink");
    QTextDocument document;
    QTextCursor cursor(&document);
    // The trailing space separates the information from the link.
    cursor.insertFragment(QTextDocumentFragment::fromPlainText(information + QLatin1Char(' ')));
    cursor.insertFragment(
        AttributedStringExtensions::hyperlinkFromString(linkText, QUrl(linkText)));
    return QTextDocumentFragment(&document);
}

int AppDelegate::askToAuthorize()
{
    return m_env.attributedAlert(localized("AuthorizeGardwellMessage"),
                                 withHelpLink(localized("AuthorizeGardwellInfo")),
                                 localized("CloseButton"), localized("AuthorizeNowButton"));
}

// The installer refused for a reason no password mends (where the application lies, a folder
// others may write, a file system that cannot vouch for its owners): the alert names it, and
// says that scanning waits for the helper.
int AppDelegate::sayWhyNotInstalled(const QString &why)
{
    return m_env.attributedAlert(localized("HelperNotInstalledMessage"),
                                 withHelpLink(localized("HelperNotInstalledInfo").arg(why)),
                                 localized("CloseButton"), localized("TryAgainButton"));
}

// ---- Rules and software updates ------------------------------------------------------------

QString AppDelegate::installationToken()
{
    return ProductSettings::text(QStringLiteral("Tokens/Installation"));
}

void AppDelegate::checkForSignatureUpdates()
{
    startSignatureUpdateCheck();
}

QString AppDelegate::startSignatureUpdateCheck()
{
    const auto notStarted = [](const char *why, const char *infoKey) {
        SystemLogger::instance().warn("the rules check did not start: %s", why);
        return localized(infoKey);
    };
    // Checked in this order, so a busy agent is reported even when the token is also missing.
    if (m_env.agentBusy())
        return notStarted("a scan or rules update runs", "RulesUpdateBusyInfo");
    if (installationToken().isEmpty())
        return notStarted("no installation token is set", "RulesUpdateNoTokenInfo");
    // The progress display and cleared scan-after-rules flag are set before the request, which is
    // why a failed send must take the display back down below.
    if (m_main.showScanProgress)
        m_main.showScanProgress(true);
    if (m_main.clearWaitForSignaturesThenScan)
        m_main.clearWaitForSignaturesThenScan();
    // The main view's callback object, which may be null if the hook left it unset.
    if (m_env.checkForSignatureUpdates(m_main.callback))
        return {};
    // No answer will end the busy display.
    if (m_main.showScanProgress)
        m_main.showScanProgress(false);
    // The busy display is off again at this point, so only the reason remains to report.
    return notStarted("the scan service could not be asked", "RulesUpdateNotSentInfo");
}

void AppDelegate::checkForSoftwareUpdate()
{
    // Decides at scheduling time: while a scan runs it reschedules itself after the delay,
    // otherwise it moves on to the version check after the same delay. With the 5000 ms default
    // and a scan at launch, it retries every 5 s.
    const int delay = m_env.softwareUpdateDelayMs;
    if (m_env.agentScanning())
        QTimer::singleShot(delay, this, &AppDelegate::checkForSoftwareUpdate);
    else
        QTimer::singleShot(delay, this, &AppDelegate::checkForUpdatedVersion);
}

void AppDelegate::checkForUpdatedVersion()
{
    // Checked again on firing, since a scan may have started during the delay; each put-off waits
    // another full delay.
    if (m_env.agentScanning()) {
        QTimer::singleShot(m_env.softwareUpdateDelayMs, this, &AppDelegate::checkForUpdatedVersion);
        return;
    }
    m_softwareUpdater->checkForUpdatesInBackground();
}

// ---- Menu ---------------------------------------------------------------------------------

namespace {
// Null entries become separators; the selector strings must match those tested in
// validateMenuItem.
const MenuEntry applicationMenu[] = {
    {"showAboutWindow:", "MenuAbout", &AppDelegate::showAboutWindow},
    {"checkForUpdates:", "MenuCheckForUpdates", &AppDelegate::checkForUpdates},
    {nullptr, nullptr, nullptr},
    {"uninstall:", "MenuUninstall", &AppDelegate::uninstall},
};
const MenuEntry scanMenu[] = {
    {"startScan:", "MenuScan", &AppDelegate::startScan},
    {"updateSignatures:", "MenuUpdateSignatures", &AppDelegate::updateSignatures},
    {nullptr, nullptr, nullptr},
    {"takeSystemSnapshot:", "MenuSystemReport", &AppDelegate::takeSystemSnapshot},
    {"openLogFile:", "MenuOpenLogFile", &AppDelegate::openLogFile},
    {"revealLogFile:", "MenuRevealLogFile", &AppDelegate::revealLogFile},
};
const MenuEntry helpMenu[] = {
    {"showHelp:", "MenuHelp", &AppDelegate::showHelp},
    {"contactSupport:", "MenuContactSupport", &AppDelegate::contactSupport},
};
} // namespace

void AppDelegate::buildMenu(QMenuBar *menuBar)
{
    // The entries parameter is generic so that tables of different lengths can be passed.
    const auto addMenu = [&](const char *titleKey, const auto &entries, bool withQuit) {
        QMenu *menu = menuBar->addMenu(localized(titleKey));
        for (const MenuEntry &entry : entries) {
            if (!entry.selector) {
                menu->addSeparator();
                continue;
            }
            QAction *item = menu->addAction(localized(entry.titleKey));
            item->setProperty("selector", QString::fromLatin1(entry.selector));
            // Connecting to a member pointer calls the slot on this delegate, whatever menu the
            // action is in.
            connect(item, &QAction::triggered, this, entry.action);
            m_menuItems.append(item);
        }
        if (withQuit) {
            // Only the application menu gets Quit. It carries no selector property, so
            // validateMenuItem always enables it.
            menu->addSeparator();
            QAction *quit = menu->addAction(localized("MenuQuit"));
            quit->setShortcut(QKeySequence::Quit);
            connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit);
            m_menuItems.append(quit);
        }
        // Opening any one menu revalidates the items of all three menus.
        connect(menu, &QMenu::aboutToShow, this, &AppDelegate::menuNeedsUpdate);
    };
    addMenu("MenuApplication", applicationMenu, true);
    addMenu("MenuScanning", scanMenu, false);
    addMenu("MenuHelpTitle", helpMenu, false);
}

QAction *AppDelegate::menuItem(const char *selector) const
{
    for (QAction *item : m_menuItems) {
        // Linear search returning the first action whose property matches; nullptr when none does.
        if (item->property("selector").toString() == QLatin1String(selector))
            return item;
    }
    return nullptr;
}

void AppDelegate::menuNeedsUpdate()
{
    for (QAction *item : std::as_const(m_menuItems))
        item->setEnabled(validateMenuItem(item));
}

bool AppDelegate::validateMenuItem(const QAction *item) const
{
    const QString selector = item->property("selector").toString();
    // Evaluated only for selectors that need it, so other items do not query the agent.
    const auto busyOrSheet = [this] { return m_env.agentBusy() || isSheetOpen(); };
    if (selector == QLatin1String("startScan:"))
        return !busyOrSheet() && m_env.helperCurrent();
    if (selector == QLatin1String("updateSignatures:")
        || selector == QLatin1String("checkForUpdates:"))
        return !busyOrSheet();
    if (selector == QLatin1String("uninstall:"))
        return m_licenseAgreementWindowController || !busyOrSheet();
    // Unknown selectors and Quit, whose empty selector matches none, are always enabled.
    return true;
}

bool AppDelegate::isSheetOpen() const
{
    return ModalSheetWindowController::windowHasSheet(m_main.window);
}

void AppDelegate::showAboutWindow()
{
    // Each call replaces the previous About controller, destroying the old one.
    m_aboutWindowController = std::make_unique<AboutWindowController>();
    m_aboutWindowController->windowDidLoad();
    m_aboutWindowController->show();
}

void AppDelegate::checkForUpdates()
{
    m_softwareUpdater->checkForUpdates();
}

void AppDelegate::startScan()
{
    if (m_env.agentScanning())
        return;
    m_env.startScan(m_main.callback);
}

void AppDelegate::takeSystemSnapshot()
{
    // A root that is no macOS system disk would report this Linux host: say why instead.
    const QString problem = MachineRoot::problem();
    // A non-empty problem means no report window is created or refreshed.
    if (!problem.isEmpty()) {
        Utility::showAlert(localized("SystemReportNotMadeMessage"), problem);
        return;
    }
    // A new window loads its report as it is set up; a kept one gathers a fresh report.
    if (!m_sysReportWindowController) {
        m_sysReportWindowController = std::make_unique<SysReportWindowController>();
        m_sysReportWindowController->windowDidLoad();
    } else {
        m_sysReportWindowController->loadReport();
    }
    m_sysReportWindowController->show();
    m_sysReportWindowController->raise();
}

void AppDelegate::updateSignatures()
{
    // Asked for by the user: a check that cannot start says why, as Check for Updates does.
    const QString why = startSignatureUpdateCheck();
    // Tested with isNull, not isEmpty: a started check returns a null string.
    if (!why.isNull())
        Utility::showAlert(localized("RulesUpdateNotStartedMessage"), why);
}

void AppDelegate::openLogFile()
{
    Logger::openLogFile();
}

void AppDelegate::revealLogFile()
{
    Logger::revealLogFile();
}

void AppDelegate::showHelp()
{
    if (m_main.showHelp)
        m_main.showHelp();
}

void AppDelegate::contactSupport()
{
    m_contactSupportWindowController = std::make_unique<ContactSupportWindowController>();
    m_contactSupportWindowController->windowDidLoad();
    m_contactSupportWindowController->show();
}

void AppDelegate::uninstall()
{
    uninstallApp();
}

// ---- Uninstall ----------------------------------------------------------------------------

void AppDelegate::uninstallApp()
{
    // Only an answer of 1000 goes on to uninstall; any other answer leaves everything as it was.
    if (Utility::showAlertOKCancelPrompt(localized("UninstallAppPromptMessage"),
                                         localized("UninstallAppPromptInfo"))
        == 1000)
        uninstallFiles();
}

std::optional<QStringList> AppDelegate::uninstallListPaths()
{
    const QString list
        = MainBundle::pathForResource(QStringLiteral("UninstallFiles"), QStringLiteral("txt"));
    // A missing resource gives nullopt, distinct from a list that names nothing, and
    // uninstallFiles stops on it.
    if (list.isNull())
        return std::nullopt;
    QStringList paths;
    for (const QString &line : listLines(list)) {
        const QString path = FolderPaths::expandTilde(line);
        // The empty test uses the raw line, and paths that do not exist are dropped: "~/x" is
        // expanded against the home folder and kept only if present.
        if (!line.isEmpty() && Utility::fileExists(path))
            paths.append(path);
    }
    return paths;
}

QString AppDelegate::applicationBundleFolder()
{
    // For a program in /usr/bin this resolves /usr/bin/../share/tessaly to /usr/share/tessaly;
    // canonicalFilePath also resolves symbolic links.
    const QFileInfo folder(QCoreApplication::applicationDirPath()
                           + QStringLiteral("/../share/tessaly"));
    return folder.isDir() ? folder.canonicalFilePath() : QString();
}

QStringList AppDelegate::applicationBundlePaths(const QString &bundleFolder)
{
    if (bundleFolder.isEmpty())
        return {};
    const QString manifest = bundleFolder + QLatin1Char('/') + InstallManifest::fileName();
    // A missing manifest gives no lines; applicationPaths is still called with the folder.
    const QStringList lines = QFileInfo::exists(manifest) ? listLines(manifest) : QStringList();
    QStringList paths;
    const QString installer
        = QDir::cleanPath(bundleFolder + QStringLiteral("/../../libexec/tessaly/tessaly-bless"));
    for (const QString &path : InstallManifest::applicationPaths(bundleFolder, lines)) {
        if (path != installer && Utility::fileExists(path))
            paths.append(path);
    }
    return paths;
}

void AppDelegate::uninstallFiles()
{
    // The reset comes first, so even without an uninstall list the settings are reset.
    AppSettings::instance().reset();
    const std::optional<QStringList> listed = uninstallListPaths();
    if (!listed) {
        SystemLogger::instance().warn("no uninstall list: only the settings were reset");
        return;
    }
    // The helper moves only into a folder of the user's own, so the Trash must exist first.
    const QString trash = FolderPaths::getSystemFolderPath(FolderPaths::Trash);
    Utility::ensureFolderPathExists(trash);
    // Guards the reply, which may arrive after the delegate is gone.
    QPointer<AppDelegate> self(this);
    m_env.moveFiles(*listed, trash,
                    [self, pause = m_env.uninstallPauseMs](const QStringList &failed) {
                        // The reply comes on the helper connection's thread: pause there, as the
                        // helper may still be finishing, then move the application itself.
                        QThread::msleep(pause);
                        if (self)
                            self->moveApplicationBundle(failed);
                    });
}

void AppDelegate::moveApplicationBundle(QStringList failedSoFar)
{
    // An empty result, as for a build-tree program, skips the second move but still finishes the
    // uninstall.
    const QStringList bundle = applicationBundlePaths(m_bundleFolder);
    if (bundle.isEmpty())
        SystemLogger::instance().warn("the application has no installed folder to move");
    const QString trash = FolderPaths::getSystemFolderPath(FolderPaths::Trash);
    QPointer<AppDelegate> self(this);
    // May run on the helper connection's thread; it queues the rest onto the delegate's thread and
    // checks the guard on both sides, carrying the failures of both moves.
    const auto finish = [self, failedSoFar](const QStringList &failed) {
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, all = failedSoFar + failed]() mutable {
                if (!self)
                    return;
                // Last, since the moves need the helper: nothing that runs as root stays.
                if (!self->m_env.removeHelper())
                    all.append(GardwellAgent::gardwellFilePath());
                self->completeUninstall(all);
            },
            Qt::QueuedConnection);
    };
    if (bundle.isEmpty())
        finish({});
    else
        m_env.moveFiles(bundle, trash, finish);
}

void AppDelegate::completeUninstall(const QStringList &failedPaths)
{
    if (!failedPaths.isEmpty()) {
        // Each failure is logged separately, then all are shown one per line in a single alert.
        for (const QString &path : failedPaths)
            SystemLogger::instance().error("uninstall could not move %s", qUtf8Printable(path));
        Utility::showAlert(
            localized("UninstallIncompleteMessage"),
            localized("UninstallIncompleteInfo").arg(failedPaths.join(QLatin1Char('\n'))));
    }
    // The restart is offered before the window hides; afterwards the preferences are removed and
    // the process exits with status 0.
    promptRestart();
    if (m_main.window)
        m_main.window->hide();
    m_env.removePreferences();
    m_env.exitProcess(0);
}

void AppDelegate::promptRestart()
{
    // Only an answer of 1000 asks the system to restart.
    if (Utility::showAlertYesNoPrompt(localized("PromptRestartMessage"),
                                      localized("PromptRestartInformation"))
        == 1000)
        System::restart();
}
