/*
 * Tests the system report window and the contact support window against a `FakeMac` root. The
 * report window rebuilds its text on `windowDidLoad` and `loadReport`, with sections such as the
 * hosts file, and leaves the cursor at the start. When the root has no real Users folder, both
 * windows show an explanation in place of a report. The contact window enables its send and copy
 * buttons only when name and description are both filled. It builds one mail body from name,
 * description and report text, then either opens it as a mailto URL, keeps everything after a
 * failed open, or copies it to the clipboard.
 */
#include "AppTestSupport.h"
#include "FakeMac.h"
#include "FakeWorkspace.h"
#include "ScriptedAlertService.h"
#include "app/ContactSupportWindowController.h"
#include "app/SysReportWindowController.h"
#include "platform/MachineRoot.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrlQuery>

#include <gtest/gtest.h>

TEST(SysReportWindow, ShowsAFreshReportEachTime)
{
    FakeMac mac;
    // `writeFile` writes under the fake root; the report must show this content under its "Hosts
    // file" heading.
    mac.writeFile("/etc/hosts", "127.0.0.1 localhost\n");
    SysReportWindowController window;
    window.windowDidLoad();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("System Report"));
    const QString first = window.sysReportTextView()->toPlainText();
    EXPECT_TRUE(first.contains(
        QStringLiteral("Hosts file\n-----------------------\n127.0.0.1 localhost\n")));
    // The cursor sits at position 0, so the report opens at its start. The same holds after a
    // reload.
    EXPECT_EQ(window.sysReportTextView()->textCursor().position(), 0);

    // After the file changes, `loadReport` shows the new content, so the report is rebuilt and not
    // kept from before.
    mac.writeFile("/etc/hosts", "10.0.0.9 ads.example\n");
    window.loadReport();
    EXPECT_TRUE(
        window.sysReportTextView()->toPlainText().contains(QStringLiteral("10.0.0.9 ads.example")));
    EXPECT_EQ(window.sysReportTextView()->textCursor().position(), 0);
}

TEST(SysReportWindow, TheFirstLineIsShownWhole)
{
    FakeMac mac;
    SysReportWindowController window;
    // A larger font stands for a longer version and date than the window was drawn for.
    QPlainTextEdit *view = window.sysReportTextView();
    QFont font = view->font();
    // A 20% larger font is set before `windowDidLoad`; the window must still size itself so the
    // first line fits.
    font.setPointSizeF(font.pointSizeF() * 1.2);
    view->setFont(font);
    window.windowDidLoad();
    window.show();
    // Processing events lets the layout run, so the viewport width read below is final.
    QApplication::processEvents();
    const QString firstLine = view->toPlainText().section(QLatin1Char('\n'), 0, 0);
    // The width needed is the first line's text advance plus the document margin on the left and
    // on the right.
    const double needed
        = QFontMetricsF(font).horizontalAdvance(firstLine) + 2 * view->document()->documentMargin();
    EXPECT_GE(view->viewport()->width(), needed) << firstLine.toStdString();
}

// A root without its own "Users" folder is no Mac (the usual case: this Linux host's "/"):
// neither window reports its files, both name the root and why.
TEST(ReportOfNoMacDisk, BothWindowsShowWhyInsteadOfAReport)
{
    // Both a missing Users folder and a link in its place count as no Mac disk.
    enum class Users { Missing, Link };
    for (const Users users : {Users::Missing, Users::Link}) {
        FakeMac mac;
        mac.writeFile("/etc/hosts", "127.0.0.1 linux-host\n");
        ASSERT_TRUE(QDir(mac.path("/Users")).removeRecursively());
        if (users == Users::Link)
            mac.makeLink(mac.path("/Library"), "/Users");
        // `reload` makes `MachineRoot` take in the changed Users folder before the windows are
        // built.
        MachineRoot::reload();
        const QString why = mac.root() + " is no macOS system disk: it has no \"Users\" folder.";

        SysReportWindowController report;
        report.windowDidLoad();
        ContactSupportWindowController support;
        support.windowDidLoad();
        // Both windows' text views must begin with the explanation and contain nothing from the
        // hosts file.
        for (const QPlainTextEdit *view :
             {report.sysReportTextView(), support.sysReportTextView()}) {
            const QString text = view->toPlainText();
            EXPECT_TRUE(text.startsWith(why)) << text.toStdString();
            EXPECT_FALSE(text.contains("linux-host")) << text.toStdString();
            EXPECT_FALSE(text.contains("Hosts file")) << text.toStdString();
        }
    }
}

class ContactSupportTest : public ::testing::Test
{
protected:
    // The generated report is replaced with a short marker, so the mail body can be compared
    // exactly.
    void SetUp() override
    {
        window.windowDidLoad();
        window.sysReportTextView()->setPlainText(QStringLiteral("REPORT"));
        window.show();
    }

