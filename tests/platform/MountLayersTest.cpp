#include "platform/MountLayers.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {
using Layers = QList<QByteArray>;
}

// Idmapped mounts and overlays are told from the rest, an overlay with every folder it names
// (the table's octal escapes undone, "\" escapes and "::" in lowerdir, the newer per-layer
// options); what cannot be told is said, never taken for an ordinary mount.
TEST(MountLayers, TellsIdmappedMountsAndOverlayLayers)
{
    const QByteArray table
        = "28 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
          "46 28 8:1 /home/eve /srv/view rw,relatime,idmapped - ext4 /dev/sda1 rw\n"
          "47 28 8:1 /home/eve /srv/idmapped rw,relatime - ext4 /dev/sda1 rw,idmapped\n"
          "49 28 0:41 / /srv/ov rw - overlay overlay rw,lowerdir=/l\\040a\\134:b\\134\\054c:/l2::"
          "/data,upperdir=/u,workdir=/w,uuid=on\n"
          "50 28 0:42 / /srv/ov2 rw shared:4 - overlay overlay ro,lowerdir+=/a:b,lowerdir+=/c,"
          "datadir+=/d\n"
          "51 28 0:43 / /srv/ov3 rw - overlay overlay rw,upperdir=/u,workdir=/w\n"
          "52 28 0:44 / /srv/odd rw\n";
    const MountLayers mounts = MountLayers::fromMountInfo(table);
    for (const int id : {28, 46, 47, 49, 50, 51, 52})
        EXPECT_TRUE(mounts.lists(id)) << id;
    EXPECT_FALSE(mounts.lists(53));
    // An ordinary mount, and "idmapped" only among the super options, show nothing.
    EXPECT_EQ(mounts.shown(28), nullptr);
    EXPECT_EQ(mounts.shown(47), nullptr);

    ASSERT_NE(mounts.shown(46), nullptr);
    EXPECT_TRUE(mounts.shown(46)->idmapped);
    EXPECT_FALSE(mounts.shown(46)->overlay);

    ASSERT_NE(mounts.shown(49), nullptr);
    EXPECT_TRUE(mounts.shown(49)->overlay);
    EXPECT_EQ(mounts.shown(49)->untold, QString());
    EXPECT_EQ(mounts.shown(49)->layers, (Layers {"/l a:b,c", "/l2", "/data", "/u", "/w"}));
    ASSERT_NE(mounts.shown(50), nullptr);
    EXPECT_EQ(mounts.shown(50)->layers, (Layers {"/a:b", "/c", "/d"}));

    ASSERT_NE(mounts.shown(51), nullptr);
    EXPECT_EQ(mounts.shown(51)->untold, "its line in the mount table names no lower layer");
    ASSERT_NE(mounts.shown(52), nullptr);
    EXPECT_EQ(mounts.shown(52)->untold, "its line in the mount table cannot be read");
}

// A line past the bound is cut as it is read, whatever its length: what its kept part tells is
// used, and a mount whose options or layers lie past the cut is untold.
TEST(MountLayers, ALineCutAtTheBoundIsToldOnlyAsFarAsItGoes)
{
    const QByteArray far(300, 'x');
    const QByteArray table = "28 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                             "60 28 8:1 / /a rw,idmapped - ext4 /dev/sda1 rw,"
        + far + "\n61 28 0:45 / /b rw - overlay overlay rw,lowerdir=/l,upperdir=/" + far
        + "\n62 28 8:1 / /" + far + " rw - ext4 /dev/sda1 rw\n"
        + "63 28 0:46 / /c rw - overlay overlay rw,lowerdir=/l\n";
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    ASSERT_EQ(::write(pipe[1], table.constData(), size_t(table.size())), table.size());
    ::close(pipe[1]);
    const MountLayers mounts = MountLayers::read(pipe[0], 100);
    ::close(pipe[0]);
    EXPECT_EQ(mounts.error(), QString());

    EXPECT_EQ(mounts.shown(28), nullptr);
    ASSERT_NE(mounts.shown(60), nullptr);
    EXPECT_TRUE(mounts.shown(60)->idmapped);
    EXPECT_EQ(mounts.shown(60)->untold, QString());
    const QString cut = "its line in the mount table is longer than 100 bytes";
    for (const int id : {61, 62}) {
        ASSERT_NE(mounts.shown(id), nullptr) << id;
        EXPECT_EQ(mounts.shown(id)->untold, cut) << id;
    }
    // The line after a cut one is read whole.
    ASSERT_NE(mounts.shown(63), nullptr);
    EXPECT_EQ(mounts.shown(63)->layers, Layers {"/l"});
}
