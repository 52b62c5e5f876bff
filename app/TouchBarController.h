#pragma once

#include "app/TouchBarProgressView.h"
#include "app/TouchBarProvider.h"

#include <QObject>
#include <QPointer>

class TouchBarItem;

// The one place that knows the Touch Bar layouts: the items of each context, how each item is
// made, and which action a bar button sends to the current responder.
class TouchBarController : public QObject
{
    Q_OBJECT
public:
    // Bar contexts.
    enum Context : qint32 {
        MainWindowContext = 0,
        ProgressContext = 1,
        DetectionListContext = 2,
        NothingFoundContext = 3,
        RemovalFollowUpContext = 4,
        ScanCancelledContext = 5,
    };
    // Tags of the bar buttons.
    enum ButtonTag : int {
        ScanButtonTag = 1000,
        CancelButtonTag = 1001,
        NextStepsButtonTag = 1002,
        HelpButtonTag = 1003,
        CloseButtonTag = 1004,
        RemoveThreatsButtonTag = 1005,
    };

    // Created on first use; needs the application object.
    static TouchBarController &instance();

    static QString customizationIdentifier();
    // customizationIdentifier() + "." + the item name.
    static QString itemIdentifier(const QString &name);
    // The place where the system may add its own items; ends every item list.
    static QString otherItemsProxyIdentifier();

    // Shows the bar (the strip at the bottom of the windows) when the argument is true and the
    // product setting "Application/ShowTouchBar" is on; strips already made follow the change.
    void enableTouchBar(bool enable);
    bool isTouchBarEnabled() const { return m_touchBarEnabled; }

    static std::unique_ptr<TouchBar> makeTouchBar(TouchBarProvider *delegate, qint32 context);
    // The context's item identifiers; null for an unknown context.
    static std::optional<QStringList> buildTouchBarItemArray(qint32 context);

    qint32 touchBarContext() const { return m_touchBarContext; }
    void setTouchBarContext(qint32 context) { m_touchBarContext = context; }
    QObject *responder() const { return m_responder; }
    void setResponder(QObject *responder) { m_responder = responder; }
    void setTouchBarContext(qint32 context, QObject *responder);
    TouchBarProgressView *touchBarProgressView() const { return m_touchBarProgressView; }
    void setTouchBarProgressView(TouchBarProgressView *view) { m_touchBarProgressView = view; }
    QObject *windowController() const { return m_windowController; }
    void setWindowController(QObject *controller) { m_windowController = controller; }

    // A new item for the identifier in the stored context; null for an unknown identifier and
    // for the progress bar outside the progress context.
    std::unique_ptr<TouchBarItem> makeItemForIdentifier(const QString &identifier);
    // Sends the action of the sender's "tag" property (1000..1005) to the responder, with the
    // controller as argument, when the responder has it; otherwise nothing.
    void clickTouchBarButton(QObject *sender);
    // The action slot ("clickCancelButton(QObject*)") of a tag; null outside 1000..1005.
    static QByteArray actionForTag(int tag);
    // Reaches the progress view only while the progress context is current.
    void setProgress(double value);

Q_SIGNALS:
    void touchBarEnabledChanged(bool enabled);

private:
    TouchBarController();
    QWidget *makeLabel(const QString &text, const QColor &color, int pointSize) const;
    QWidget *makeButton(const QString &name);

    qint32 m_touchBarContext = MainWindowContext;
    QPointer<QObject> m_responder;
    QPointer<TouchBarProgressView> m_touchBarProgressView;
    QPointer<QObject> m_windowController;
    bool m_touchBarEnabled = false;
};
