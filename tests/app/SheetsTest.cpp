/*
 * Drives the app's sheets and the About window headless and checks what each shows and what return
 * code it gives. Each sheet is set up, then `windowDidLoad` applies that setup, then `beginSheet`
 * runs on a bare parent QWidget with an optional completion callback. Buttons are pressed with
 * `click()` and keys are sent synchronously through `pressEscape`, so each assertion runs right
 * after the event it checks. `ScopedScriptedAlerts` records alerts in `shown` and
 * `ScopedFakeWorkspace` records opened URLs, and the tests read those lists. `MainBundle`'s
 * resource folder is process-wide, so the agreement tests reset it before they end.
 */
#include "AppTestSupport.h"
#include "FakeMac.h"
#include "FakeWorkspace.h"
#include "ScriptedAlertService.h"
#include "app/AboutWindowController.h"
#include "app/AdwareRemovalFollowUpWindowController.h"
#include "app/LicenseAgreementWindowController.h"
#include "app/MessageWindowController.h"
#include "app/ProgressWindowController.h"
#include "app/TouchBarController.h"
#include "app/TouchBarItem.h"
#include "app/WebLinkButton.h"
#include "base/MainBundle.h"
#include "base/Utility.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {
// Sends a real Escape key press to the widget and returns once it is handled, so callers can check
// right away whether the sheet closed.
void pressEscape(QWidget &widget)
{
    // The key press carries no modifiers, so the sheet sees a plain Escape.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&widget, &escape);
}
} // namespace

TEST(MessageSheet, LinkAndButtonModes)
{
    // Each case picks the button mode, whether a link is set, which button is clicked and the
    // return code expected. For example, {true, true, true, 1} is OK/Cancel mode with a link and
    // OK clicked, and the callback gets 1.
    struct Case
    {
        bool okCancel;
        bool link;
        bool pressOK;
        int expected;
    };
    // The three rows: Close in Close-only mode gives 0, OK gives 1, and Cancel in OK/Cancel mode
    // also gives 0.
    const Case cases[] = {{false, false, false, 0}, {true, true, true, 1}, {true, false, false, 0}};
    for (const Case &c : cases) {
        QWidget window;
        MessageWindowController sheet;
        sheet.setTitle(QStringLiteral("Scan complete"));
        sheet.setMessage(QStringLiteral("No threats were found."));
        sheet.setOkCancelMode(c.okCancel);
        if (c.link)
            sheet.setUrlLink(URLLink {QStringLiteral("Release notes"),
                                      QUrl(QStringLiteral("https://www.tessaly.com/notes"))});
        // `windowDidLoad` applies the title, message, mode and link set above to the widgets, so
        // the setters must come before it.
        sheet.windowDidLoad();
        // `code` starts at -1, so a callback that never fires shows up as a mismatch instead of a
        // false 0.
        int code = -1;
        sheet.beginSheet(&window, [&](int returned) { code = returned; });
        EXPECT_EQ(sheet.subjectTextField()->text(), QStringLiteral("Scan complete"));
        EXPECT_EQ(sheet.webLinkButton()->isHidden(), !c.link);
        if (c.link) {
            EXPECT_EQ(sheet.webLinkButton()->text(), QStringLiteral("Release notes"));
        }
        EXPECT_EQ(sheet.okButton()->isHidden(), !c.okCancel);
        // In OK/Cancel mode the close button is relabelled Cancel and gives the same 0 as plain
        // Close.
        EXPECT_EQ(sheet.closeButton()->text(),
                  c.okCancel ? QStringLiteral("Cancel") : QStringLiteral("Close"));
        (c.pressOK ? sheet.okButton() : sheet.closeButton())->click();
        EXPECT_EQ(code, c.expected);
        EXPECT_FALSE(sheet.isVisible());
    }

    // Escape closes a message sheet, and the Touch Bar's Close does too.
    QWidget window;
    // This sheet has no callback, so the result is read through `returnCode()` after Escape.
    MessageWindowController escaped;
    escaped.windowDidLoad();
    escaped.beginSheet(&window);
    pressEscape(escaped);
    EXPECT_EQ(escaped.returnCode(), 0);
    MessageWindowController touched;
    // With Touch Bar context 5, the sheet's own `makeItemForIdentifier` makes a `closeButton`
    // item. Clicking its QPushButton ends the sheet with 0, just like the dialog's Close.
    touched.setTouchBarContext(5);
    touched.windowDidLoad();
    touched.beginSheet(&window);
    auto close = touched.makeItemForIdentifier(TouchBarController::itemIdentifier("closeButton"));
    qobject_cast<QPushButton *>(close->view())->click();
    EXPECT_EQ(touched.returnCode(), 0);
}

