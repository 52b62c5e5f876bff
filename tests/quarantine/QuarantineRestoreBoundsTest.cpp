#include "quarantine/QuarantineRestoreBounds.h"

#include "FakeMac.h"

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
