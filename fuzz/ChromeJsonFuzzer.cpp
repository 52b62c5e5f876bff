// Chrome's JSON files: an extension's manifest and messages, "Preferences" (and the removal
// that rewrites it), "Local State" and an external-package description.
#include "FuzzSupport.h"
#include "engine/ChromeExtension.h"
#include "engine/ChromeUsers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::ensureApplication();
    const QByteArray input = FuzzSupport::bytes(data, size);
    ChromeExtension::nameFromManifest(input);
    ChromeExtension::localizedMessage(input, QStringLiteral("appName"));
    ChromeExtension::preferencesWithoutExtension(
        input, QStringLiteral("abcdefghijklmnopabcdefghijklmnop"));
    ChromeUsers::profileNames(input);
    ChromeExtension::externalCrxPath(
        FuzzSupport::writeScratchFile(QStringLiteral("external.json"), input));
    return 0;
}
