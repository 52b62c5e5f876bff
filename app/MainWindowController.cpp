/*
 * Builds the main window around the main view, with a Touch Bar strip below it, and keeps the
 * Touch Bar's responder on that view. After construction, windowDidLoad must run once: it sets the
 * title from the bundle's display name, runs the view's set-up, makes the Touch Bar and registers
 * the view under the main window's context. Each later activation registers the view again, and
 * destruction deletes the view before unhooking this window from the Touch Bar controller.
 */
#include "app/MainWindowController.h"

#include "app/AppIcon.h"
#include "app/MainViewController.h"
#include "app/TouchBarController.h"
#include "app/TouchBarStrip.h"
#include "base/MainBundle.h"

#include <QEvent>
#include <QVBoxLayout>

MainWindowController::MainWindowController(QWidget *parent)
    : QMainWindow(parent)
    , m_touchBarStrip(new TouchBarStrip)
{
    setObjectName(QStringLiteral("MainWindow"));
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_viewController = new MainViewController(central);
    // Stretch 1 gives the view all spare height; the strip keeps its own height at the bottom.
    layout->addWidget(m_viewController, 1);
    layout->addWidget(m_touchBarStrip);
    setCentralWidget(central);
    setWindowIcon(AppIcon::icon());
    resize(560, 460);
}

MainWindowController::~MainWindowController()
{
    // The view ends its sheets while this window, their parent, is still whole.
    delete m_viewController;
    TouchBarController &touchBar = TouchBarController::instance();
    // Cleared only while it still points here, so the controller keeps no pointer to this
    // destroyed window.
    if (touchBar.windowController() == this)
        touchBar.setWindowController(nullptr);
}

void MainWindowController::windowDidLoad()
{
    updateWindowTitle();
    m_viewController->viewDidLoad();
    m_touchBar = makeTouchBar();
    TouchBarController::instance().setTouchBarContext(TouchBarController::MainWindowContext,
                                                      m_viewController);
    m_touchBarStrip->setProvider(this);
    m_touchBarStrip->updateVisibility();
}

void MainWindowController::updateWindowTitle()
{
    setWindowTitle(MainBundle::value(QStringLiteral("CFBundleDisplayName")).toString());
}

QObject *MainWindowController::touchBarResponder()
{
    return m_viewController;
}

void MainWindowController::windowDidBecomeKey()
{
    TouchBarController::instance().setTouchBarContext(TouchBarController::MainWindowContext,
                                                      m_viewController);
}

bool MainWindowController::event(QEvent *event)
{
    if (event->type() == QEvent::WindowActivate)
        windowDidBecomeKey();
    // The event still goes on to the base class after the Touch Bar hand-back.
    return QMainWindow::event(event);
}
