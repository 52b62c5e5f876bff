/*
 * Tests the alert in two layers: the pure AttributedAlertLayout arithmetic, fed hand-made sizes,
 * and the NSAttributedAlert widget that applies it, clicked or keyed from queued callbacks while
 * its modal loop runs. The layout expectations measure y upward from the panel's bottom edge:
 * buttons sit at 16, the icon's top 18 below the top. The widget tests instead read widget
 * geometry, where the icon shows at y = 18. Between them they pin the return codes, the one-shot
 * layout, the button gaps, the font ratio and how HTML and link texts are read.
 */
#include "AppTestSupport.h"
#include "app/AlertButton.h"
#include "app/AttributedAlertLayout.h"
#include "app/AttributedStringExtensions.h"
#include "app/NSAttributedAlert.h"
#include "app/SheetLayout.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>

#include <gtest/gtest.h>

namespace {
using Layout = AttributedAlertLayout;

// Fixed-size inputs: the message is always 17 high, while the informative text is 42 when narrower
// than 300 and 28 otherwise, so a test can tell from its height whether the text column grew past
// 300.
Layout::Input twoTextInput()
{
    Layout::Input input;
    input.messageVisible = true;
    input.informationVisible = true;
    input.messageHeight = [](double) { return 17.0; };
    input.informationHeight = [](double width) { return width < 300 ? 42.0 : 28.0; };
    input.buttonSizes = {QSizeF(120, 30), QSizeF(100, 30)};
    return input;
}

// Presses the button once the modal loop runs.
void pressLater(const std::function<void()> &press)
{
    // A zero-delay timer runs the press only once runModal's loop handles events; clicking right
    // away would act before the alert is running.
    QTimer::singleShot(0, press);
}
} // namespace

TEST(AttributedAlertLayout, FramesFollowTheConstants)
{
    // The text column ends at x = 380 either way: with the icon it starts at 104 (20 + 64 + 20)
    // and is 276 wide, without it starts at 20 and is 360 wide.
    EXPECT_EQ(Layout::contentWidth(420, QSizeF(64, 64)), 276);
    EXPECT_EQ(Layout::contentWidth(420, std::nullopt), 360);

    // At width 276 the informative text is under 300, so it takes 42 here, as the height sum below
    // shows.
    const Layout::Result result = Layout::layout(twoTextInput());
    // 18 + (17 + 10) + (42 + 10) + 30 + 16
    EXPECT_EQ(result.contentSize, QSizeF(420, 143));
    EXPECT_EQ(*result.iconFrame, QRectF(20, 143 - 18 - 64, 64, 64));
    EXPECT_EQ(*result.messageFrame, QRectF(104, 125 - 17, 276, 17));
    EXPECT_EQ(*result.informationFrame, QRectF(104, 108 - 10 - 42, 276, 42));
    ASSERT_EQ(result.buttonFrames.size(), 2);
    // The first button sits 16 from the right edge, and the second abuts it with no gap: 284 − 100
    // = 184.
    EXPECT_EQ(result.buttonFrames[0], QRectF(420 - 16 - 120, 16, 120, 30));
    EXPECT_EQ(result.buttonFrames[1], QRectF(284 - 100, 16, 100, 30));
    EXPECT_FALSE(result.defaultButtonFrame);
    EXPECT_FALSE(result.accessoryFrame);
}

