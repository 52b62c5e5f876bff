// The desktop application: the delegate drives everything once the main window is up.
#include "app/AppDelegate.h"
#include "app/MainViewController.h"
#include "app/MainWindowController.h"
#include "app/StandardAlertService.h"
#include "base/AlertService.h"
#include "base/SystemLogger.h"
#include "connections/AdwareScanAgent.h"
#include "platform/ProductSettings.h"

#include <QApplication>
#include <QMenuBar>

int main(int argc, char *argv[])
{
    // Before anything reads a setting: an unreadable settings file is named in the log, where
    // the missing token and addresses it leads to are reported too.
    ProductSettings::setProblemReporter(
        [](const QString &line) { SystemLogger::instance().error("%s", qUtf8Printable(line)); });
    QApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("tessaly-antimalware"));
    AlertService::install(std::make_shared<StandardAlertService>());
    // Every rules request carries the installation token, the scan button's too.
    AdwareScanAgent::instance().setInstallationToken(AppDelegate::installationToken());

    MainWindowController window;
    window.windowDidLoad();
    MainViewController *view = window.viewController();
    AppDelegate::MainWindowHooks hooks;
    hooks.window = &window;
    hooks.callback = view;
    hooks.initMainView = [view] { view->initMainView(); };
    hooks.updateWindowTitle = [&window] { window.updateWindowTitle(); };
    hooks.enableScan = [view](bool enable) { view->enableScan(enable); };
    hooks.showScanProgress = [view](bool busy) { view->showScanProgress(busy); };
    hooks.clearWaitForSignaturesThenScan = [view] { view->clearWaitForSignaturesThenScan(); };
    hooks.showHelp = [view] { view->showHelp(); };
    AppDelegate delegate(hooks);
    delegate.buildMenu(window.menuBar());
    window.show();
    delegate.applicationDidFinishLaunching();
    return application.exec();
}
