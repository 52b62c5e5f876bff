#include "AppTestSupport.h"
#include "FakeMac.h"
#include "FakeWorkspace.h"
#include "ScriptedAlertService.h"
#include "TestBuses.h"
#include "app/DockProgressView.h"
#include "app/DockTile.h"
#include "app/MainViewController.h"
#include "base/Logger.h"
#include "base/TestLogger.h"
#include "base/Utility.h"
#include "platform/FreedesktopWorkspace.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
// Plays the desktop's file manager on the private session bus.
class FileManagerStandIn : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // Address lists from each ShowItems call, in arrival order; the tests read it after waiting
    // for the call to cross the bus.
    QList<QStringList> shown;

public Q_SLOTS:
    // Only the addresses are kept and the startup id is ignored; it is reachable over the bus
    // because the object is registered with ExportAllSlots.
    void ShowItems(const QStringList &uris, const QString &startupId) { shown.append(uris); }
};

// Hears the launcher announcements on the private session bus.
class LauncherListener : public QObject
{
    Q_OBJECT
public:
    // Every Update signal heard, as the sender's application address with its property map, in
    // arrival order.
    QList<QPair<QString, QVariantMap>> updates;

public Q_SLOTS:
    // Connected by signature to com.canonical.Unity.LauncherEntry Update signals, so its parameter
    // types must match the SLOT text in the connect call.
    void update(const QString &uri, const QVariantMap &properties)
    {
        updates.append({uri, properties});
    }
};

// Creates an empty file at path, making any missing parent folders first; opening for writing
// creates the file or empties an existing one, and it closes when it leaves scope.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

// Named fixture for the tests that talk over TestBuses' session bus; it adds nothing to BusTest.
class DesktopBusTest : public BusTest
{
};
} // namespace

TEST(StandardAlerts, ButtonsAndCodesGoThroughTheAlertService)
{
    ScopedScriptedAlerts alerts;
    // The plain alert is shown first, so the Yes/No and OK/Cancel prompts are expected to return
    // the second and third answers, 1000 and 1001; the fourth prompt, with the script used up, is
    // expected to return 1000.
    alerts->answers = {1001, 1000, 1001};
    Utility::showAlert(QStringLiteral("Done"), QStringLiteral("All good"));
    EXPECT_EQ(Utility::showAlertYesNoPrompt(QStringLiteral("Remove?"), QStringLiteral("Sure")),
              1000);
    EXPECT_EQ(Utility::showAlertOKCancelPrompt(QStringLiteral("Quit?"), QString()), 1001);
    EXPECT_EQ(Utility::showAlertPromptWithButtons(QStringLiteral("Help"), QStringLiteral("Now?"),
                                                  QStringLiteral("Close"),
                                                  QStringLiteral("Authorize Now")),
              1000);
    // Each call shows exactly one alert; the standard kinds get their fixed button titles, and the
    // custom prompt keeps its titles in the order given.
    ASSERT_EQ(alerts->shown.size(), 4);
    EXPECT_EQ(alerts->shown[0].message, QStringLiteral("Done"));
    EXPECT_EQ(alerts->shown[0].information, QStringLiteral("All good"));
    EXPECT_EQ(alerts->shown[0].buttonTitles, QStringList {QStringLiteral("OK")});
    EXPECT_EQ(alerts->shown[1].buttonTitles, QStringList({"Yes", "No"}));
    EXPECT_EQ(alerts->shown[2].buttonTitles, QStringList({"OK", "Cancel"}));
    EXPECT_EQ(alerts->shown[3].buttonTitles, QStringList({"Close", "Authorize Now"}));
}

TEST(StandardAlerts, WithoutADesktopNoButtonCountsAsPressed)
{
    // With no alert service installed nothing can be shown, so the prompt reports 0 rather than
    // either button's code.
    AlertService::install(nullptr);
    EXPECT_EQ(Utility::showAlertYesNoPrompt(QStringLiteral("Remove?"), QStringLiteral("Sure")), 0);
}