TEST(AttributedAlertLayout, EdgeCases)
{
    // Long titles widen the panel by what the row (less the slack) lacks.
    Layout::Input wide = twoTextInput();
    wide.buttonSizes = {QSizeF(200, 30), QSizeF(150, 30)};
    // 200 + 150 = 350; less 27 of slack that is 323, which is 47 more than the 276 column, so the
    // width becomes 467.
    EXPECT_EQ(Layout::layout(wide).contentSize.width(), 420 + (350 - 27 - 276));

    // No informative text: no frame and no space.
    Layout::Input messageOnly = twoTextInput();
    messageOnly.informationVisible = false;
    const Layout::Result noInfo = Layout::layout(messageOnly);
    EXPECT_FALSE(noInfo.informationFrame);
    // 18 + 27 + 30 + 16 = 91, the 52 of the informative text and its gap left out.
    EXPECT_EQ(noInfo.contentSize.height(), 18 + 27 + 30 + 16);

    // A third button goes to the left of the row.
    Layout::Input three = twoTextInput();
    three.buttonSizes.append(QSizeF(90, 30));
    EXPECT_EQ(Layout::layout(three).buttonFrames[2].x(), 116);
    three.iconSize.reset();
    const Layout::Result noIcon = Layout::layout(three);
    // The 84 between 116 and 32 matches the icon's 64 plus the 20 between icon and text.
    EXPECT_EQ(noIcon.buttonFrames[2].x(), 32);
    EXPECT_FALSE(noIcon.iconFrame);
    EXPECT_EQ(noIcon.messageFrame->x(), 20);
    EXPECT_EQ(noIcon.messageFrame->width(), 360);

    // No added button: the default one alone at the right.
    Layout::Input none = twoTextInput();
    none.buttonSizes.clear();
    none.defaultButtonSize = QSizeF(96, 30);
    // With no buttons added, the default button takes the first button's slot, 16 from the right
    // edge.
    EXPECT_EQ(*Layout::layout(none).defaultButtonFrame, QRectF(420 - 16 - 96, 16, 96, 30));

    // A wide accessory view widens the texts and sits below them.
    Layout::Input accessory = twoTextInput();
    accessory.accessorySize = QSizeF(320, 40);
    const Layout::Result withAccessory = Layout::layout(accessory);
    // The 320 accessory is 44 wider than the 276 column; the text widens with it, so the
    // informative height falls to 28.
    EXPECT_EQ(withAccessory.contentSize.width(), 420 + 44);
    EXPECT_EQ(withAccessory.informationFrame->height(), 28);
    // The accessory's bottom is 56 = 16 + 30 + 10, one gap above the button row.
    EXPECT_EQ(*withAccessory.accessoryFrame, QRectF(104, 16 + 30 + 10, 320, 40));
}

TEST(NSAttributedAlert, ButtonsAnswerTheirCodes)
{
    for (const int pressed : {0, 1}) {
        NSAttributedAlert alert;
        alert.setMessageText(QStringLiteral("Install the helper?"));
        alert.addButtonWithTitle(QStringLiteral("Close"));
        alert.addButtonWithTitle(QStringLiteral("Authorize Now"));
        pressLater([&] { alert.buttons()[pressed]->click(); });
        // Added buttons answer 1000 plus their index in order of adding.
        EXPECT_EQ(alert.runModal(), 1000 + pressed);
        EXPECT_EQ(alert.code(), 1000 + pressed);
        EXPECT_FALSE(alert.isVisible());
    }

    NSAttributedAlert returnKey;
    returnKey.setMessageText(QStringLiteral("Return presses the first button"));
    returnKey.addButtonWithTitle(QStringLiteral("First"));
    returnKey.addButtonWithTitle(QStringLiteral("Second"));
    pressLater([&] {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&returnKey, &escape);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(&returnKey, &enter);
    });
    // Escape goes first and must not end the loop with another code; Return then picks the first
    // added button.
    EXPECT_EQ(returnKey.runModal(), 1000);

    NSAttributedAlert plain;
    plain.setInformativeText(QStringLiteral("Only the OK button"));
    pressLater([&] { plain.defaultButton()->click(); });
    // With no added buttons the alert shows its own OK button, which answers 0 and keeps the 16
    // margin on the right.
    EXPECT_EQ(plain.runModal(), 0);
    EXPECT_EQ(plain.defaultButton()->text(), QStringLiteral("OK"));
    EXPECT_EQ(plain.defaultButton()->geometry().right() + 1, plain.width() - 16);

    QWidget window;
    NSAttributedAlert sheet;
    sheet.addButtonWithTitle(QStringLiteral("One"));
    int ended = -1;
    pressLater([&] { sheet.buttons()[0]->click(); });
    // The sheet variant both returns the code and hands the same code to the completion callback.
    EXPECT_EQ(sheet.beginSheetModalForWindow(&window, [&](int code) { ended = code; }), 1000);
    EXPECT_EQ(ended, 1000);
}

