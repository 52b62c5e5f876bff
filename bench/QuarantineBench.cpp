// Quarantines one item (archiving it and removing it, as `kavo scan -remove` does) or restores
// one item, with the quarantine in the given folder, and prints the item's UUID (quarantine)
// or nothing (restore). The benchmark times each run as a whole process.
//
//   tessaly-quarantine-bench quarantine <quarantine folder> <item>
//   tessaly-quarantine-bench restore <quarantine folder> <UUID>

#include "cmdline/CommandLineAppSettings.h"
#include "quarantine/QuarantineCatalog.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 4
        || (arguments.at(1) != QLatin1String("quarantine")
            && arguments.at(1) != QLatin1String("restore"))) {
        std::fprintf(stderr,
                     "usage: tessaly-quarantine-bench quarantine <folder> <item>\n"
                     "       tessaly-quarantine-bench restore <folder> <UUID>\n");
        return 2;
    }
    CommandLineAppSettings::instance().setQuarantineFolderPath(arguments.at(2));
    QuarantineCatalog catalog;
    if (arguments.at(1) == QLatin1String("restore"))
        return catalog.restoreItemFromQuarantine(arguments.at(3)) ? 0 : 1;
    const QString item = arguments.at(3);
    if (!catalog.addItemToQuarantine(item, QStringLiteral("Bench"), QStringLiteral("Adware"),
                                     QStringLiteral("none"), QFileInfo(item).isDir()))
        return 1;
    std::printf("%s\n", qPrintable(catalog.lastQuarantinedItem()->uuid()));
    return 0;
}
