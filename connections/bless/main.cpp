// tessaly-bless --label <label> --source <helper>: installs the shipped helper after checking its
// signature. tessaly-bless --remove --label <label>: removes everything that installing put down,
// stops the running helper and removes this program itself (uninstall). Run as root through the
// privilege command; every destination is a product setting.
#include "connections/GardwellAgent.h"
#include "connections/HelperBlesser.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addOption(
        {QStringLiteral("label"), QStringLiteral("The helper's label."), QStringLiteral("label")});
    parser.addOption({QStringLiteral("source"), QStringLiteral("The helper to install."),
                      QStringLiteral("path")});
    parser.addOption({QStringLiteral("remove"),
                      QStringLiteral("Remove the installed helper and this installer.")});
    parser.process(application);
    const QString label = parser.value(QStringLiteral("label"));
    const QString source = parser.value(QStringLiteral("source"));
    const bool remove = parser.isSet(QStringLiteral("remove"));
    if (label.isEmpty() || remove == !source.isEmpty()) {
        std::fprintf(stderr,
                     "usage: tessaly-bless --label <label> --source <helper>\n"
                     "       tessaly-bless --remove --label <label>\n");
        return 2;
    }
    // The label names the files written or removed as root: only the helper's own is taken.
    if (label != GardwellAgent::Label) {
        std::fprintf(stderr, "tessaly-bless: unknown label\n");
        return 2;
    }
    QString why;
    const bool done = remove
        ? HelperBlesser::remove(label, QCoreApplication::applicationFilePath(), &why)
        : HelperBlesser::bless(label, source, QCoreApplication::applicationFilePath(), &why);
    if (!done) {
        std::fprintf(stderr, "tessaly-bless: %s\n", qPrintable(why));
        return 1;
    }
    return 0;
}
