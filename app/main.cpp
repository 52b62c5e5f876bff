// The desktop application: the delegate drives everything once the main window is up.
#include "app/AppDelegate.h"
#include "app/StandardAlertService.h"
#include "base/AlertService.h"
#include "base/MainBundle.h"
#include "connections/AdwareScanAgent.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("tessaly-antimalware"));
    AlertService::install(std::make_shared<StandardAlertService>());
    // Every rules request carries the installation token, the scan button's too.
    AdwareScanAgent::instance().setInstallationToken(AppDelegate::installationToken());

    QMainWindow window;
    window.resize(720, 460);
    AppDelegate::MainWindowHooks hooks;
    hooks.window = &window;
    hooks.updateWindowTitle = [&window] {
        window.setWindowTitle(MainBundle::value(QStringLiteral("CFBundleDisplayName")).toString());
    };
    AppDelegate delegate(hooks);
    delegate.buildMenu(window.menuBar());
    window.show();
    delegate.applicationDidFinishLaunching();
    return application.exec();
}
