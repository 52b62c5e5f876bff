/*
 * Drives AppDelegate through a World whose environment functions record every request and answer
 * from queued lists, and through fixture hooks that record what the main window is told. FakeMac
 * supplies the machine root, files and product settings, and ScopedScriptedAlerts records each
 * alert and answers it from its own list. The tests cover the licence sheet at first launch, the
 * helper set-up loop and its alerts, the rules check, the software-update delay, menu enabling,
 * the report and support windows, and uninstalling. The uninstall fixture builds a prefix with
 * programs, an install manifest and an uninstall list.
 */
#include "app/AppDelegate.h"

#include "AppTestSupport.h"
#include "FakeMac.h"
#include "LogCapture.h"
#include "ScriptedAlertService.h"
#include "app/ContactSupportWindowController.h"
#include "app/LicenseAgreementWindowController.h"
#include "app/MessageWindowController.h"
#include "app/ModalSheetWindowController.h"
#include "app/NSAttributedAlert.h"
#include "app/SoftwareUpdater.h"
#include "app/SysReportWindowController.h"
#include "base/AppSettings.h"
#include "base/FolderPaths.h"
#include "base/MainBundle.h"
#include "base/Utility.h"
#include "connections/GardwellAgent.h"
#include "platform/MachineRoot.h"
#include "report/SystemReporter.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocumentFragment>

#include <gtest/gtest.h>

namespace {
// The helper, the service and the process as the delegate sees them, with what it asked of each.
struct World
{
    // Each helper set-up pass takes the front value, so {false, true} means one failed pass and
    // then a successful one.
    QList<bool> installResults; // one per pass; true when the list runs out
    QString installFailure; // the installer's reason after a failed pass
    bool helperCurrent = true;
    bool busy = false;
    bool scanning = false;
    // An empty list answers 1000, the first button (Close), which ends the set-up loop. 1001 is
    // the second button (Try Again).
    QList<int> alertAnswers; // the set-up alert's answers
    QStringList setUpAlerts;
    int oldHelperChecks = 0;
    int rulesChecks = 0;
    bool rulesCheckSent = true;
    int menuScans = 0;
    QList<QPair<QStringList, QString>> moves;
    // An empty list reports no failures for each move.
    QList<QStringList> moveFailures; // answered to each move in turn
    int helperRemovals = 0;
    bool helperRemoved = true;
    int preferencesRemovals = 0;
    QList<int> exits;