    void type(const QString &name, const QString &description)
    {
        window.userNameTextField()->setText(name);
        window.userDescriptionTextField()->setText(description);
    }

    FakeMac mac;
    ScopedScriptedAlerts alerts;
    ScopedFakeWorkspace workspace;
    ContactSupportWindowController window;
};

// Each case gives the notice expected for a missing field. When both fields are filled, the notice
// is empty and both buttons are enabled.
TEST_F(ContactSupportTest, NoticesAndButtonsFollowTheFields)
{
    struct Case
    {
        const char *name;
        const char *description;
        const char *notice;
    };
    const Case cases[] = {
        {"", "", "Enter your name and a description of the problem."},
        {"Ann", "", "Enter a description of the problem."},
        {"", "Help", "Enter your name."},
        {"Ann", "Help", ""},
    };
    EXPECT_FALSE(window.sendMailButton()->isEnabled());
    // Send is the default button even while it is disabled.
    EXPECT_TRUE(window.sendMailButton()->isDefault());
    for (const Case &c : cases) {
        type(QString::fromUtf8(c.name), QString::fromUtf8(c.description));
        EXPECT_EQ(window.statusTextField()->text(), QString::fromUtf8(c.notice)) << c.name;
        const bool complete = *c.name && *c.description;
        EXPECT_EQ(window.sendMailButton()->isEnabled(), complete);
        EXPECT_EQ(window.sendAlternateButton()->isEnabled(), complete);
        // The notice is drawn in red only while a field is missing.
        if (!complete) {
            EXPECT_EQ(window.statusTextField()->palette().color(QPalette::WindowText),
                      QColor(Qt::red));
        }
    }
}

TEST_F(ContactSupportTest, MailCarriesTheWholeBodyWhateverItHolds)
{
    type(QStringLiteral("Ann"), QStringLiteral("Help"));
    // Body layout: the name line, a blank line, the description heading and text, a blank line,
    // then the report followed by two newlines.
    EXPECT_EQ(window.emailBodyText(),
              QStringLiteral("Ann needs help with Tessaly Anti-Malware.\n\nProblem description:\n"
                             "Help\n\nREPORT\n\n"));

    // Characters that end or change a mail address's fields stay part of the text.
    type(QStringLiteral("Ann & Bob"), QStringLiteral("50% off+ads #1 ?x=y&body=z"));
    // The body is read before sending, so the decoded query can be compared with it.
    const QString body = window.emailBodyText();
    window.sendMailButton()->click();
    ASSERT_EQ(workspace->opened.size(), 1);
    const QUrl mail = workspace->opened.first();
    EXPECT_EQ(mail.scheme(), QStringLiteral("mailto"));
    EXPECT_EQ(mail.path(), QStringLiteral("support@tessaly.com"));
    const QUrlQuery query(mail);
    // The subject is fixed, whatever the fields hold.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
              QStringLiteral("Zelk for Mac support request"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), body);
    // Only two query items: the `&body=` inside the description did not create a third item.
    EXPECT_EQ(query.queryItems().size(), 2);
    EXPECT_FALSE(window.isVisible()) << "sent: the window closes";
    EXPECT_TRUE(alerts->shown.isEmpty());
}

TEST_F(ContactSupportTest, AFailedMailIsReportedAndKeepsWhatWasTyped)
{
    // Makes the fake workspace's URL open fail.
    workspace->openURLSucceeds = false;
    type(QStringLiteral("Ann"), QStringLiteral("Pop-ups everywhere"));
    // The edited report must survive the failed send, just like the typed fields.
    window.sysReportTextView()->setPlainText(QStringLiteral("edited report"));
    window.sendMailButton()->click();
    ASSERT_EQ(alerts->shown.size(), 1);
    EXPECT_EQ(alerts->shown.first().message,
              QStringLiteral("The mail program could not be opened"));
    // The alert's information text includes the support address.
    EXPECT_TRUE(alerts->shown.first().information.contains(QStringLiteral("support@tessaly.com")));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.userNameTextField()->text(), QStringLiteral("Ann"));
    EXPECT_EQ(window.userDescriptionTextField()->text(), QStringLiteral("Pop-ups everywhere"));
    EXPECT_EQ(window.sysReportTextView()->toPlainText(), QStringLiteral("edited report"));
}

TEST_F(ContactSupportTest, CopyPutsTheBodyOnTheClipboard)
{
    type(QStringLiteral("Ann"), QStringLiteral("Help"));
    // The alternate button copies the body. One confirmation alert appears, the window stays open
    // and nothing is opened.
    window.sendAlternateButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), window.emailBodyText());
    ASSERT_EQ(alerts->shown.size(), 1);
    EXPECT_EQ(alerts->shown.first().message, QStringLiteral("The support message was copied"));
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(workspace->opened.isEmpty());
}
