#include "quarantine/QuarantineRestoreBounds.h"

#include "FakeMac.h"
#include "platform/MachineRoot.h"
#include "quarantine/QuarantineItem.h"

#include <QScopeGuard>

#include <gtest/gtest.h>

// Once confined, a restore acts only on plain absolute paths below the machine's root that no
// link on the disk leads to; before, on any path.
TEST(QuarantineRestoreBoundsTest, OnlyPlainPathsBelowTheRootWithoutALinkOnTheWay)
{
    FakeMac mac;
    mac.writeFile("/Library/Evil/agent.plist");
    mac.makeLink(mac.path("/Library"), "/Users/alice/Lib");
    EXPECT_EQ(QuarantineRestoreBounds::whyRefused("/etc/passwd"), "");
    QuarantineRestoreBounds::confineToMachine(true);
    const auto unconfine = qScopeGuard([] { QuarantineRestoreBounds::confineToMachine(false); });

    const QString outside = "which is not on the disk named now (" + mac.root() + ")";
    const QString linked
        = "which is reached through a link on the disk named now (" + mac.root() + ")";
    const QList<QPair<QString, QString>> cases {
        {mac.path("/Library/Evil/agent.plist"), ""},
        {mac.path("/Library/Evil/new folder/new file"), ""},
        {"/etc/passwd", outside},
        {mac.root(), outside},
        {mac.root() + "2/Library/agent.plist", outside},
        {mac.root() + "/Library/../../etc/passwd", outside},
        {mac.root() + "/Library/./Evil", outside},
        {mac.root() + "//Library/Evil", outside},
        {mac.root() + "/Library/Evil/", outside},
        {"Library/Evil", outside},
        {"", outside},
        {mac.path("/Users/alice/Lib/Evil/agent.plist"), linked},
        {mac.path("/Users/alice/Lib"), ""}, // the link itself is an entry of the disk
    };
    for (const auto &[path, why] : cases)
        EXPECT_EQ(QuarantineRestoreBounds::whyRefused(path), why) << path.toStdString();
}

// An item restores at its path on its disk, below the root named now: entries that recorded
// their disk's root, and entries of earlier versions that did not (taken below the root named
// now, or from their first folder that is a macOS disk's own top folder and is there, into a
// folder that is there: none is made for a guess). With no disk named, none.
TEST(QuarantineRestoreBoundsTest, AnItemGoesBackToItsPathOnTheDiskNamedNow)
{
    FakeMac mac;
    mac.writeFile("/Users/alice/Library/agent.plist");
    mac.makeFolder("/tmp/mnt/Users");
    QuarantineRestoreBounds::confineToMachine(true);
    const auto unconfine = qScopeGuard([&] {
        QuarantineRestoreBounds::confineToMachine(false);
        ::setenv("TESSALY_ROOT", QFile::encodeName(mac.root()).constData(), 1);
        MachineRoot::reload();
    });
    MachineRoot::reload();
    struct Case
    {
        QString filePath;
        QString machineRoot;
        QString destination;
    };
    const QString file = "/Users/alice/Library/agent.plist";
    const QList<Case> cases {
        {mac.root() + file, mac.root(), mac.root() + file},
        {"/mnt/a" + file, "/mnt/a", mac.root() + file},
        {"/media/bob/Macintosh HD" + file, "/media/bob/Macintosh HD", mac.root() + file},
        {file, "/", mac.root() + file},
        {"/mnt/b" + file, "/mnt/a", ""},
        {mac.root() + file, "", mac.root() + file},
        {"/mnt/a" + file, "", mac.root() + file},
        {"/mnt/a/Absent/agent.plist", "", ""},
        // A folder of the disk's top that is no macOS top folder anchors nothing.
        {"/tmp/mnt" + file, "", mac.root() + file},
        {"/mnt/a/tmp/mnt/agent.plist", "", ""},
        {"/tmp/agent.plist", "", ""},
        {"/mnt/a/Users/alice/Library/Gone/agent.plist", "", ""},
        {"/mnt/a/Users", "", ""},
        // Below the root named now, or with the disk recorded, folders are made again.
        {mac.root() + "/Users/alice/Library/Gone/agent.plist", "",
         mac.root() + "/Users/alice/Library/Gone/agent.plist"},
        {"/mnt/a/Users/alice/Library/Gone/agent.plist", "/mnt/a",
         mac.root() + "/Users/alice/Library/Gone/agent.plist"},
        {"/mnt/a/../etc/passwd", "/mnt/a", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.filePath.toStdString() + " from " + c.machineRoot.toStdString());
        QuarantineItem item;
        item.setFilePath(c.filePath);
        item.setMachineRoot(c.machineRoot);
        QString why;
        EXPECT_EQ(QuarantineRestoreBounds::destination(item, &why), c.destination);
        EXPECT_EQ(why.isEmpty(), !c.destination.isEmpty()) << why.toStdString();
    }

    ::unsetenv("TESSALY_ROOT");
    MachineRoot::reload();
    QuarantineItem item;
    item.setFilePath(file);
    item.setMachineRoot("/");
    QString why;
    EXPECT_EQ(QuarantineRestoreBounds::destination(item, &why), "");
    EXPECT_TRUE(why.startsWith("and a restore acts only on a disk named in TESSALY_ROOT"))
        << why.toStdString();
}