    // Every lambda captures this, so the World must outlive any delegate built from the
    // environment. The tests therefore reset with world = World(), which assigns in place and
    // keeps the captured address valid.
    AppDelegate::Environment environment()
    {
        AppDelegate::Environment env;
        env.installHelper
            = [this] { return installResults.isEmpty() ? true : installResults.takeFirst(); };
        env.installFailure = [this] { return installFailure; };
        env.helperCurrent = [this] { return helperCurrent; };
        env.removeOldHelper = [this] { ++oldHelperChecks; };
        // A running scan also makes the agent count as busy, so every busy check refuses during a
        // scan.
        env.agentBusy = [this] { return busy || scanning; };
        env.agentScanning = [this] { return scanning; };
        env.checkForSignatureUpdates = [this](ZelkServiceProgressUpdate *) {
            ++rulesChecks;
            return rulesCheckSent;
        };
        env.startScan = [this](ZelkServiceProgressUpdate *) { ++menuScans; };
        env.moveFiles = [this](const QStringList &paths, const QString &folder,
                               AppDelegate::MoveReply reply) {
            moves.append({paths, folder});
            reply(moveFailures.isEmpty() ? QStringList() : moveFailures.takeFirst());
        };
        env.removeHelper = [this] {
            ++helperRemovals;
            return helperRemoved;
        };
        env.removePreferences = [this] { ++preferencesRemovals; };
        env.exitProcess = [this](int status) { exits.append(status); };
        env.attributedAlert = [this](const QString &message, const QTextDocumentFragment &info,
                                     const QString &, const QString &) {
            setUpAlerts.append(message + QLatin1Char('|') + info.toPlainText());
            return alertAnswers.isEmpty() ? 1000 : alertAnswers.takeFirst();
        };
        // No uninstall pause and a 10 ms update delay keep the timed paths short enough for the
        // waits used below.
        env.uninstallPauseMs = 0;
        env.softwareUpdateDelayMs = 10;
        return env;
    }
};

class AppDelegateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clearing and saving the agreement makes every test start as a first launch unless it
        // sets the agreement itself.
        AppSettings::instance().setLicenseAgreed(false);
        AppSettings::instance().save();
        hooks.window = &window;
        hooks.enableScan = [this](bool enable) { scanEnabled.append(enable); };
        hooks.showScanProgress = [this](bool busy) { busyDisplays.append(busy); };
        hooks.clearWaitForSignaturesThenScan = [this] { ++waitsCleared; };
        hooks.initMainView = [this] { ++mainViewInits; };
        hooks.updateWindowTitle = [this] { ++titleUpdates; };
        window.resize(400, 300);
    }

    // UninstallTest points the resource folder at scratch space, so it is cleared after each test.
    void TearDown() override { MainBundle::setResourceFolder(QString()); }

    std::unique_ptr<AppDelegate> makeDelegate()
    {
        auto delegate = std::make_unique<AppDelegate>(hooks, world.environment());
        // An empty bundle folder leaves the delegate with no application to move, which
        // UninstallTest replaces.
        delegate->setApplicationBundleFolder(QString());
        return delegate;
    }

    FakeMac mac;
    ScopedScriptedAlerts alerts;
    QWidget window;
    AppDelegate::MainWindowHooks hooks;
    World world;
    QList<bool> scanEnabled;
    QList<bool> busyDisplays;
    int waitsCleared = 0;
    int mainViewInits = 0;
    int titleUpdates = 0;
};
} // namespace

// Declining exits with status 0 and never starts the helper set-up. While the sheet is up, closing
// the last window must not quit the program.
TEST_F(AppDelegateTest, FirstLaunchDeclineEndsTheProgramAndStoresNothing)
{
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    EXPECT_EQ(mainViewInits, 1);
    EXPECT_EQ(titleUpdates, 1);
    ASSERT_NE(delegate->licenseAgreementWindowController(), nullptr);
    EXPECT_TRUE(ModalSheetWindowController::windowHasSheet(&window));
    EXPECT_FALSE(delegate->applicationShouldTerminateAfterLastWindowClosed());
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());

    delegate->licenseAgreementWindowController()->declineButton()->click();
    EXPECT_EQ(world.exits, QList<int> {0});
    EXPECT_FALSE(AppSettings().licenseAgreed());
    EXPECT_TRUE(scanEnabled.isEmpty()) << "no helper set-up after Decline";
}

// The agreement is written to settings, so a second delegate with a fresh World skips the sheet.
// Its set-up runs the old-helper check and the rules check once each.
TEST_F(AppDelegateTest, AcceptStoresTheAgreementAndSetsUp)
{
    mac.setProductSetting(QStringLiteral("Tokens/Installation"), QStringLiteral("inst-5a1"));
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    delegate->licenseAgreementWindowController()->agreeButton()->click();
    EXPECT_TRUE(AppSettings().licenseAgreed());
    EXPECT_TRUE(delegate->appInitialized());
    EXPECT_TRUE(QApplication::quitOnLastWindowClosed());
    // Scanning is switched off while the helper is set up and back on once it is installed.
    EXPECT_EQ(scanEnabled, (QList<bool> {false, true}));
    EXPECT_EQ(world.oldHelperChecks, 1);
    EXPECT_EQ(world.rulesChecks, 1);
    EXPECT_TRUE(world.exits.isEmpty());

    // A later launch goes straight to the set-up.
    World later;
    AppDelegate again(hooks, later.environment());
    again.applicationDidFinishLaunching();
    EXPECT_EQ(again.licenseAgreementWindowController(), nullptr);
    EXPECT_TRUE(again.appInitialized());
    EXPECT_EQ(later.rulesChecks, 1);
    EXPECT_EQ(later.oldHelperChecks, 1);
}

