/*
 * Checks MachineRoot, which maps paths between the Mac disk and the host through a root set by
 * FakeMac or by the TESSALY_ROOT variable. It also checks ProductSettings' fallback to a caller's
 * default. Tests that change TESSALY_ROOT call reload() afterwards to pick up the new root, and
 * the last test puts the fake root back.
 */
#include "platform/MachineRoot.h"

#include "FakeMac.h"
#include "platform/ProductSettings.h"

#include <QDir>

#include <gtest/gtest.h>
#include <unistd.h>

TEST(MachineRoot, MapsMacPathsBelowTheCanonicalRoot)
{
    FakeMac mac;
    // Under FakeMac the root is the fake disk, not the host's /, so isHostRoot is false.
    EXPECT_EQ(MachineRoot::root(), mac.root());
    EXPECT_FALSE(MachineRoot::isHostRoot());
    EXPECT_EQ(MachineRoot::hostPath("/Users/alice"), mac.root() + "/Users/alice");
    // A path already under the root is left as it is rather than prefixed twice.
    EXPECT_EQ(MachineRoot::hostPath(mac.root() + "/Library"), mac.root() + "/Library");
    // A relative path is returned unchanged.
    EXPECT_EQ(MachineRoot::hostPath("relative/x"), "relative/x");
    EXPECT_EQ(MachineRoot::macPath(mac.root() + "/Library/x"), "/Library/x");
    // macPath strips the root only from paths below it; others come back unchanged.
    EXPECT_EQ(MachineRoot::macPath("/elsewhere"), "/elsewhere");
}

TEST(MachineRoot, RootGivenThroughALinkIsMadeCanonical)
{
    FakeMac mac;
    const QString link = mac.scratch() + "/root-link";
    // The link points at the canonical root, so root() equal to mac.root() after reload shows the
    // link was resolved.
    ASSERT_EQ(::symlink(mac.root().toLocal8Bit().constData(), link.toLocal8Bit().constData()), 0);
    qputenv("TESSALY_ROOT", link.toLocal8Bit());
    MachineRoot::reload();
    EXPECT_EQ(MachineRoot::root(), mac.root());
}

TEST(ProductSettings, FallsBackToTheCallersDefault)
{
    FakeMac mac;
    EXPECT_EQ(ProductSettings::text("Network/ProbeHost", "example.org"), "example.org");
    mac.setProductSetting("Network/ProbeHost", "127.0.0.1");
    // Once the setting exists, its value wins over the default.
    EXPECT_EQ(ProductSettings::text("Network/ProbeHost", "example.org"), "127.0.0.1");
}

TEST(MachineRoot, ARootWithoutARealUsersFolderIsNoMacDisk)
{
    FakeMac mac;
    MachineRoot::reload();
    EXPECT_EQ(MachineRoot::problem(), "");
    // "Users" must be the disk's own folder: a link to one elsewhere does not make a Mac.
    const QString other = mac.scratch() + "/other";
    ASSERT_TRUE(QDir().mkpath(other + "/elsewhere"));
    ASSERT_EQ(::symlink(qPrintable(other + "/elsewhere"), qPrintable(other + "/Users")), 0);
    // Two roots lack a real Users folder: the fake disk's Library, which has none, and a folder
    // whose Users is a link to another folder.
    for (const QString &root : {mac.path("/Library"), other}) {
        qputenv("TESSALY_ROOT", root.toLocal8Bit());
        MachineRoot::reload();
        EXPECT_TRUE(MachineRoot::problem().startsWith(
            root + " is no macOS system disk: it has no \"Users\" folder."))
            << MachineRoot::problem().toStdString();
        // The message also carries a sudo command line that names TESSALY_ROOT.
        EXPECT_TRUE(MachineRoot::problem().contains("sudo TESSALY_ROOT="));
    }
    // Restores the variable and the root to the fake disk, so the rejected root is not left in
    // effect.
    qputenv("TESSALY_ROOT", mac.root().toLocal8Bit());
    MachineRoot::reload();
}