// A progress sheet with cancelling enabled. Escape and `close()` leave it shown. The first Cancel
// calls the request once and disables the button. Only `closeSheetWindow` with
// `ReturnEndedByApplication` ends the sheet, and `returnCode` then reports 999.
TEST(ProgressSheet, CancelAsksOnceAndOnlyTheApplicationEndsIt)
{
    QWidget window;
    ProgressWindowController sheet;
    int cancels = 0;
    sheet.setEnableCancelButton(true);
    sheet.setCancelRequest([&] { ++cancels; });
    sheet.windowDidLoad();
    sheet.beginSheet(&window);
    EXPECT_FALSE(sheet.cancelButton()->isHidden());
    EXPECT_FALSE(sheet.busyIndicator()->isHidden());
    sheet.setTitle(QStringLiteral("Scanning"));
    // `progress()` returns the value just set.
    sheet.setProgress(0.25);
    EXPECT_EQ(sheet.progress(), 0.25);

    pressEscape(sheet);
    sheet.close();
    EXPECT_TRUE(sheet.isSheetShown()) << "Escape and closing never cancel";
    EXPECT_EQ(cancels, 0);
    // A button click plus a direct `clickCancelButton` call still count as a single cancel
    // request.
    sheet.cancelButton()->click();
    sheet.clickCancelButton();
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(sheet.cancelButton()->isEnabled());
    EXPECT_TRUE(sheet.isSheetShown());
    // Only this application-side call ends the sheet.
    sheet.closeSheetWindow(ModalSheetWindowController::ReturnEndedByApplication);
    EXPECT_EQ(sheet.returnCode(), 999);

    ProgressWindowController download;
    // `RulesDownloadProgress` hides the cancel button and leaves `touchBarContext` at -1.
    // `buildTouchBarItemArray` gives no list for -1.
    download.setProgressType(ProgressWindowController::RulesDownloadProgress);
    download.windowDidLoad();
    EXPECT_TRUE(download.cancelButton()->isHidden());
    EXPECT_EQ(download.touchBarContext(), -1);
}

// With no failed quarantine moves, the notice and log button stay hidden and the size is
// unchanged. With one failed path, the notice turns red, the window grows by 20 pixels, and the
// log button, with no log present, raises exactly one alert.
TEST(FollowUpSheet, FailedMovesShowTheNoticeAndTheLogButton)
{
    FakeMac mac;
    ScopedScriptedAlerts alerts;
    ScopedFakeWorkspace workspace;
    AdwareRemovalFollowUpWindowController clean;
    // The size is read before `windowDidLoad`; both windows are compared against this baseline.
    const QSize size = clean.size();
    clean.windowDidLoad();
    EXPECT_TRUE(clean.quarantineErrorText()->isHidden());
    EXPECT_TRUE(clean.openLogFileButton()->isHidden());
    EXPECT_EQ(clean.size(), size);
    // The "not solved" link's URL must end with the document path shown.
    EXPECT_TRUE(clean.notSolvedWebLink()->url().endsWith(QStringLiteral("/docs/DOC-1065")));

    AdwareRemovalFollowUpWindowController failed;
    failed.setErrorQuarantineFileArray({QStringLiteral("/Users/alice/Library/stuck")});
    failed.windowDidLoad();
    EXPECT_FALSE(failed.quarantineErrorText()->isHidden());
    EXPECT_EQ(failed.quarantineErrorText()->palette().color(QPalette::WindowText), QColor(Qt::red));
    // One failed file makes the window 20 pixels taller than the clean baseline, to fit the
    // notice.
    EXPECT_EQ(failed.height(), size.height() + 20);
    failed.openLogFileButton()->click();
    EXPECT_EQ(alerts->shown.size(), 1) << "no log yet: the missing-log alert";

    QWidget window;
    int code = -1;
    failed.beginSheet(&window, [&](int returned) { code = returned; });
    // Passing the Touch Bar controller as sender follows the path a bar Cancel takes; it gives 0.
    // OK on the clean sheet gives 1.
    failed.clickCancelButton(&TouchBarController::instance());
    EXPECT_EQ(code, 0);
    clean.beginSheet(&window, [&](int returned) { code = returned; });
    clean.okButton()->click();
    EXPECT_EQ(code, 1);
}

