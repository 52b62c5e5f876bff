// The main window and the scan flow of its view, driven against the stand-in scan service
// activated on the private session bus.
#include "AppTestSupport.h"
#include "LogCapture.h"
#include "RuleFileWriter.h"
#include "ScriptedAlertService.h"
#include "TestBuses.h"
#include "app/AdwareDetectionWindowController.h"
#include "app/AdwareRemovalFollowUpWindowController.h"
#include "app/DockTile.h"
#include "app/HighlightButton.h"
#include "app/MainViewController.h"
#include "app/MainWindowController.h"
#include "app/MessageWindowController.h"
#include "app/ProgressWindowController.h"
#include "app/TouchBarController.h"
#include "app/WebLinkButton.h"
#include "base/AppNotifier.h"
#include "base/Logger.h"
#include "base/MainBundle.h"
#include "base/Utility.h"
#include "base/ZelkNotification.h"
#include "connections/AdwareScanAgent.h"
#include "engine/AdwareExtensionRemovalAction.h"
#include "engine/AdwareFileRemovalAction.h"
#include "engine/AdwareScanner.h"
#include "engine/ChromeExtension.h"
#include "engine/DetectedThreatsCoding.h"
#include "engine/DetectedThreatsPieces.h"
#include "engine/QuarantineErrors.h"
#include "platform/BusConnection.h"
#include "platform/MachineRoot.h"
#include "platform/RestartService.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
// Tests the main window and its view's scan and removal flow against a fake service on the session
// bus. Each test picks that service's scan and removal outcomes by name through its control
// object. SetUp empties the rule file, installs FakeRestart and clears the shared quarantine
// errors before it builds the window. It then gives the view an application control that answers
// from FakeBrowsers, so no real browser is asked or quit. Tests start scans or post notifications,
// poll with waitFor until a sheet is visible, then check its text, its Touch Bar context and the
// agent's connection. Some save screenshots to the gallery folder.
const QString FakeServiceName = QStringLiteral("com.tessaly.Test.FakeXPCService");

// Counts reboot requests and reports success without restarting anything. The restart tests expect
// calls to be 1 or 0.
class FakeRestart : public RestartService
{
public:
    bool reboot() override
    {
        ++calls;
        return true;
    }
    int calls = 0;
};

// Running browsers as the test declares them; quitting is only recorded.
struct FakeBrowsers
{
    // Names that the application control reports as running.
    QStringList running;
    // Names the view asked to quit, in order. The quit callback always succeeds.
    QStringList quit;
};

// Looks expected texts up through the same localization as the view, so the checks follow the
// current translation.
QString text(const char *key)
{
    return Utility::localizedString(QLatin1String(key));
}

// A null controller counts as not up, so it can be given a sheet the view has not created yet.
bool isUp(QWidget *sheet)
{
    return sheet && sheet->isVisible();
}

// The window with its sheet over the top, as a person sees it (on a canvas wide and tall
// enough for both).
QImage windowWithSheet(QWidget &window, QWidget *sheet)
{
    // The canvas takes the larger of the window and the sheet plus padding. For example, a 600x400
    // window with a 500x300 sheet gives a canvas of max(600,540) by max(400,320), which is
    // 600x400, with the sheet drawn at x=(600-500)/2=50. When the sheet is wider than the window,
    // the 40 and 20 leave 20 pixels on each side and 20 below it.
    const QImage below = window.grab().toImage();
    const QImage over = isUp(sheet) ? sheet->grab().toImage() : QImage();
    QImage image(qMax(below.width(), over.width() + 40), qMax(below.height(), over.height() + 20),
                 QImage::Format_ARGB32);
    image.fill(QColor(90, 90, 90));
    QPainter painter(&image);
    painter.drawImage(QPoint((image.width() - below.width()) / 2, 0), below);
    if (!over.isNull()) {
        // Dims everything under the sheet. With no visible sheet, over is null and the window is
        // drawn undimmed.
        painter.fillRect(image.rect(), QColor(0, 0, 0, 60));
        painter.drawImage(QPoint((image.width() - over.width()) / 2, 0), over);
    }
    return image;
}