// Case 1: two failures answered with Try Again, then a success, giving 3 passes, 2 alerts, and
// scanning off then on. Case 2: one failure answered with Close, so scanning stays off. Case 3: an
// install whose helper is not current, so scanning is only turned off.
TEST_F(AppDelegateTest, HelperSetUpAsksUntilInstalledOrClosed)
{
    struct Case
    {
        QList<bool> installs;
        QList<int> answers;
        bool current;
        int passes;
        QList<bool> enabled;
    };
    const Case cases[] = {
        {{false, false, true}, {1001, 1001}, true, 3, {false, true}},
        {{false}, {1000}, true, 1, {false}},
        {{true}, {}, false, 1, {false, false}},
    };
    QStringList firstAlerts;
    for (const Case &c : cases) {
        world = World();
        world.installResults = c.installs;
        world.alertAnswers = c.answers;
        world.helperCurrent = c.current;
        scanEnabled.clear();
        auto delegate = makeDelegate();
        delegate->initGardwell();
        // removeOldHelper runs after each pass, so passes and checks are counted the same way.
        EXPECT_EQ(world.oldHelperChecks, c.passes) << "after every pass, failed ones too";
        EXPECT_EQ(world.setUpAlerts.size(), c.answers.size());
        EXPECT_EQ(scanEnabled, c.enabled);
        if (firstAlerts.isEmpty())
            firstAlerts = world.setUpAlerts;
    }
    ASSERT_FALSE(firstAlerts.isEmpty());
    EXPECT_TRUE(firstAlerts.first().endsWith(QStringLiteral("docs/DOC-1065")))
        << "the information ends with the link";
}

// An installer that refuses for a reason no password mends (the application below a folder
// others may write) is named in the alert, which offers no password prompt and says that
// scanning waits for the helper; trying again runs the installer again.
TEST_F(AppDelegateTest, AHelperTheInstallerRefusesIsNamedInTheAlert)
{
    const QString why = QStringLiteral("/tmp/clone/build/libexec may be written by other users");
    world.installResults = {false, false, true};
    world.installFailure = why;
    world.alertAnswers = {1001, 1000};
    const auto localized
        = [](const char *key) { return Utility::localizedString(QString::fromLatin1(key)); };
    QStringList buttons;
    QImage shot;
    // The scripted environment is copied before it is wrapped. Its lambdas still point at world,
    // so alerts are recorded and answers consumed exactly as in the unwrapped case.
    const auto scripted = world.environment();
    auto environment = scripted;
    environment.attributedAlert = [&](const QString &message, const QTextDocumentFragment &info,
                                      const QString &first, const QString &second) {
        buttons = {first, second};
        // Only the first alert is rendered and grabbed; later alerts just record their buttons.
        if (shot.isNull()) {
            NSAttributedAlert alert;
            alert.setMessageText(message);
            alert.setInformativeAttributedText(info);
            alert.addButtonWithTitle(first);
            alert.addButtonWithTitle(second);
            alert.setupContentIfNeeded();
            alert.show();
            QApplication::processEvents();
            shot = alert.grab().toImage();
        }
        return scripted.attributedAlert(message, info, first, second);
    };
    auto delegate = std::make_unique<AppDelegate>(hooks, environment);
    delegate->setApplicationBundleFolder(QString());
    delegate->initGardwell();

    // The answers {1001, 1000} mean Try Again once and then Close, so there are exactly two alerts
    // for three queued install results.
    ASSERT_EQ(world.setUpAlerts.size(), 2) << "Try Again ran the installer once more";
    for (const QString &alert : world.setUpAlerts) {
        EXPECT_TRUE(alert.startsWith(localized("HelperNotInstalledMessage")))
            << alert.toStdString();
        EXPECT_TRUE(alert.contains(why)) << alert.toStdString();
        EXPECT_FALSE(alert.contains(localized("AuthorizeGardwellInfo")));
    }
    EXPECT_EQ(buttons, QStringList({localized("CloseButton"), localized("TryAgainButton")}));
    EXPECT_EQ(scanEnabled, QList<bool>({false})) << "scanning stays off";
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(galleryFolder() + QStringLiteral("/alert-helper-not-installed.png")));

    // The password not given: the installer names nothing, and the alert asks for it.
    world = World();
    // Resetting in place clears installFailure, so the failed pass names no reason and the alert
    // asks for the password instead.
    world.installResults = {false};
    auto asking = makeDelegate();
    asking->initGardwell();
    ASSERT_EQ(world.setUpAlerts.size(), 1);
    EXPECT_TRUE(world.setUpAlerts.first().startsWith(localized("AuthorizeGardwellMessage")));
}