// Writes an agreement file into a scratch bundle and points `MainBundle` at it, so `windowDidLoad`
// loads that text. Escape and `close()` give no answer; only Decline (0) or Agree (1) end the
// sheet.
TEST(AgreementSheet, AcceptDeclineAndNoAnswerFromEscape)
{
    FakeMac mac;
    const QString bundle = mac.scratch() + QStringLiteral("/bundle");
    QDir().mkpath(bundle);
    QFile eula(bundle + QStringLiteral("/VOSK-EULA.txt"));
    ASSERT_TRUE(eula.open(QIODevice::WriteOnly));
    // The accented letters are written as UTF-8. The exact match below holds only if the file is
    // read back as UTF-8, not Latin-1.
    eula.write(QStringLiteral("License \u00e9t\u00e9\n").toUtf8());
    eula.close();
    MainBundle::setResourceFolder(bundle);

    QWidget window;
    LicenseAgreementWindowController sheet;
    sheet.windowDidLoad();
    EXPECT_EQ(sheet.licenseTextView()->toPlainText(), QStringLiteral("License \u00e9t\u00e9\n"));
    int code = -1;
    sheet.beginSheet(&window, [&](int returned) { code = returned; });
    // Escape and `close()` both leave `code` at -1: neither counts as declining.
    pressEscape(sheet);
    sheet.close();
    EXPECT_EQ(code, -1);
    sheet.declineButton()->click();
    EXPECT_EQ(code, 0);

    // A folder without the file gives an empty text view, and Agree still returns 1.
    MainBundle::setResourceFolder(mac.scratch() + QStringLiteral("/empty"));
    LicenseAgreementWindowController missing;
    missing.windowDidLoad();
    EXPECT_TRUE(missing.licenseTextView()->toPlainText().isEmpty());
    missing.beginSheet(&window, [&](int returned) { code = returned; });
    missing.agreeButton()->click();
    EXPECT_EQ(code, 1);
    // Clears the process-wide resource folder so later tests do not read this scratch bundle.
    MainBundle::setResourceFolder(QString());
}

TEST(AgreementSheet, ShowsTheAgreementTheBundleShips)
{
    FakeMac mac;
    // Loads the agreement the build ships, from the bundle path macro. The folder is cleared right
    // after `windowDidLoad`, because the text is read there.
    MainBundle::setResourceFolder(QStringLiteral(TESSALY_BUNDLE));
    LicenseAgreementWindowController sheet;
    sheet.windowDidLoad();
    MainBundle::setResourceFolder(QString());
    const QString text = sheet.licenseTextView()->toPlainText();
    EXPECT_TRUE(
        text.startsWith(QStringLiteral("TESSALY ANTI-MALWARE\nEND-USER LICENSE AGREEMENT")));
    // Each listed heading must appear somewhere in the shipped text.
    for (const char *term : {"2. License", "No warranty", "Limitation of liability", "Rules updates",
                             "Privileged helper", "Trash"})
        EXPECT_TRUE(text.contains(QLatin1String(term))) << term;
}

// Untitled message and progress sheets fall back to the product name. A progress title set after
// `windowDidLoad` still changes the window title, so the untitled title is read before `setTitle`.
TEST(Sheets, EachIsTitledWithWhatItShows)
{
    FakeMac mac;
    MessageWindowController message;
    message.setTitle(QStringLiteral("Scan complete"));
    message.windowDidLoad();
    MessageWindowController untitled;
    untitled.windowDidLoad();
    ProgressWindowController progress;
    progress.windowDidLoad();
    const QString untitledProgress = progress.windowTitle();
    progress.setTitle(QStringLiteral("Scanning for adware"));
    AdwareRemovalFollowUpWindowController followUp;
    followUp.windowDidLoad();
    LicenseAgreementWindowController agreement;
    agreement.windowDidLoad();

    const QString product = QStringLiteral("Tessaly Anti-Malware");
    const std::pair<QString, QString> cases[] = {
        {message.windowTitle(), QStringLiteral("Scan complete")},
        {untitled.windowTitle(), product},
        {untitledProgress, product},
        {progress.windowTitle(), QStringLiteral("Scanning for adware")},
        {followUp.windowTitle(), Utility::localizedString("RemovalFollowUpTitle")},
        {agreement.windowTitle(), QStringLiteral("License Agreement")},
    };
    // Comparing all titles in one loop reports every mismatch, not just the first.
    for (const auto &[title, expected] : cases)
        EXPECT_EQ(title, expected);
}

// The About title is the product name followed by the app version. The rules line starts with a
// fixed prefix, the link button shows its own URL as text, and the beta tag is hidden.
TEST(AboutWindow, ShowsVersionsAndTheProductPage)
{
    FakeMac mac;
    AboutWindowController about;
    about.windowDidLoad();
    EXPECT_EQ(about.windowTitle(), QStringLiteral("Tessaly Anti-Malware"));
    EXPECT_EQ(about.aboutTitleLabel()->text(),
              QStringLiteral("Tessaly Anti-Malware ") + Utility::getAppVersion());
    EXPECT_TRUE(about.aboutSignatureFileVersionLabel()->text().startsWith("Rules version "));
    EXPECT_EQ(about.webLinkButton()->url(),
              QStringLiteral("https://www.tessaly.com/antimalware/mac/"));
    EXPECT_EQ(about.webLinkButton()->text(), about.webLinkButton()->url());
    EXPECT_TRUE(about.betaTagImageView()->isHidden());
}