void saveShot(const QImage &image, const QString &name)
{
    // An ASSERT inside a void helper only returns from the helper; the calling test carries on
    // after a null image.
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(image.save(galleryFolder() + QLatin1Char('/') + name + QStringLiteral(".png")));
}

class MainViewTest : public BusTest
{
protected:
    void SetUp() override
    {
        // Must be set before the window is built. Unless a test calls setScenario again, scans
        // report "detected" and removals "done".
        AdwareScanAgent::setServiceName(FakeServiceName);
        setScenario(QStringLiteral("detected"), QStringLiteral("done"));
        ASSERT_TRUE(m_rules.isValid());
        // An empty rule document in a fresh temporary folder is handed to the scanner, so scans
        // start without a rules check. InvalidRulesGetOneCheckThenTheScanStarts swaps in a missing
        // file instead.
        m_validRules = m_rules.filePath(QStringLiteral("signatures.ref"));
        RuleFileWriter::write(m_validRules, RuleFileWriter::document(QString()));
        AdwareScanner::instance().setSigFilePath(m_validRules);
        RestartService::install(m_restart);
        // The array is shared, so errors left by an earlier test are cleared here.
        QuarantineErrors::sharedQuarantineErrorsArray().setQuarantineErrorsArray({});

        m_window = std::make_unique<MainWindowController>();
        m_window->windowDidLoad();
        m_window->show();
        view = m_window->viewController();
        // The first callback answers whether a browser runs from m_browsers.running. The second
        // records the quit and reports success.
        view->setApplicationControl(
            {[this](const QString &name) { return m_browsers.running.contains(name); },
             [this](const QString &name) {
                 m_browsers.quit << name;
                 return true;
             }});
    }

    void TearDown() override
    {
        // The window goes before the connection. The scanner path is reset before m_rules deletes
        // its folder, so later tests never read it. The queued events left by both run before the
        // next test.
        m_window.reset();
        AdwareScanAgent::instance().closeService();
        AdwareScanner::instance().setSigFilePath(QString());
        QApplication::processEvents();
    }

    static void setScenario(const QString &scan, const QString &removal)
    {
        // The call blocks until the fake service replies, so the scenario is in place before the
        // next scan starts. An error reply fails the test.
        QDBusMessage call = QDBusMessage::createMethodCall(
            FakeServiceName, QStringLiteral("/com/tessaly/Test/Control"),
            QStringLiteral("com.tessaly.Test.FakeXPCService.Control"),
            QStringLiteral("SetScenario"));
        call << scan << removal;
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
        ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
    }

    bool waitForMessage(const QString &title)
    {
        // Matching the subject as well as visibility tells one message from another, such as
        // ScanCancelled from ScanComplete.
        return waitFor([&] {
            MessageWindowController *sheet = view->messageWindowController();
            return isUp(sheet) && sheet->subjectTextField()->text() == title;
        });
    }

    bool waitForDetectionList()
    {
        // Also waits for scanning to end, so every delivery of the groups (two in
        // "detected-twice") has arrived before sheets are counted.
        return waitFor([&] {
            return isUp(view->adwareDetectionWindowController())
                && !AdwareScanAgent::instance().scanning();
        });
    }

    int detectionSheetsUp() const
    {
        // Counts every visible detection sheet under the window, not only the view's current one,
        // so a second sheet from a repeated delivery shows up in the count.
        int count = 0;
        for (auto *sheet : m_window->findChildren<AdwareDetectionWindowController *>())
            count += isUp(sheet) ? 1 : 0;
        return count;
    }

    MainViewController *view = nullptr;
    std::unique_ptr<MainWindowController> m_window;
    QTemporaryDir m_rules;
    QString m_validRules;
    FakeBrowsers m_browsers;
    // A fresh counter for each test, installed in SetUp.
    std::shared_ptr<FakeRestart> m_restart = std::make_shared<FakeRestart>();
};

// An extension rule item of a class of its own: only the exact class asks browsers to close.
class DerivedExtensionAction : public AdwareExtensionRemovalAction
{
public:
    using AdwareExtensionRemovalAction::AdwareExtensionRemovalAction;
};

