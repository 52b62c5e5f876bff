// The main view against the built scan service (activated on the test session bus) and the
// built helper (activated as root on the test system bus) over a fake machine.
#include "ActivatedHelper.h"
#include "FakeMac.h"
#include "RuleFileWriter.h"
#include "TestBuses.h"
#include "app/AdwareDetectionWindowController.h"
#include "app/AdwareRemovalFollowUpWindowController.h"
#include "app/MainViewController.h"
#include "app/MainWindowController.h"
#include "app/MessageWindowController.h"
#include "base/Utility.h"
#include "connections/AdwareScanAgent.h"
#include "connections/XPCProtocols.h"
#include "engine/AdwareScanner.h"
#include "engine/FileQuarantine.h"

#include <QDBusConnection>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {
// Drives the main window through two real scans on a prepared fake machine, with the scan service
// and the helper running on the test buses. The first scan finds nothing and must end in the
// completion message. A file is then created at the one path the rule names, so the second scan
// must find it, and removing it must move it into the quarantine folder. SetUp prepares the
// helper, points activation at the test buses and writes the rule before it builds the window.
// TearDown drops the window before it closes the connection and stops the service. Each sheet gets
// up to two minutes.
constexpr int scanLimitMs = 120000;

class MainViewEndToEndTest : public BusTest
{
protected:
    void SetUp() override
    {
        // The helper can own its bus name only as root, so without root the whole test is skipped
        // rather than failed.
        if (!runningAsRoot())
            GTEST_SKIP() << "the helper owns its name only as root";
        // Registered before anything below talks over the buses.
        XPCProtocols::registerBusTypes();
        QString error;
        ASSERT_TRUE(m_helper.prepare(m_mac.root(), ActivatedHelper::scanAndMoveRights(), &error))
            << error.toStdString();
        // Gives the session bus the activation environment, so the service it activates runs with
        // the test's setup.
        ASSERT_TRUE(updateActivationEnvironment(QDBusConnection::sessionBus(), &error))
            << error.toStdString();
        AdwareScanAgent::setServiceName(XPCProtocols::ServiceBusName);
        // The rule goes to the scanner's default signature path, which this test never overrides.
        // Its only item is the path that the test writes just before the second scan, so the first
        // scan has nothing to match.
        RuleFileWriter::write(AdwareScanner::defaultSignatureFilePath(),
                              RuleFileWriter::document(QStringLiteral(
                                  "<adware name=\"Evil\"><item type=\"path\">"
                                  "/Users/alice/Library/Evil/agent</item></adware>")));
        // Built only after the rule file exists and the agent's service name is set.
        m_window = std::make_unique<MainWindowController>();
        m_window->windowDidLoad();
        m_window->show();
    }

    void TearDown() override
    {
        // The window goes first, so its sheets are gone before the connection closes and the
        // service's bus name is released.
        m_window.reset();
        AdwareScanAgent::instance().closeService();
        stopNameOwner(QDBusConnection::sessionBus(), XPCProtocols::ServiceBusName);
    }

    FakeMac m_mac;
    ActivatedHelper m_helper;
    std::unique_ptr<MainWindowController> m_window;
};
} // namespace

TEST_F(MainViewEndToEndTest, NothingFoundThenFoundAndRemoved)
{
    MainViewController *view = m_window->viewController();
    // The agent file does not exist yet, so the message sheet with the ScanComplete subject is
    // expected rather than the detection list.
    view->startAdwareScan();
    ASSERT_TRUE(waitFor(
        [&] {
            auto *sheet = view->messageWindowController();
            return sheet && sheet->isVisible();
        },
        scanLimitMs));
    EXPECT_EQ(view->messageWindowController()->subjectTextField()->text(),
              Utility::localizedString(QStringLiteral("ScanComplete")));
    view->messageWindowController()->clickCloseButton();

    // A file at the rule's path makes the second scan report it.
    const QString agent = m_mac.writeFile("/Users/alice/Library/Evil/agent", "evil");
    view->startAdwareScan();
    ASSERT_TRUE(waitFor(
        [&] {
            auto *sheet = view->adwareDetectionWindowController();
            return sheet && sheet->isVisible();
        },
        scanLimitMs));
    // The follow-up sheet appearing marks the end of the removal that runs through the helper.
    view->adwareDetectionWindowController()->clickRemoveAdwareButton();
    ASSERT_TRUE(waitFor(
        [&] {
            auto *sheet = view->adwareRemovalFollowUpWindowController();
            return sheet && sheet->isVisible();
        },
        scanLimitMs));
    // The file must be moved, not deleted: it is gone from its place, present in the quarantine
    // folder under its own name, and no quarantine errors are listed.
    EXPECT_FALSE(QFileInfo::exists(agent));
    EXPECT_TRUE(QFileInfo::exists(FileQuarantine::quarantineFolderPath() + "/agent"));
    EXPECT_TRUE(
        view->adwareRemovalFollowUpWindowController()->errorQuarantineFileArray().isEmpty());
}
