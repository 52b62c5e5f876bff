// Writes the command line's "settings.dat" into the working directory for a demo run: the
// quarantine folder inside the demo machine and a fresh rules stamp, so that "kavo scan" runs
// with the demo's rule file and no update service.
//
//   tessaly-demo-settings <quarantine folder>

#include "cmdline/Cmd.h"
#include "cmdline/CommandLineAppSettings.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: tessaly-demo-settings <quarantine folder>\n");
        return 2;
    }
    CommandLineAppSettings &settings = CommandLineAppSettings::instance();
    settings.setQuarantineFolderPath(QString::fromLocal8Bit(argv[1]));
    settings.saveData();
    // Saves again, with the stamp the rules stay valid for.
    Cmd::updateSignatureTimestamp();
    return 0;
}
