// Extension packages: the CRX header and its ZIP payload, XPI (ZIP) and xar unpacking. Each
// input unpacks into a fresh folder that is removed afterwards.
#include "FuzzSupport.h"
#include "base/Unarchiver.h"
#include "engine/CrxHeader.h"

#include <QDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::ensureApplication();
    const QByteArray input = FuzzSupport::bytes(data, size);
    const QString folder = FuzzSupport::scratchFolder() + QStringLiteral("/unpacked");
    const CrxHeader header = CrxHeader::parse(input);
    if (header.ok())
        Unarchiver::unpackArchive(input.mid(header.payloadOffset()), folder);
    QDir(folder).removeRecursively();
    Unarchiver::unpackArchive(input, folder);
    QDir(folder).removeRecursively();
    const QString package = FuzzSupport::writeScratchFile(QStringLiteral("package"), input);
    Unarchiver::unzip(package, folder);
    QDir(folder).removeRecursively();
    Unarchiver::unxar(package, folder);
    QDir(folder).removeRecursively();
    return 0;
}