TEST_F(AppDelegateTest, RulesCheckNeedsATokenAndAnIdleAgent)
{
    struct Case
    {
        const char *token;
        bool busy;
        int checks;
    };
    // An empty token or a busy agent means no check. A token with an idle agent gives one check,
    // one busy display and one cleared wait.
    for (const Case &c :
         {Case {"", false, 0}, Case {"inst-1", true, 0}, Case {"inst-1", false, 1}}) {
        mac.setProductSetting(QStringLiteral("Tokens/Installation"), QString::fromUtf8(c.token));
        world = World();
        world.busy = c.busy;
        busyDisplays.clear();
        waitsCleared = 0;
        auto delegate = makeDelegate();
        delegate->updateSignatures();
        EXPECT_EQ(world.rulesChecks, c.checks) << c.token;
        EXPECT_EQ(busyDisplays, c.checks ? QList<bool> {true} : QList<bool> {});
        EXPECT_EQ(waitsCleared, c.checks);
    }
}

TEST_F(AppDelegateTest, UpdateRulesThatCannotStartSaysWhy)
{
    struct Case
    {
        const char *token;
        bool busy;
        bool sent;
        const char *infoKey; // null: the check started, nothing to say
        QList<bool> busyDisplays;
    };
    const Case cases[] = {
        {"", false, true, "RulesUpdateNoTokenInfo", {}},
        {"inst-1", true, true, "RulesUpdateBusyInfo", {}},
        {"inst-1", false, false, "RulesUpdateNotSentInfo", {true, false}},
        {"inst-1", false, true, nullptr, {true}},
    };
    for (const Case &c : cases) {
        mac.setProductSetting(QStringLiteral("Tokens/Installation"), QString::fromUtf8(c.token));
        world = World();
        world.busy = c.busy;
        world.rulesCheckSent = c.sent;
        busyDisplays.clear();
        alerts->shown.clear();
        LogCapture log;
        auto delegate = makeDelegate();

        // At start-up it is only logged; from the menu the user is told.
        delegate->checkForSignatureUpdates();
        EXPECT_TRUE(alerts->shown.isEmpty()) << c.token;
        delegate->updateSignatures();
        EXPECT_EQ(busyDisplays, c.busyDisplays + c.busyDisplays) << c.token;
        if (!c.infoKey) {
            EXPECT_TRUE(alerts->shown.isEmpty());
            EXPECT_FALSE(log.text().contains(QStringLiteral("the rules check did not start")));
            continue;
        }
        ASSERT_EQ(alerts->shown.size(), 1) << c.infoKey;
        EXPECT_EQ(alerts->shown[0].message,
                  Utility::localizedString(QStringLiteral("RulesUpdateNotStartedMessage")));
        EXPECT_EQ(alerts->shown[0].information,
                  Utility::localizedString(QString::fromLatin1(c.infoKey)));
        // The refusal is logged once per call, by start-up and by the menu.
        EXPECT_EQ(log.text().count(QStringLiteral("the rules check did not start")), 2)
            << c.infoKey;
    }
}

