// The rule file: deciphered from its text form, then parsed; the same bytes also as a plain
// XML and a JSON rule document.
#include "FuzzSupport.h"
#include "engine/AdwareScanner.h"
#include "engine/SignatureData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::ensureApplication();
    const QByteArray input = FuzzSupport::bytes(data, size);
    const QString path = FuzzSupport::writeScratchFile(QStringLiteral("signatures.ref"), input);
    const QByteArray deciphered = AdwareScanner::decryptSignatureFileData(path);
    if (!deciphered.isEmpty())
        SignatureData::initWithXMLData(deciphered);
    SignatureData::initWithXMLData(input);
    SignatureData::initWithJSONData(input);
    return 0;
}
