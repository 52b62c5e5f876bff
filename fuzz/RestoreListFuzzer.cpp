// The legacy restore list "RestoreList.xml".
#include "FuzzSupport.h"
#include "quarantine/QuarantineRestoreCatalog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::ensureApplication();
    // The catalog loads the list its settings name; the fuzz process points them nowhere.
    static QuarantineRestoreCatalog *const catalog = new QuarantineRestoreCatalog();
    catalog->parseQuarantineXMLData(FuzzSupport::writeScratchFile(QStringLiteral("RestoreList.xml"),
                                                                  FuzzSupport::bytes(data, size)));
    return 0;
}
