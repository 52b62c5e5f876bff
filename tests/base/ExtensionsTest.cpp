/*
 * Tests Extensions::kernelExtensions on a fake file system. Kext bundles under the system and
 * library extension folders are listed, including ones nested under PlugIns. A bundle whose
 * Info.plist gives a com.apple identifier is left out. Bundles with no Info.plist, or with a FIFO
 * in its place, are still listed, while folders not ending in .kext are not.
 */
#include "base/Extensions.h"

#include "FakeMac.h"

#include <QDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>

namespace {
// Builds an Info.plist with one key in binary or XML form, so both formats are read. The buffer
// libplist allocates is released with free after it is copied.
QByteArray infoPlist(const char *identifier, bool binary)
{
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "CFBundleIdentifier", plist_new_string(identifier));
    char *data = nullptr;
    uint32_t length = 0;
    if (binary)
        plist_to_bin(root, &data, &length);
    else
        plist_to_xml(root, &data, &length);
    QByteArray bytes(data, length);
    free(data);
    plist_free(root);
    return bytes;
}
} // namespace

TEST(Extensions, ListsKernelExtensionsOutsideTheMakersNamespace)
{
    FakeMac mac;
    mac.writeFile("/System/Library/Extensions/AppleHID.kext/Contents/Info.plist",
                  infoPlist("com.apple.iokit.HID", false));
    mac.writeFile("/Library/Extensions/AppleBin.kext/Contents/Info.plist",
                  infoPlist("com.apple.bin", true));
    const QString vendor = mac.writeFile("/Library/Extensions/Vendor.kext/Contents/Info.plist",
                                         infoPlist("com.vendor.driver", true));
    const QString nested = mac.writeFile(
        "/System/Library/Extensions/AppleHID.kext/Contents/PlugIns/Adware.kext/Info.plist",
        infoPlist("net.adware.hook", false));
    const QString noIdentifier = mac.makeFolder("/Library/Extensions/Plain.kext/Contents");
    mac.makeFolder("/Library/Extensions/NotAKext.bundle");
    // A FIFO in place of Info.plist must not block the listing.
    const QString fifoKext = mac.makeFolder("/Library/Extensions/Fifo.kext/Contents");
    // mkfifo returns 0 on success. Opening a FIFO for reading waits for a writer, which is how the
    // listing would block.
    ASSERT_EQ(::mkfifo((fifoKext + "/Info.plist").toLocal8Bit().constData(), 0600), 0);

    // The order is not defined, so the match is unordered. Entries are bundle folders, not plist
    // paths, and the nested Adware.kext is found even though it sits inside an excluded bundle.
    EXPECT_THAT(
        Extensions::kernelExtensions(),
        testing::UnorderedElementsAre(
            mac.path("/Library/Extensions/Vendor.kext"),
            mac.path("/System/Library/Extensions/AppleHID.kext/Contents/PlugIns/Adware.kext"),
            mac.path("/Library/Extensions/Plain.kext"), mac.path("/Library/Extensions/Fifo.kext")));
    Q_UNUSED(vendor)
    Q_UNUSED(nested)
    Q_UNUSED(noIdentifier)
}

TEST(Extensions, OnlyTheMakersExtensionsGiveAnEmptyList)
{
    FakeMac mac;
    mac.writeFile("/System/Library/Extensions/A.kext/Contents/Info.plist",
                  infoPlist("com.apple.a", false));
    // When every extension is an Apple one, the result is an empty list.
    EXPECT_TRUE(Extensions::kernelExtensions().isEmpty());
}