TEST(LogFileDesktop, OpensAndRevealsTheDefaultFileOrTellsItIsMissing)
{
    FakeMac mac;
    ScopedScriptedAlerts alerts;
    ScopedFakeWorkspace workspace;

    // No log file exists yet, so each of these three calls shows the not-found alert and asks
    // nothing of the workspace.
    Logger::openLogFile();
    Logger::revealLogFile();
    TestLogger::revealLogFile();
    ASSERT_EQ(alerts->shown.size(), 3);
    EXPECT_EQ(alerts->shown[0].message, QStringLiteral("The log file was not found"));
    EXPECT_EQ(alerts->shown[0].information,
              Utility::localizedString(QStringLiteral("LogFileAlertMessage")));
    EXPECT_TRUE(workspace->opened.isEmpty());
    EXPECT_TRUE(workspace->revealed.isEmpty());

    // A path set later does not change which file is opened.
    Logger::instance().setLogFilePath(mac.scratch() + QStringLiteral("/other.txt"));
    touch(Logger::defaultLogFilePath());
    touch(TestLogger::defaultLogFilePath());
    // With both default files present no alert is added; as the expected lists show, the log is
    // opened and selected in the file manager, while the test logger's reveal opens its folder
    // instead of selecting the file.
    Logger::openLogFile();
    Logger::revealLogFile();
    TestLogger::openLogFile();
    TestLogger::revealLogFile();
    // Puts the logger back on its default path so later tests do not write to the scratch file.
    Logger::instance().setLogFilePath(Logger::defaultLogFilePath());
    EXPECT_EQ(alerts->shown.size(), 3);
    const QUrl log = QUrl::fromLocalFile(Logger::defaultLogFilePath());
    const QUrl testLog = QUrl::fromLocalFile(TestLogger::defaultLogFilePath());
    EXPECT_EQ(workspace->opened,
              QList<QUrl>({log, testLog,
                           QUrl::fromLocalFile(
                               QFileInfo(TestLogger::defaultLogFilePath()).absolutePath())}));
    EXPECT_EQ(workspace->revealed, QList<QList<QUrl>> {{log}});
}

TEST(DesktopRequests, TheUserIsToldWhenTheDesktopCannotOpenOrShow)
{
    FakeMac mac;
    ScopedScriptedAlerts alerts;
    ScopedFakeWorkspace workspace;
    touch(Logger::defaultLogFilePath());
    const QString log = Logger::defaultLogFilePath();
    MainViewController view;
    // One row per desktop request: a name for failure messages, how to trigger it, whether it
    // reveals rather than opens, the expected alert message, and the path or address that must end
    // the alert's information text.
    struct Case
    {
        const char *name;
        std::function<void()> request;
        bool reveals;
        QString message;
        QString named;
    };
    const Case cases[] = {
        {"Open Log File", [] { Logger::openLogFile(); }, false,
         QStringLiteral("The file could not be opened"), log},
        {"Show Log File in Folder", [] { Logger::revealLogFile(); }, true,
         QStringLiteral("The folder could not be shown"), log},
        {"Help", [&] { view.showHelp(); }, false, QStringLiteral("The page could not be opened"),
         MainViewController::userGuideURL()},
        {"Next steps", [&] { view.clickNextStepsButton(); }, false,
         QStringLiteral("The page could not be opened"), MainViewController::supportArticleURL()},
    };
    for (const Case &c : cases) {
        // No opener or file manager to start: told at once.
        alerts->shown.clear();
        // Both workspace calls report that nothing could be started, so the request must alert
        // synchronously.
        workspace->openURLSucceeds = workspace->revealSucceeds = false;
        c.request();
        ASSERT_EQ(alerts->shown.size(), 1) << c.name;
        EXPECT_EQ(alerts->shown[0].message, c.message) << c.name;
        EXPECT_TRUE(alerts->shown[0].information.endsWith(c.named)) << c.name;

        // Taken, then turned down (no application for it, the file manager's error): told then.
        alerts->shown.clear();
        workspace->refusals.clear();
        // Now the call is accepted and a refusal callback is stored instead; no alert may appear
        // until that callback runs, which stands for the desktop turning the request down later.
        workspace->openURLSucceeds = workspace->revealSucceeds = true;
        c.request();
        EXPECT_TRUE(alerts->shown.isEmpty()) << c.name;
        ASSERT_EQ(workspace->refusals.size(), 1) << c.name;
        workspace->refusals[0]();
        ASSERT_EQ(alerts->shown.size(), 1) << c.name;
        EXPECT_EQ(alerts->shown[0].message, c.message) << c.name;
    }
    // The reveal case reached the workspace with the log file's address; value(0) yields an empty
    // list when nothing was revealed, so the check fails instead of indexing out of range.
    EXPECT_EQ(workspace->revealed.value(0), QList<QUrl> {QUrl::fromLocalFile(log)});
}

