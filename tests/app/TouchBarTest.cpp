/*
 * Tests the Touch Bar pieces: `TouchBarController`'s static item lists per context; the items its
 * shared instance makes for the context last stored with `setTouchBarContext`; tag-based dispatch
 * of button clicks to the stored responder; and the single shared progress view. Then it tests
 * `TouchBarStrip`, the widget that shows a provider's items and follows the enable setting.
 * `Responder` is a provider with a fixed context that records which slot was called and with what
 * sender. The controller is one process-wide instance, so each test sets the context it needs
 * before making items.
 */
#include "AppTestSupport.h"
#include "FakeMac.h"
#include "app/MainWindowController.h"
#include "app/TouchBarController.h"
#include "app/TouchBarItem.h"
#include "app/TouchBarProgressView.h"
#include "app/TouchBarStrip.h"
#include "base/Utility.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {
// Adds the bar's identifier prefix to a bare name. Bare names are not recognised, as the
// `scanButton` check shows.
QString id(const char *name)
{
    return TouchBarController::itemIdentifier(QString::fromLatin1(name));
}

// Records the actions the bar sends; it has no next-steps action.
class Responder : public QObject, public TouchBarProvider
{
    Q_OBJECT
public:
    explicit Responder(int context)
        : m_context(context)
    {
    }
    // `makeTouchBar` and strips read the context from here. `touchBarResponder` makes this object
    // the target of dispatched clicks.
    int touchBarContext() const override { return m_context; }
    QObject *touchBarResponder() override { return this; }

    // `actions` holds the called slots in order; `lastSender` is the sender passed to the latest
    // one.
    QStringList actions;
    QObject *lastSender = nullptr;

public Q_SLOTS:
    void clickScanAdwareButton(QObject *sender) { record("scan", sender); }
    void clickCancelButton(QObject *sender) { record("cancel", sender); }
    void clickGetHelpButton(QObject *sender) { record("help", sender); }
    void clickRemoveAdwareButton(QObject *sender) { record("remove", sender); }

private:
    void record(const char *action, QObject *sender)
    {
        actions.append(QString::fromLatin1(action));
        lastSender = sender;
    }
    int m_context;
};

// Returns an empty string when the item is null or its view is not a QLabel, so a missing item
// fails by mismatch instead of crashing.
QString labelText(const std::unique_ptr<TouchBarItem> &item)
{
    auto *label = item ? qobject_cast<QLabel *>(item->view()) : nullptr;
    return label ? label->text() : QString();
}
} // namespace

TEST(TouchBarController, ItemListsPerContext)
{
    const QString proxy = TouchBarController::otherItemsProxyIdentifier();
    // Context 0 is the main list, 1 the progress list, 2 the results list. Each ends with the
    // other-items proxy. Contexts 3 to 5 have six items each; 6 and -1 give no list.
    EXPECT_EQ(*TouchBarController::buildTouchBarItemArray(0),
              QStringList({id("logoImage"), id("titleLabel"), id("scanButton"),
                           id("nextStepsButton"), id("helpButton"), proxy}));
    EXPECT_EQ(*TouchBarController::buildTouchBarItemArray(1),
              QStringList({id("logoImage"), id("titleLabel"), id("progressBar"), id("cancelButton"),
                           proxy}));
    // `mid(2)` skips the logo and title that every list starts with.
    EXPECT_EQ(TouchBarController::buildTouchBarItemArray(2)->mid(2),
              QStringList({id("statusEmojiLabel"), id("statusTextLabel"), id("closeButton"),
                           id("removeThreatsButton"), proxy}));
    for (const int context : {3, 4, 5})
        EXPECT_EQ(TouchBarController::buildTouchBarItemArray(context)->size(), 6);
    EXPECT_EQ(id("scanButton"), QStringLiteral("com.tessaly.ZelkTouchBar.scanButton"));
    EXPECT_FALSE(TouchBarController::buildTouchBarItemArray(6));
    EXPECT_FALSE(TouchBarController::buildTouchBarItemArray(-1));

    // `makeTouchBar` sets the provider as delegate and uses one customization identifier, which is
    // also the only allowed customization item.
    Responder provider(2);
    const std::unique_ptr<TouchBar> bar = provider.makeTouchBar();
    EXPECT_EQ(bar->delegate, &provider);
    EXPECT_EQ(bar->customizationIdentifier, QStringLiteral("com.tessaly.ZelkTouchBar"));
    EXPECT_EQ(bar->customizationAllowedItemIdentifiers,
              QStringList {QStringLiteral("com.tessaly.ZelkTouchBar")});
    // A context with no list leaves the bar without default identifiers.
    EXPECT_FALSE(Responder(7).makeTouchBar()->defaultItemIdentifiers);
}

