#pragma once

#include "app/TouchBarProvider.h"

#include <QMainWindow>

class MainViewController;
class TouchBarStrip;

// The main window: hosts the main view, carries the product's display name as its title, and
// hands the Touch Bar back to the main view whenever it becomes the active window.
class MainWindowController : public QMainWindow, public TouchBarProvider
{
    Q_OBJECT
public:
    explicit MainWindowController(QWidget *parent = nullptr);
    ~MainWindowController() override;

    // Title, Touch Bar and the main view's set-up.
    void windowDidLoad();
    void updateWindowTitle();
    // The Touch Bar context goes back to the main window's, with the main view as responder.
    void windowDidBecomeKey();

    MainViewController *viewController() const { return m_viewController; }
    TouchBarStrip *touchBarStrip() const { return m_touchBarStrip; }

    int touchBarContext() const override { return 0; }
    QObject *touchBarResponder() override;

protected:
    bool event(QEvent *event) override;

private:
    MainViewController *m_viewController;
    TouchBarStrip *m_touchBarStrip;
    std::unique_ptr<TouchBar> m_touchBar;
};