// With header set, the row is a group item named Fake rather than a plain row. The action and the
// tick are set either way.
AdwareDetectionItemPtr row(const AdwareRemovalActionPtr &action, bool ticked, bool header = false)
{
    auto item = header ? AdwareDetectionItem::groupItem(QStringLiteral("Fake"))
                       : std::make_shared<AdwareDetectionItem>(QStringLiteral("row"));
    item->setAdwareRemovalAction(action);
    item->setSelected(ticked);
    return item;
}

// One extension of the exact removal class, at a path that need not exist. Each call builds a new
// action.
std::shared_ptr<AdwareExtensionRemovalAction> chromeAction()
{
    return std::make_shared<AdwareExtensionRemovalAction>(
        QStringLiteral("Fake"),
        QList<std::shared_ptr<BrowserExtension>> {
            std::make_shared<ChromeExtension>(QStringLiteral("/no/ext"))});
}
} // namespace

TEST_F(MainViewTest, WindowCarriesTheDisplayNameAndGivesTheTouchBarToTheView)
{
    EXPECT_EQ(m_window->windowTitle(),
              MainBundle::value(QStringLiteral("CFBundleDisplayName")).toString());
    EXPECT_EQ(view->scanLabel()->text(), text("ScanLabel"));
    EXPECT_EQ(view->webLinkBusinessVersion()->url(), MainViewController::businessProductURL());
    TouchBarController &touchBar = TouchBarController::instance();
    // Hands the Touch Bar to another context with no responder first, so the switch back on
    // becoming key is visible.
    touchBar.setTouchBarContext(TouchBarController::ProgressContext, nullptr);
    m_window->windowDidBecomeKey();
    EXPECT_EQ(touchBar.touchBarContext(), TouchBarController::MainWindowContext);
    EXPECT_EQ(touchBar.responder(), view);
    EXPECT_EQ(touchBar.windowController(), m_window.get());
    QApplication::processEvents();
    saveShot(m_window->grab().toImage(), QStringLiteral("main-window"));
}

TEST_F(MainViewTest, ScanThatFindsNothingSaysSoAndClosesTheConnection)
{
    setScenario(QStringLiteral("nothing"), QStringLiteral("done"));
    view->startAdwareScan();
    // The progress sheet is up as soon as startAdwareScan returns, before any reply from the
    // service.
    ASSERT_TRUE(isUp(view->progressWindowController()));
    EXPECT_TRUE(view->progressWindowController()->cancelButton()->isVisibleTo(
        view->progressWindowController()));
    ASSERT_TRUE(waitForMessage(text("ScanComplete")));

    MessageWindowController *sheet = view->messageWindowController();
    EXPECT_EQ(sheet->touchBarContext(), TouchBarController::NothingFoundContext);
    EXPECT_EQ(sheet->webLinkButton()->url(), MainViewController::supportArticleURL());
    // By the time the message shows, the progress sheet is gone and the connection is closed.
    EXPECT_FALSE(view->progressWindowController());
    EXPECT_EQ(AdwareScanAgent::instance().serviceConnection(), nullptr);
    // The Dock keeps its progress view between scans, hidden.
    ASSERT_TRUE(view->dockProgressView());
    EXPECT_EQ(DockTile::instance().contentView(), nullptr);
}