TEST(TouchBarController, ItemsFollowTheStoredContext)
{
    TouchBarController &controller = TouchBarController::instance();
    Responder responder(0);
    controller.setTouchBarContext(0, &responder);
    // Context 0's list has no progress bar, so none is made. Unknown and unprefixed identifiers
    // also give null.
    EXPECT_EQ(controller.makeItemForIdentifier(id("progressBar")), nullptr);
    EXPECT_EQ(controller.makeItemForIdentifier(id("unknown")), nullptr);
    EXPECT_EQ(controller.makeItemForIdentifier(QStringLiteral("scanButton")), nullptr);
    const auto title = controller.makeItemForIdentifier(id("titleLabel"));
    EXPECT_EQ(labelText(title), QStringLiteral("Tessaly\nAnti-Malware"));
    EXPECT_EQ(title->visibilityPriority(), 1000.0);
    const auto nextSteps = controller.makeItemForIdentifier(id("nextStepsButton"));
    EXPECT_TRUE(nextSteps->view()->isEnabled());
    EXPECT_EQ(qobject_cast<QPushButton *>(nextSteps->view())->text(), QStringLiteral("Next Steps"));
    // The next-steps button carries tag 1002, which dispatch below checks.
    EXPECT_EQ(nextSteps->view()->property("tag").toInt(), 1002);

    controller.setTouchBarContext(1, &responder);
    const auto progress = controller.makeItemForIdentifier(id("progressBar"));
    ASSERT_NE(progress, nullptr);
    // The progress item wraps the controller's single progress view rather than a new one.
    EXPECT_EQ(progress->view(), controller.touchBarProgressView());
    EXPECT_EQ(controller.touchBarProgressView()->borderColor(), QColor(Qt::white));
    // Next Steps is disabled in the progress context.
    EXPECT_FALSE(controller.makeItemForIdentifier(id("nextStepsButton"))->view()->isEnabled());

    struct Case
    {
        int context;
        const char *emoji;
        const char *status;
    };
    const Case cases[] = {
        {2, "TouchBarStatusTextBad", "Scan complete: threats detected"},
        {3, "TouchBarStatusTextGood", "Scan complete: no threats found"},
        {4, "TouchBarStatusTextGood", "Threats removed"},
        {5, "TouchBarStatusTextCancelled", "Scan cancelled"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.context);
        controller.setTouchBarContext(c.context, &responder);
        EXPECT_EQ(labelText(controller.makeItemForIdentifier(id("statusEmojiLabel"))),
                  Utility::localizedString(QString::fromLatin1(c.emoji)));
        const auto status = controller.makeItemForIdentifier(id("statusTextLabel"));
        EXPECT_EQ(labelText(status), QString::fromUtf8(c.status));
        // Context 2 (threats) uses white text on a filled background. Contexts 3 to 5 use green
        // text with no fill.
        EXPECT_EQ(status->view()->palette().color(QPalette::WindowText),
                  c.context == 2 ? QColor(Qt::white) : QColor(Qt::green));
        EXPECT_EQ(status->view()->autoFillBackground(), c.context == 2);
    }
}

TEST(TouchBarController, ButtonsDispatchByTagToTheResponder)
{
    TouchBarController &controller = TouchBarController::instance();
    Responder responder(2);
    controller.setTouchBarContext(2, &responder);
    QObject sender;
    // Tag to slot: 1000 is scan, 1001 and 1004 are cancel, 1003 is help, 1005 is remove. The
    // responder receives the controller as sender, not the clicked object.
    const std::pair<int, const char *> dispatched[]
        = {{1000, "scan"}, {1001, "cancel"}, {1003, "help"}, {1004, "cancel"}, {1005, "remove"}};
    for (const auto &[tag, action] : dispatched) {
        sender.setProperty("tag", tag);
        controller.clickTouchBarButton(&sender);
        ASSERT_FALSE(responder.actions.isEmpty());
        EXPECT_EQ(responder.actions.takeLast(), QString::fromLatin1(action)) << tag;
        EXPECT_EQ(responder.lastSender, &controller);
    }
    // Tags 999 and 1006 fall outside the table. Tag 1002 names an action `Responder` does not
    // have. None of them records anything.
    for (const int ignored : {999, 1006, 1002}) {
        sender.setProperty("tag", ignored);
        controller.clickTouchBarButton(&sender);
    }
    EXPECT_TRUE(responder.actions.isEmpty()) << "1002: the responder lacks the action";

    // A bar button reaches the responder of the bar it was made for.
    const auto remove = responder.makeItemForIdentifier(id("removeThreatsButton"));
    // `actions` is empty after the loop above, so the single entry must come from this click.
    qobject_cast<QPushButton *>(remove->view())->click();
    EXPECT_EQ(responder.actions, QStringList {QStringLiteral("remove")});
}

