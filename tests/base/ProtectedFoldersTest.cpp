#include "base/ProtectedFolders.h"

#include "FakeMac.h"
#include "platform/MachineRoot.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

// Whether a removal may take a path: never what is, holds or lies inside a folder the program
// keeps, found by the folders' identity on disk as well as by their text.
TEST(ProtectedFolders, NothingThatIsHoldsOrLiesInsideAKeptFolderMayGo)
{
    FakeMac mac;
    MachineRoot::reload();
    const QString quarantine
        = mac.makeFolder("/Library/Application Support/com.tessaly.quarantine");
    mac.writeFile("/Library/Application Support/com.tessaly.quarantine/catalog.dat");
    mac.makeLink(mac.path("/Library/Application Support"), "/Users/alice/support-link");
    mac.makeLink(quarantine, "/Users/alice/q-link");
    const QString removals = mac.makeFolder("/Users/alice/.Trash/Tessaly Removals");
    const QString data = mac.scratch() + "/xdg/data/Tessaly";
    QDir().mkpath(data);

    const struct
    {
        QString path;
        const char *why; // the start of the reason; "" when the path may go
    } rows[] = {
        {mac.root(), "it holds"},
        {mac.path("/Library"), "it holds"},
        {mac.path("/Library/Application Support"), "it holds"},
        {mac.path("/Library/Application Support/"), "it holds"},
        {mac.path("/Library/Application Support/x/.."), "it holds"},
        {quarantine, "it is"},
        {quarantine + "/catalog.dat", "it lies inside"},
        {quarantine + "/not-yet-there", "it lies inside"},
        {mac.path("/Library/Application Support/Tessaly"), "it is"},
        {data + "/log.txt", "it lies inside"},
        {mac.scratch() + "/xdg", "it holds"},
        {removals, "it is"},
        {mac.path("/Users/alice/.Trash"), "it holds"},
        // The same folders under another name: through a link on the way.
        {mac.path("/Users/alice/support-link/com.tessaly.quarantine"), "it is"},
        {mac.path("/Users/alice/q-link/catalog.dat"), "it lies inside"},
        // A link is an entry of its own: moving it moves no folder.
        {mac.path("/Users/alice/q-link"), ""},
        {mac.path("/Library/Application Support/com.tessaly.quarantine-helper"), ""},
        {mac.path("/Library/Application Support/Other"), ""},
        {mac.path("/Users/alice/.Trash/Other"), ""},
        {mac.path("/Users/bob"), ""},
    };
    for (const auto &row : rows) {
        const QString why = ProtectedFolders::whyProtected(row.path, {removals});
        EXPECT_TRUE(QString::fromLatin1(row.why).isEmpty() ? why.isEmpty()
                                                           : why.startsWith(row.why))
            << row.path.toStdString() << ": " << why.toStdString();
    }
    EXPECT_TRUE(ProtectedFolders::whyProtected(mac.path("/Users/alice/.Trash")).isEmpty())
        << "the removal folder is protected where it is the destination";
}
