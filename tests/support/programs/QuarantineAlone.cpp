// Linked with the quarantine library alone: building it proves the library needs nothing of the
// command line. It lists the default folder's catalog through the default sink.
#include "quarantine/QuarantineCatalog.h"
#include "quarantine/QuarantineConsole.h"

int main()
{
    const QList<QVariantMap> contents = QuarantineCatalog::instance().quarantineContents();
    QuarantineConsole::statusOut(QStringLiteral("%1 item(s) in %2")
                                     .arg(contents.size())
                                     .arg(QuarantineCatalog::quarantineCatalogFolderPath()));
    return 0;
}