TEST_F(MainViewTest, FoundThenRemovedAfterQuittingChromeThenRestartOffered)
{
    // "detected-twice" delivers the same groups twice, and the "restart" removal answer leads to
    // the restart offer. Both browsers run, but only one belongs to a ticked extension.
    setScenario(QStringLiteral("detected-twice"), QStringLiteral("restart"));
    m_browsers.running = {QStringLiteral("Google Chrome"), QStringLiteral("Firefox")};
    view->startAdwareScan();
    ASSERT_TRUE(waitForDetectionList());
    QApplication::processEvents();
    // The groups came twice: one sheet.
    EXPECT_EQ(detectionSheetsUp(), 1);
    AdwareDetectionWindowController *list = view->adwareDetectionWindowController();
    ASSERT_TRUE(list->removeAdwareButton()->isEnabled());
    saveShot(windowWithSheet(*m_window, list), QStringLiteral("main-window-detection-list"));

    list->clickRemoveAdwareButton();
    // The Chrome extension is ticked and Chrome runs: the prompt names it (Firefox is not
    // touched, so it is not named).
    MessageWindowController *prompt = view->messageWindowController();
    ASSERT_TRUE(waitFor([&] { return isUp(prompt); }));
    EXPECT_EQ(prompt->subjectTextField()->text(), text("CloseBrowsersTitle"));
    EXPECT_EQ(prompt->messageTextField()->text(),
              QStringLiteral("Google Chrome\n\n") + text("CloseBrowsersPrompt"));
    // OK quits only the browser that was named, and the Dock badge is cleared.
    prompt->clickOKButton();
    EXPECT_EQ(m_browsers.quit, QStringList({QStringLiteral("Google Chrome")}));
    EXPECT_EQ(DockTile::instance().badgeLabel(), QString());

    ASSERT_TRUE(waitFor([&] { return isUp(view->adwareRemovalFollowUpWindowController()); }));
    AdwareRemovalFollowUpWindowController *followUp = view->adwareRemovalFollowUpWindowController();
    // The follow-up lists the path that the removal scenario reports as not quarantined. The
    // connection is closed by now.
    EXPECT_EQ(followUp->errorQuarantineFileArray(),
              QStringList({QStringLiteral("/Users/alice/Library/Fake.plist")}));
    EXPECT_EQ(AdwareScanAgent::instance().serviceConnection(), nullptr);

    // The restart offer comes once the follow-up is closed; its answer goes to the scan log.
    ScopedScriptedAlerts alerts;
    alerts->answers = {1000};
    // The offer is made only when the machine root is the host root, so the root is switched to
    // "/" just for the click. It is restored and reloaded before any assertion can end the test
    // early.
    const QByteArray savedRoot = qgetenv("TESSALY_ROOT");
    qputenv("TESSALY_ROOT", "/");
    MachineRoot::reload();
    followUp->clickOKButton();
    // The result of the wait is ignored; the size check below reports a missing alert.
    waitFor([&] { return !alerts->shown.isEmpty(); }, 5000);
    qputenv("TESSALY_ROOT", savedRoot);
    MachineRoot::reload();
    ASSERT_EQ(alerts->shown.size(), 1);
    EXPECT_EQ(alerts->shown[0].message, text("PromptRestartMessage"));
    EXPECT_EQ(m_restart->calls, 1);
    QFile log(Logger::instance().logFilePath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(log.readAll()).contains(text("LogAttemptingRestart")));
}

TEST_F(MainViewTest, RemovalFromAMountedDiskOffersNoRestart)
{
    // Asserted first so the test cannot pass only because the root happened to be the host root.
    ASSERT_FALSE(MachineRoot::isHostRoot());
    ScopedScriptedAlerts alerts;
    view->showAdwareRemovalComplete(true);
    AdwareRemovalFollowUpWindowController *followUp = view->adwareRemovalFollowUpWindowController();
    ASSERT_TRUE(isUp(followUp));
    followUp->clickOKButton();
    // The offer would be queued as the sheet ends: these events would run it.
    QApplication::processEvents();
    EXPECT_TRUE(alerts->shown.isEmpty());
    EXPECT_EQ(m_restart->calls, 0);
}

TEST_F(MainViewTest, CancelMidScanEndsWithTheCancelledMessage)
{
    setScenario(QStringLiteral("running"), QStringLiteral("done"));
    view->startAdwareScan();
    ProgressWindowController *progress = view->progressWindowController();
    // The "running" scenario stops mid-scan after a progress report for FakeFamily at half, which
    // both the sheet and the Dock view must show as 0.5.
    ASSERT_TRUE(waitFor([&] { return progress->messageLabel()->text() == "FakeFamily"; }));
    EXPECT_DOUBLE_EQ(progress->progress(), 0.5);
    EXPECT_DOUBLE_EQ(view->dockProgressView()->value(), 0.5);
    QApplication::processEvents();
    EXPECT_FALSE(view->scanAdwareButton()->isEnabled());
    saveShot(windowWithSheet(*m_window, progress), QStringLiteral("main-window-scanning"));

    // Answers to rules requests that the service ignored leave the running scan alone.
    BusConnection *scanConnection = AdwareScanAgent::instance().serviceConnection();
    // Neither answer has a rules request behind it. The connection, the scanning state and the
    // progress sheet must all stay as they were.
    view->signatureCheckComplete(false);
    view->signatureDownloadCancelled();
    QApplication::processEvents();
    EXPECT_EQ(AdwareScanAgent::instance().serviceConnection(), scanConnection);
    EXPECT_TRUE(AdwareScanAgent::instance().scanning());
    EXPECT_EQ(view->progressWindowController(), progress);

    // Cancel ends in ScanCancelled with its own Touch Bar context, the connection closed and no
    // progress sheet.
    progress->clickCancelButton();
    ASSERT_TRUE(waitForMessage(text("ScanCancelled")));
    EXPECT_EQ(view->messageWindowController()->touchBarContext(),
              TouchBarController::ScanCancelledContext);
    EXPECT_EQ(AdwareScanAgent::instance().serviceConnection(), nullptr);
    EXPECT_FALSE(view->progressWindowController());
}