TEST(TouchBarController, ProgressReachesTheViewOnlyInTheProgressContext)
{
    TouchBarController &controller = TouchBarController::instance();
    // `setProgress` reaches the view only in context 1: in context 2 the value stays at 0.3. A
    // null responder is accepted.
    controller.setTouchBarContext(1, nullptr);
    controller.setProgress(0.3);
    EXPECT_EQ(controller.touchBarProgressView()->value(), 0.3);
    controller.setTouchBarContext(2, nullptr);
    controller.setProgress(0.8);
    EXPECT_EQ(controller.touchBarProgressView()->value(), 0.3);
    EXPECT_EQ(controller.touchBarProgressView()->backgroundColor(), QColor(Qt::black));
    EXPECT_EQ(controller.touchBarProgressView()->textColor(), QColor(Qt::white));
}

TEST(TouchBarStrip, ShowsTheProviderBarAndFollowsTheSetting)
{
    FakeMac mac;
    TouchBarController &controller = TouchBarController::instance();
    // `enableTouchBar(true)` has no effect until the ShowTouchBar product setting is true. Once it
    // is, the argument decides.
    controller.enableTouchBar(true);
    EXPECT_FALSE(controller.isTouchBarEnabled()) << "off unless the product setting asks";
    mac.setProductSetting(QStringLiteral("Application/ShowTouchBar"), true);
    controller.enableTouchBar(false);
    EXPECT_FALSE(controller.isTouchBarEnabled());
    controller.enableTouchBar(true);
    EXPECT_TRUE(controller.isTouchBarEnabled());

    TouchBarStrip strip;
    EXPECT_FALSE(strip.isHidden());
    Responder progress(1);
    strip.setProvider(&progress);
    EXPECT_EQ(
        strip.itemIdentifiers(),
        QStringList({id("logoImage"), id("titleLabel"), id("progressBar"), id("cancelButton")}));
    EXPECT_EQ(strip.viewForIdentifier(id("progressBar")), controller.touchBarProgressView());

    // The shared progress view outlives the strips that showed it.
    Responder list(2);
    strip.setProvider(&list);
    // The results list minus the proxy gives six items, just as the progress list's five give the
    // four above.
    EXPECT_EQ(strip.itemIdentifiers().size(), 6);
    // Moving to a list without a progress bar leaves the shared view with no parent.
    EXPECT_EQ(controller.touchBarProgressView()->parent(), nullptr);
    controller.enableTouchBar(false);
    // Disabling the bar hides strips that already exist.
    EXPECT_TRUE(strip.isHidden());
}

TEST(TouchBarStrip, WindowsMadeBeforeStartUpShowTheBarOnceItIsEnabled)
{
    FakeMac mac;
    mac.setProductSetting(QStringLiteral("Application/ShowTouchBar"), true);
    TouchBarController &controller = TouchBarController::instance();
    // Makes sure the bar starts disabled, whatever earlier tests left in the shared controller.
    controller.enableTouchBar(false);
    // As at start-up: the main window is made before the bar is switched on.
    MainWindowController window;
    window.show();
    EXPECT_TRUE(window.touchBarStrip()->isHidden());
    controller.enableTouchBar(true);
    EXPECT_FALSE(window.touchBarStrip()->isHidden());
    // The window is shown, so the strip is visible as well as not hidden.
    EXPECT_TRUE(window.touchBarStrip()->isVisible());
    controller.enableTouchBar(false);
    EXPECT_TRUE(window.touchBarStrip()->isHidden());
}

#include "TouchBarTest.moc"