TEST_F(AppDelegateTest, SoftwareUpdateCheckWaitsForTheScan)
{
    world.scanning = true;
    auto delegate = makeDelegate();
    EmissionCounter checks(delegate->softwareUpdater(), &SoftwareUpdater::checkFinished);
    delegate->checkForSoftwareUpdate();
    // 150 ms passes without a check while scanning; once scanning stops, exactly one check
    // finishes within 5 s.
    EXPECT_FALSE(checks.wait(150)) << "put off while the scan runs";
    world.scanning = false;
    EXPECT_TRUE(checks.wait(5000));
    EXPECT_EQ(checks.count(), 1);
    EXPECT_TRUE(alerts->shown.isEmpty()) << "a background check without a feed is quiet";
}

TEST_F(AppDelegateTest, MenuItemsFollowTheAgentTheSheetsAndTheHelper)
{
    QMenuBar bar;
    auto delegate = makeDelegate();
    delegate->buildMenu(&bar);
    struct Case
    {
        bool busy;
        bool sheet;
        bool helperCurrent;
        bool scan;
        bool updates;
        bool uninstall;
    };
    // A busy agent or an open sheet turns off scanning, both update items and Uninstall. A helper
    // that is not current turns off only scanning. Contact Support stays on in every case.
    const Case cases[] = {
        {false, false, true, true, true, true},
        {true, false, true, false, false, false},
        {false, true, true, false, false, false},
        {false, false, false, false, true, true},
    };
    for (const Case &c : cases) {
        world.busy = c.busy;
        world.helperCurrent = c.helperCurrent;
        MessageWindowController sheet;
        if (c.sheet)
            sheet.beginSheet(&window);
        delegate->menuNeedsUpdate();
        EXPECT_EQ(delegate->menuItem("startScan:")->isEnabled(), c.scan);
        EXPECT_EQ(delegate->menuItem("updateSignatures:")->isEnabled(), c.updates);
        EXPECT_EQ(delegate->menuItem("checkForUpdates:")->isEnabled(), c.updates);
        EXPECT_EQ(delegate->menuItem("uninstall:")->isEnabled(), c.uninstall);
        EXPECT_TRUE(delegate->menuItem("contactSupport:")->isEnabled());
        if (c.sheet)
            sheet.closeSheetWindow(0);
    }

    // Once the agreement sheet was shown in this run, Uninstall stays enabled.
    delegate->showLicenseAgreement();
    // Even with the agent busy, Uninstall stays on after the agreement sheet has been shown, while
    // scanning stays off.
    world.busy = true;
    delegate->menuNeedsUpdate();
    EXPECT_TRUE(delegate->menuItem("uninstall:")->isEnabled());
    EXPECT_FALSE(delegate->menuItem("startScan:")->isEnabled());
    delegate->licenseAgreementWindowController()->closeSheetWindow(1);

    world.busy = false;
    // startScan makes no request while a scan runs, and makes exactly one once it ends.
    world.scanning = true;
    delegate->startScan();
    EXPECT_EQ(world.menuScans, 0) << "no second scan while one runs";
    world.scanning = false;
    delegate->startScan();
    EXPECT_EQ(world.menuScans, 1);
}