TEST_F(MainViewTest, FailedScansAndRemovalsTellTheUser)
{
    setScenario(QStringLiteral("failed"), QStringLiteral("failed"));
    view->startAdwareScan();
    ASSERT_TRUE(waitForMessage(text("ScanFailedTitle")));
    // A failed scan's message carries the service's error text within it.
    EXPECT_TRUE(view->messageWindowController()->messageTextField()->text().contains(
        QStringLiteral("rules unreadable")));
    view->messageWindowController()->clickCloseButton();

    setScenario(QStringLiteral("detected-twice"), QStringLiteral("failed"));
    view->startAdwareScan();
    ASSERT_TRUE(waitForDetectionList());
    view->adwareDetectionWindowController()->clickRemoveAdwareButton();
    ASSERT_TRUE(waitForMessage(text("RemovalFailedTitle")));
    // A failed removal shows no follow-up sheet and closes the connection.
    EXPECT_FALSE(view->adwareRemovalFollowUpWindowController());
    EXPECT_EQ(AdwareScanAgent::instance().serviceConnection(), nullptr);
    view->messageWindowController()->clickCloseButton();

    // A removal with no connection left sends nothing, so nothing else would ever answer.
    view->startAdwareScan();
    ASSERT_TRUE(waitForDetectionList());
    // Closing the service first leaves the removal without a connection, so the view must report
    // RemovalNotSentMessage itself.
    AdwareScanAgent::instance().closeService();
    view->adwareDetectionWindowController()->clickRemoveAdwareButton();
    ASSERT_TRUE(waitForMessage(text("RemovalFailedTitle")));
    EXPECT_EQ(view->messageWindowController()->messageTextField()->text(),
              text("RemovalNotSentMessage"));
}

TEST_F(MainViewTest, TheHelpersRefusalIsToldAsSuch)
{
    setScenario(QStringLiteral("refused"), QStringLiteral("refused"));
    view->startAdwareScan();
    ASSERT_TRUE(waitForMessage(text("ScanFailedTitle")));
    // A refusal's message text is exactly NotAuthorizedMessage, while plain failures only contain
    // the service's error.
    EXPECT_EQ(view->messageWindowController()->messageTextField()->text(),
              text("NotAuthorizedMessage"));
    view->messageWindowController()->clickCloseButton();

    setScenario(QStringLiteral("detected-twice"), QStringLiteral("refused"));
    view->startAdwareScan();
    ASSERT_TRUE(waitForDetectionList());
    view->adwareDetectionWindowController()->clickRemoveAdwareButton();
    ASSERT_TRUE(waitForMessage(text("RemovalFailedTitle")));
    EXPECT_EQ(view->messageWindowController()->messageTextField()->text(),
              text("NotAuthorizedMessage"));
}