TEST(DesktopRequests, TheOpenerIsWatchedUntilItEnds)
{
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    // Writes an xdg-open shell script into the temporary folder, readable and executable by the
    // owner only, so the workspace finds it through PATH.
    const auto opener = [&](const QByteArray &script) {
        QFile file(bin.filePath(QStringLiteral("xdg-open")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + script);
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    };
    const QByteArray path = qgetenv("PATH");
    // PATH names only the temporary folder, so before the script is written no xdg-open can be
    // found and openURL must return false.
    qputenv("PATH", QFile::encodeName(bin.path()));
    FreedesktopWorkspace workspace;
    const QUrl page(QStringLiteral("https://www.tessaly.com/pdf/guides/Zelk-Mac-Guide.pdf"));
    int refusals = 0;
    // Counts refusals; one is expected, after the script ends with status 3.
    const auto refused = [&] { ++refusals; };

    EXPECT_FALSE(workspace.openURL(page, refused)) << "no opener at all";
    // xdg-open's status when it has no application for the address, given the address itself.
    opener("[ \"$1\" = \"" + page.toEncoded() + "\" ] && exit 3\nexit 0\n");
    // openURL returns true once the script has started; the refusal comes only when its exit
    // status is seen, hence the wait.
    EXPECT_TRUE(workspace.openURL(page, refused));
    EXPECT_TRUE(waitFor([&] { return refusals == 1; }));
    // Restores the caller's PATH for the tests that follow.
    qputenv("PATH", path);
}

TEST_F(DesktopBusTest, RevealWithoutAFileManagerIsTurnedDown)
{
    FreedesktopWorkspace workspace;
    int refusals = 0;
    // Nobody owns the file manager name on the private bus, yet the call is sent and accepted; the
    // refusal arrives asynchronously when the bus reports the failure.
    EXPECT_TRUE(workspace.activateFileViewerSelectingURLs(
        {QUrl::fromLocalFile(QStringLiteral("/tmp/log.txt"))}, [&] { ++refusals; }));
    EXPECT_TRUE(waitFor([&] { return refusals == 1; }));
}

TEST_F(DesktopBusTest, RevealAsksTheFileManagerOnTheSessionBus)
{
    // A separate named connection plays the file manager, so the workspace's call crosses the bus
    // instead of being answered within one connection.
    QDBusConnection bus = QDBusConnection::connectToBus(TestBuses::shared().sessionAddress(),
                                                        QStringLiteral("file-manager"));
    FileManagerStandIn fileManager;
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager,
                                   QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    FreedesktopWorkspace workspace;
    const QUrl file = QUrl::fromLocalFile(QStringLiteral("/tmp/with space/log.txt"));
    bool refused = false;
    EXPECT_TRUE(workspace.activateFileViewerSelectingURLs({file}, [&] { refused = true; }));
    EXPECT_TRUE(waitFor([&] { return !fileManager.shown.isEmpty(); }));
    // The path goes out as an encoded file URL, its space becoming %20.
    EXPECT_EQ(fileManager.shown.value(0),
              QStringList {QStringLiteral("file:///tmp/with%20space/log.txt")});
    // Lets any pending reply run before checking that the successful call caused no refusal.
    QCoreApplication::processEvents();
    EXPECT_FALSE(refused);
    // Frees the name and closes the connection, so no later test on the shared bus finds a file
    // manager.
    bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
}

TEST_F(DesktopBusTest, DockTileAnnouncesProgressAndBadgeToTheLauncher)
{
    QDBusConnection bus = QDBusConnection::connectToBus(TestBuses::shared().sessionAddress(),
                                                        QStringLiteral("launcher"));
    LauncherListener listener;
    // Empty service and path match Update signals from any sender and object.
    ASSERT_TRUE(
        bus.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                    QStringLiteral("Update"), &listener, SLOT(update(QString, QVariantMap))));

    // The tile announces on its own connection, so the signal travels over the bus to the
    // listener.
    QDBusConnection tileBus = QDBusConnection::connectToBus(TestBuses::shared().sessionAddress(),
                                                            QStringLiteral("tile"));
    DockTile tile(tileBus);
    DockProgressView progress;
    progress.setDoubleValue(0.4);
    tile.setContentView(&progress);
    tile.display();
    // Each display sends one Update, so the count tells which announcement is being read.
    ASSERT_TRUE(waitFor([&] { return listener.updates.size() == 1; }));
    EXPECT_EQ(listener.updates[0].first,
              QStringLiteral("application://tessaly-antimalware.desktop"));
    QVariantMap properties = listener.updates[0].second;
    EXPECT_EQ(properties.value("progress").toDouble(), 0.4);
    EXPECT_TRUE(properties.value("progress-visible").toBool());
    EXPECT_FALSE(properties.value("count-visible").toBool());

    // Dropping the progress view and setting a badge turns progress off and the count on; the
    // count is the badge text read as a number, 12.
    tile.setContentView(nullptr);
    tile.setBadgeLabel(QStringLiteral("12"));
    tile.display();
    ASSERT_TRUE(waitFor([&] { return listener.updates.size() == 2; }));
    properties = listener.updates[1].second;
    EXPECT_FALSE(properties.value("progress-visible").toBool());
    EXPECT_TRUE(properties.value("count-visible").toBool());
    EXPECT_EQ(properties.value("count").toLongLong(), 12);

    // The window icon carries the badge: its corner is no longer the plain icon's.
    EXPECT_NE(tile.tileImage(64).pixelColor(60, 4),
              DockTile(tileBus).tileImage(64).pixelColor(60, 4));
    QDBusConnection::disconnectFromBus(QStringLiteral("launcher"));
    QDBusConnection::disconnectFromBus(QStringLiteral("tile"));
}

#include "DesktopServicesTest.moc"