TEST_F(AppDelegateTest, TheReportWindowIsKeptAndRefreshedTheSupportWindowIsNew)
{
    auto delegate = makeDelegate();
    delegate->takeSystemSnapshot();
    SysReportWindowController *report = delegate->sysReportWindowController();
    ASSERT_NE(report, nullptr);
    EXPECT_TRUE(report->isVisible());
    // The second snapshot reuses the same window but reads the machine's files again, so the new
    // hosts line appears.
    mac.writeFile("/etc/hosts", "10.1.1.1 fresh.example\n");
    delegate->takeSystemSnapshot();
    EXPECT_EQ(delegate->sysReportWindowController(), report);
    EXPECT_TRUE(report->sysReportTextView()->toPlainText().contains("10.1.1.1 fresh.example"));
    // FakeMac's root is a mounted disk, so the header shows the fixed uptime text.
    EXPECT_TRUE(report->sysReportTextView()->toPlainText().contains(
        "\nSystem uptime: " + SystemReporter::unknownUpTime + "\n"));

    // Each contactSupport call builds a new window, so text typed into the first one is gone.
    delegate->contactSupport();
    delegate->contactSupportWindowController()->userNameTextField()->setText(QStringLiteral("Ann"));
    delegate->contactSupport();
    EXPECT_TRUE(delegate->contactSupportWindowController()->userNameTextField()->text().isEmpty());
    EXPECT_TRUE(delegate->contactSupportWindowController()->isVisible());
}

TEST_F(AppDelegateTest, SystemReportOfARootWithoutUsersIsAnAlertNotAWindow)
{
    ASSERT_TRUE(QDir(mac.path("/Users")).removeRecursively());
    // reload makes MachineRoot see the removed folder. The snapshot then shows the root's problem
    // as an alert and creates no report window.
    MachineRoot::reload();
    auto delegate = makeDelegate();
    delegate->takeSystemSnapshot();
    EXPECT_EQ(delegate->sysReportWindowController(), nullptr);
    ASSERT_EQ(alerts->shown.size(), 1);
    EXPECT_EQ(alerts->shown.first().message, QStringLiteral("No system report was made"));
    EXPECT_TRUE(alerts->shown.first().information.startsWith(
        mac.root() + " is no macOS system disk: it has no \"Users\" folder."))
        << alerts->shown.first().information.toStdString();
}

// Builds an installed prefix: five program files, a bundle folder and a manifest that also names
// two paths never created. The expected second move shows which manifest entries are moved.
class UninstallTest : public AppDelegateTest
{
protected:
    void SetUp() override
    {
        AppDelegateTest::SetUp();
        resources = mac.scratch() + QStringLiteral("/resources");
        QDir().mkpath(resources);
        MainBundle::setResourceFolder(resources);
        prefix = mac.scratch() + QStringLiteral("/prefix");
        bundle = prefix + QStringLiteral("/share/tessaly");
        QDir().mkpath(bundle);
        for (const char *program :
             {"/bin/tessaly-antimalware", "/bin/kavo", "/libexec/tessaly/tessaly-xpc-service",
              "/libexec/tessaly/tessaly-bless", "/share/applications/tessaly-antimalware.desktop"})
            writeFile(prefix + QLatin1String(program), "x");
        writeFile(bundle + QStringLiteral("/InstallManifest.txt"),
                  (bundle + "/strings/tessaly-antimalware.json\n" + prefix
                   + "/bin/tessaly-antimalware\n" + prefix + "/bin/kavo\n" + prefix + "/bin/gone\n"
                   + prefix + "/libexec/tessaly/tessaly-xpc-service\n" + prefix
                   + "/libexec/tessaly/tessaly-bless\n" + prefix
                   + "/share/applications/tessaly-antimalware.desktop\n")
                      .toUtf8());
    }

    // ASSERT_TRUE inside this void helper returns only from the helper, so the failure is recorded
    // but the test goes on.
    static void writeFile(const QString &path, const QByteArray &content)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    std::unique_ptr<AppDelegate> makeUninstaller()
    {
        auto delegate = makeDelegate();
        delegate->setApplicationBundleFolder(bundle);
        return delegate;
    }

    QString resources;
    QString prefix;
    QString bundle;
};