TEST_F(MainViewTest, AServiceThatStopsMidScanOrRemovalIsReportedAsAFailure)
{
    // Ends the owner of the fake name on the bus while a scan or removal is in progress. The view
    // must treat this as a failure whose text contains ServiceStoppedError.
    const auto stopService = [] { stopNameOwner(QDBusConnection::sessionBus(), FakeServiceName); };
    setScenario(QStringLiteral("running"), QStringLiteral("done"));
    view->startAdwareScan();
    ASSERT_TRUE(waitFor([&] { return isUp(view->progressWindowController()); }));
    stopService();
    ASSERT_TRUE(waitForMessage(text("ScanFailedTitle")));
    EXPECT_TRUE(view->messageWindowController()->messageTextField()->text().contains(
        text("ServiceStoppedError")));
    view->messageWindowController()->clickCloseButton();

    // The "running" removal scenario keeps the progress sheet up, so the service stops
    // mid-removal.
    setScenario(QStringLiteral("detected-twice"), QStringLiteral("running"));
    view->startAdwareScan();
    ASSERT_TRUE(waitForDetectionList());
    view->adwareDetectionWindowController()->clickRemoveAdwareButton();
    ASSERT_TRUE(waitFor([&] { return isUp(view->progressWindowController()); }));
    stopService();
    ASSERT_TRUE(waitForMessage(text("RemovalFailedTitle")));
    EXPECT_TRUE(view->messageWindowController()->messageTextField()->text().contains(
        text("ServiceStoppedError")));
    EXPECT_EQ(AdwareScanAgent::instance().serviceConnection(), nullptr);
}

TEST_F(MainViewTest, InvalidRulesGetOneCheckThenTheScanStarts)
{
    // A missing rule file makes startAdwareScan ask for signatures first and wait. The scripted
    // alerts catch the one UpdateSignatures prompt.
    AdwareScanner::instance().setSigFilePath(m_rules.filePath(QStringLiteral("missing.ref")));
    setScenario(QStringLiteral("running"), QStringLiteral("done"));
    ScopedScriptedAlerts alerts;
    view->startAdwareScan();
    EXPECT_TRUE(view->isWaitingForSignaturesThenScan());
    EXPECT_TRUE(AdwareScanAgent::instance().updatingSignatures());
    // The rules stay missing after the check: the scan starts anyway, with no second check.
    ASSERT_TRUE(waitFor([] { return AdwareScanAgent::instance().scanning(); }));
    EXPECT_FALSE(view->isWaitingForSignaturesThenScan());
    EXPECT_FALSE(AdwareScanAgent::instance().updatingSignatures());
    ASSERT_EQ(alerts->shown.size(), 1);
    EXPECT_EQ(alerts->shown[0].message, text("UpdateSignatures"));
}