TEST(NSAttributedAlert, LaysOutOnceWithTheTextsItHas)
{
    NSAttributedAlert alert;
    alert.setMessageText(QStringLiteral("Authorize the helper tool"));
    alert.addButtonWithTitle(QStringLiteral("Close"));
    alert.addButtonWithTitle(QStringLiteral("Authorize Now"));
    alert.addButtonWithTitle(QStringLiteral("Later"));
    // Lays out with only the texts set so far; the informative text was never set, so its view is
    // hidden.
    alert.setupContentIfNeeded();
    EXPECT_TRUE(alert.informationView()->isHidden()) << "never set, so removed";
    EXPECT_EQ(alert.buttons()[2]->x(), 116);
    EXPECT_EQ(alert.iconView()->geometry(), QRect(20, 18, 64, 64));
    // The first button is the rightmost; widths are the title's plus 80.
    const QPushButton *first = alert.buttons()[0];
    EXPECT_EQ(first->geometry().right() + 1, alert.width() - 16);
    EXPECT_EQ(first->y() + first->height(), alert.height() - 16);
    // Tolerance of 1 because the measured title width may be fractional while the widget width is
    // whole.
    EXPECT_NEAR(first->width(), NSAttributedAlert::widthForString("Close", first->font()) + 80, 1);

    const QSize size = alert.size();
    alert.setInformativeText(QStringLiteral("A long text set after the layout\nwith two lines"));
    // A second call does nothing: the size stays and the later informative text stays hidden.
    alert.setupContentIfNeeded();
    EXPECT_EQ(alert.size(), size);
    EXPECT_TRUE(alert.informationView()->isHidden());
}

TEST(NSAttributedAlert, ButtonsKeepTheSheetsGapAndTheBodyIsSmall)
{
    // Frames laid edge to edge: the third button's must not run into the second's either.
    Layout::Input three = twoTextInput();
    three.buttonSizes.append(QSizeF(90, 30));
    const QList<QRectF> frames = Layout::layout(three).buttonFrames;
    // QRectF right() is x + width, so equality is allowed: the frames may touch but not overlap.
    EXPECT_LE(frames[2].right(), frames[1].left());

    NSAttributedAlert alert;
    alert.setMessageText(QStringLiteral("Install the helper?"));
    alert.setInformativeText(QStringLiteral("It scans every user account."));
    for (const char *title : {"Authorize Now", "Close", "Later"})
        alert.addButtonWithTitle(QString::fromLatin1(title));
    alert.setupContentIfNeeded();
    const auto bezel = [&](int index) {
        auto *button = qobject_cast<AlertButton *>(alert.buttons()[index]);
        // Each bezel is mapped into alert coordinates so that gaps between different buttons can
        // be measured.
        return QRect(button->mapTo(&alert, button->bezelRect().topLeft()),
                     button->bezelRect().size());
    };
    QWidget sheet;
    const int spacing = SheetLayout::buttonSpacing(&sheet);
    // QRect right() is one short of the edge, hence the − 1; the first gap must equal the sheet
    // spacing exactly, the second at least that.
    EXPECT_EQ(bezel(0).left() - bezel(1).right() - 1, spacing);
    EXPECT_GE(bezel(1).left() - bezel(2).right() - 1, spacing);
    // The body is the small system size beside the message's regular one.
    EXPECT_DOUBLE_EQ(alert.informationView()->font().pointSizeF(),
                     alert.messageView()->font().pointSizeF() * 11 / 13);
}

TEST(NSAttributedAlert, HtmlAndLinkTexts)
{
    NSAttributedAlert alert;
    // Read as HTML, the tags vanish, yet the newline still survives as a line break in the plain
    // text.
    alert.setInformativeText(QStringLiteral("first line\nsecond <b>line</b>"), true);
    QTextDocument *document = alert.informationView()->document();
    EXPECT_EQ(document->toPlainText(), QStringLiteral("first line\nsecond line"));
    EXPECT_FALSE(document->toPlainText().contains(QStringLiteral("<b>")));
    // With false the text is taken literally, tags and all.
    alert.setMessageText(QStringLiteral("a <b>plain</b> text"), false);
    EXPECT_EQ(alert.messageView()->toPlainText(), QStringLiteral("a <b>plain</b> text"));

    const QTextDocumentFragment link = AttributedStringExtensions::hyperlinkFromString(
        QStringLiteral("Learn more"),
        QUrl(QStringLiteral("https://www.tessaly.com/docs/DOC-1065")));
    EXPECT_EQ(link.toPlainText(), QStringLiteral("Learn more"));
    QTextDocument linked;
    QTextCursor(&linked).insertFragment(link);
    // The first fragment of the first block carries the link's character format.
    const QTextCharFormat format = linked.begin().begin().fragment().charFormat();
    EXPECT_TRUE(format.isAnchor());
    EXPECT_EQ(format.anchorHref(), QStringLiteral("https://www.tessaly.com/docs/DOC-1065"));
    EXPECT_EQ(format.foreground().color(), QColor(0, 0, 255));
    EXPECT_EQ(format.underlineStyle(), QTextCharFormat::SingleUnderline);
}