TEST_F(UninstallTest, MovesTheListedFilesThenTheApplicationAndEnds)
{
    const QString data = mac.runningUserHome() + QStringLiteral("/.local/share/Tessaly");
    QDir().mkpath(data);
    const QString cache = mac.writeFile("/Library/Caches/com.tessaly.antimalware/cache.db");
    // Lines starting with ";" and blank lines are skipped, and "~" means the running user's home.
    // ~/missing does not exist and is left out, so the first move holds the data folder and one
    // copy of the cache.
    writeFile(
        resources + QStringLiteral("/UninstallFiles.txt"),
        ("; product files\n\n~/.local/share/Tessaly\n~/missing\n;" + cache + "\n" + cache + "\n")
            .toUtf8());
    AppSettings::instance().setLicenseAgreed(true);
    alerts->answers = {1000, 1001}; // uninstall: OK; restart: No
    auto delegate = makeUninstaller();
    delegate->uninstall();
    QApplication::processEvents();

    const QString trash = FolderPaths::getSystemFolderPath(FolderPaths::Trash);
    // The user files are moved first; the second move holds the bundle and the manifest entries.
    ASSERT_EQ(world.moves.size(), 2);
    EXPECT_EQ(world.moves[0].first, (QStringList {data, cache}));
    EXPECT_EQ(world.moves[0].second, trash);
    EXPECT_TRUE(QFileInfo(trash).isDir()) << "the helper needs the user's own Trash folder";
    EXPECT_EQ(world.moves[1].first,
              (QStringList {bundle, prefix + "/bin/tessaly-antimalware", prefix + "/bin/kavo",
                            prefix + "/libexec/tessaly/tessaly-xpc-service"}));
    EXPECT_EQ(world.moves[1].second, trash);
    EXPECT_EQ(world.helperRemovals, 1) << "the installer removes the helper and itself";
    EXPECT_FALSE(AppSettings().licenseAgreed()) << "settings reset";
    EXPECT_EQ(world.preferencesRemovals, 1);
    EXPECT_EQ(world.exits, QList<int> {0});
    ASSERT_EQ(alerts->shown.size(), 2);
    EXPECT_EQ(alerts->shown[1].message,
              Utility::localizedString(QStringLiteral("PromptRestartMessage")));
}

TEST_F(UninstallTest, WhatCouldNotBeMovedIsReported)
{
    writeFile(resources + QStringLiteral("/UninstallFiles.txt"), "; nothing listed\n\n");
    // The first move reports no failures and the second reports the bundle. Together with a helper
    // that is not removed, both end up in the failure alert.
    world.moveFailures = {{}, {bundle}};
    world.helperRemoved = false;
    // Confirm the uninstall, acknowledge the failure alert, then answer No to restarting.
    alerts->answers = {1000, 1000, 1001};
    auto delegate = makeUninstaller();
    delegate->uninstall();
    QApplication::processEvents();
    ASSERT_EQ(world.moves.size(), 2);
    EXPECT_TRUE(world.moves[0].first.isEmpty()) << "an empty list still goes on to the bundle";
    ASSERT_EQ(alerts->shown.size(), 3);
    EXPECT_EQ(alerts->shown[1].message, QStringLiteral("Some items could not be uninstalled"));
    EXPECT_TRUE(alerts->shown[1].information.contains(bundle));
    EXPECT_TRUE(alerts->shown[1].information.contains(GardwellAgent::gardwellFilePath()))
        << "a helper the installer could not remove is said too";
    EXPECT_EQ(world.exits, QList<int> {0});
}

TEST_F(UninstallTest, CancelOrNoListMovesNothing)
{
    // 1001 cancels the uninstall before anything is reset or moved.
    alerts->answers = {1001};
    auto delegate = makeUninstaller();
    AppSettings::instance().setLicenseAgreed(true);
    delegate->uninstall();
    EXPECT_TRUE(AppSettings::instance().licenseAgreed()) << "Cancel changes nothing";

    alerts->answers = {1000}; // no uninstall list in the resources
    // With no uninstall list, the settings are still reset, but nothing is moved and the program
    // does not exit.
    delegate->uninstall();
    QApplication::processEvents();
    EXPECT_FALSE(AppSettings::instance().licenseAgreed());
    EXPECT_TRUE(world.moves.isEmpty());
    EXPECT_TRUE(world.exits.isEmpty()) << "the application keeps running";
}