TEST_F(MainViewTest, BrowsersArePromptedOnlyForTickedExtensionRows)
{
    m_browsers.running = {QStringLiteral("Google Chrome")};
    auto files = std::make_shared<AdwareFileRemovalAction>(QStringLiteral("Fake"));
    auto derived = std::make_shared<DerivedExtensionAction>(
        QStringLiteral("Fake"),
        QList<std::shared_ptr<BrowserExtension>> {
            std::make_shared<ChromeExtension>(QStringLiteral("/no/ext"))});
    // Each case but the last is one reason not to prompt: a header row even when ticked, an
    // unticked extension row, an action of a derived class (only the exact class counts), or a row
    // that removes files only. Only a ticked row of the exact extension class, with its browser
    // running, prompts.
    const struct
    {
        const char *name;
        QList<AdwareDetectionItemPtr> rows;
        bool prompts;
    } cases[] = {
        {"ticked header", {row(chromeAction(), true, true)}, false},
        {"unticked extension", {row(chromeAction(), false)}, false},
        {"derived class", {row(derived, true)}, false},
        {"files only", {row(files, true)}, false},
        {"ticked extension", {row(files, true), row(chromeAction(), true)}, true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(view->checkCloseBrowsers(c.rows), c.prompts) << c.name;
        if (c.prompts) {
            // Cancel quits nothing and removes nothing.
            view->messageWindowController()->clickCancelButton();
            EXPECT_TRUE(m_browsers.quit.isEmpty());
        }
    }
    m_browsers.running.clear();
    // The same rows prompt nobody once no browser runs.
    EXPECT_FALSE(view->checkCloseBrowsers(cases[4].rows)) << "Chrome not running";
}

TEST_F(MainViewTest, NotificationsOfAnotherClientAreIgnoredAndGroupsShowOnce)
{
    const QList<AdwareDetectionGroupPtr> groups = {[] {
        auto group = std::make_shared<AdwareDetectionGroup>(QStringLiteral("Fake"),
                                                            QStringLiteral("adware"));
        group->appendAdware(chromeAction());
        return group;
    }()};
    const QVariantMap stranger = {{QStringLiteral("guid"), QStringLiteral("0000-OTHER")},
                                  {QStringLiteral("success"), true},
                                  {QStringLiteral("adwareDetected"), false}};
    // The guid is not this client's, so the completion is ignored and no message sheet appears.
    view->zelkNotification(ZelkNotification::ScanCompletedNotification, stranger);
    QApplication::processEvents();
    EXPECT_FALSE(view->messageWindowController());

    const QVariantMap ours
        = {{QStringLiteral("guid"), AppNotifier::instance()->guid()},
           {QStringLiteral("detectedThreats"), DetectedThreatsCoding::encode(groups)}};
    // The same groups arrive both as a notification with this client's guid and as a direct
    // showDetectedAdware call, yet only one sheet may show.
    view->zelkNotification(ZelkNotification::ScanShowDetectedThreatNotification, ours);
    view->showDetectedAdware(groups);
    ASSERT_TRUE(waitFor([&] { return isUp(view->adwareDetectionWindowController()); }));
    QApplication::processEvents();
    EXPECT_EQ(detectionSheetsUp(), 1);
}

// Findings too large for one message come in pieces: one sheet with all of them once the last
// has come; a set that does not add up shows nothing and says why.
TEST_F(MainViewTest, DetectedThreatsInPiecesShowOneSheetWithAllTheGroups)
{
    QList<AdwareDetectionGroupPtr> groups;
    // Three groups of 200 rows, each path padded to 200 characters, give 3 × 200 × 200 = 120000
    // characters of paths. Splitting at 64 KiB must therefore give at least three pieces.
    for (int g = 0; g < 3; ++g) {
        auto group = std::make_shared<AdwareDetectionGroup>(QStringLiteral("Family%1").arg(g),
                                                            QStringLiteral("adware"));
        for (int i = 0; i < 200; ++i) {
            auto item = std::make_shared<AdwareFileRemovalAction>(group->adwareName());
            item->setAdwareFiles({QStringLiteral("/Users/alice/Library/%1/%2")
                                      .arg(g)
                                      .arg(i)
                                      .leftJustified(200, 'x')});
            group->appendAdware(item);
        }
        groups.append(group);
    }
    const QList<DetectedThreatsPieces::Piece> pieces
        = DetectedThreatsPieces::split(groups, 64 * 1024);
    ASSERT_GE(pieces.size(), 3);
    // Posts one piece with its index, the total count and this client's guid.
    const auto post = [&](qsizetype index) {
        QVariantMap info
            = DetectedThreatsPieces::parameters(pieces[index], int(index), int(pieces.size()));
        info.insert(QStringLiteral("guid"), AppNotifier::instance()->guid());
        view->zelkNotification(ZelkNotification::ScanShowDetectedThreatNotification, info);
    };

    {
        // Leaving out piece 1 gives a set that never adds up. No sheet may appear, and the
        // captured log must say why.
        LogCapture log;
        post(0);
        for (qsizetype i = 2; i < pieces.size(); ++i)
            post(i);
        QApplication::processEvents();
        EXPECT_EQ(detectionSheetsUp(), 0) << "a piece is missing";
        EXPECT_TRUE(log.text().contains("detected threats not shown")) << log.text().toStdString();
    }
    // Then every piece in order. The sheet must not appear before the last one, even though pieces
    // from the incomplete set came first.
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        post(i);
        QApplication::processEvents();
        if (i + 1 < pieces.size()) {
            EXPECT_EQ(detectionSheetsUp(), 0) << "not before the last piece";
        }
    }
    ASSERT_TRUE(waitFor([&] { return isUp(view->adwareDetectionWindowController()); }));
    QApplication::processEvents();
    EXPECT_EQ(detectionSheetsUp(), 1);
    // A controller loaded straight from the original groups gives the expected row count, which
    // the assembled sheet must match.
    AdwareDetectionWindowController whole;
    whole.setDetectedAdware(groups);
    whole.windowDidLoad();
    EXPECT_EQ(view->adwareDetectionWindowController()->adwareItems().size(),
              whole.adwareItems().size());
}
