/*
 * Tests that browser extension collections find extension records on a fake machine for Chrome,
 * Firefox and Safari. A collection is read right after construction, so the scan happens when it
 * is built. seen() reduces each record to its root-relative file, user, profile and external flag
 * so records can be compared as values. sorted() removes the dependence on the order in which user
 * folders are listed. The last test checks the indented layout of the system report, with per-user
 * profiles and unowned packages.
 */
#include "ExtensionPackageBuilder.h"
#include "FakeMac.h"
#include "engine/ChromeExtCollection.h"
#include "engine/ChromeUsers.h"
#include "engine/FirefoxExtCollection.h"
#include "engine/SafariExtCollection.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

using Builder = ExtensionPackageBuilder;

namespace {
// The machine-wide Chrome folder. Packages found here carry no user, the profile name "Chrome",
// and the external flag.
const QString machineChromeExternal
    = "/Library/Application Support/Google/Chrome/External Extensions";

struct Seen
{
    QString file;
    QString user;
    QString profile;
    bool external;
    bool operator==(const Seen &) const = default;
};

// Cuts the fake root's length off each file path, so expectations are written as absolute machine
// paths such as /opt/pkg/described.crx.
QList<Seen> seen(const BrowserExtCollection &collection, const FakeMac &mac)
{
    QList<Seen> result;
    for (const BrowserExtensionPtr &record : collection.extensionList)
        result.append({record->filePath().mid(mac.root().size()), record->userName(),
                       record->profileName(), record->externalExtension()});
    return result;
}

// The users come in the folder listing's order; compare records regardless of it.
QList<Seen> sorted(QList<Seen> records)
{
    std::sort(records.begin(), records.end(),
              [](const Seen &a, const Seen &b) { return a.file < b.file; });
    return records;
}

// Lets gtest print mismatched records as readable lines instead of raw bytes.
std::ostream &operator<<(std::ostream &out, const Seen &s)
{
    return out << s.file.toStdString() << " user=" << s.user.toStdString()
               << " profile=" << s.profile.toStdString() << " external=" << s.external;
}
} // namespace

// profileNames returns the keys of profile.info_cache in order. Text that is not JSON, or JSON
// without info_cache, gives no value at all, and value_or makes that case visible as {"none"}.
// getChromeUsers here returns an engaged but empty list, not an empty optional.
TEST(BrowserChromeUsers, ProfilesFromLocalState)
{
    EXPECT_EQ(ChromeUsers::profileNames(
                  R"({"profile": {"info_cache": {"Default": {}, "Profile 1": {}}}})")
                  .value_or(QStringList {"none"}),
              (QStringList {"Default", "Profile 1"}));
    EXPECT_FALSE(ChromeUsers::profileNames("not json").has_value());
    EXPECT_FALSE(ChromeUsers::profileNames(R"({"profile": {}})").has_value());
    FakeMac mac;
    EXPECT_EQ(ChromeUsers::getChromeUsers(mac.path("/Users/alice")).value(), QStringList());
}

TEST(BrowserChromeExtCollection, ProfilesExternalFoldersAndDescribedPackages)
{
    FakeMac mac;
    ChromeProfileBuilder alice(mac, "/Users/alice");
    // The "../../escape" profile is listed in Local State, but no record comes from it, because
    // the expected list names only Default and Profile 1.
    alice.writeLocalState({"Default", "Profile 1", "../../escape"});
    for (const char *profile : {"Default", "Profile 1"})
        for (const char *id : {"aaaa", "bbbb"})
            alice.addExtension(profile, id, "1.0_0", Builder::manifest(id));
    mac.writeFile(
        "/Users/alice/Library/Application Support/Google/Chrome/Default/Extensions/.DS_Store");
    // A CRX 2 package whose manifest is an empty object. The description file below points at it.
    mac.writeFile("/opt/pkg/described.crx", Builder::crx2(Builder::zip({{"manifest.json", "{}"}})));
    alice.addFile("Default/External Extensions/cccc.json",
                  R"({"external_crx": "/opt/pkg/described.crx"})");

    ChromeProfileBuilder bob(mac, "/Users/bob");
    bob.addFile("External Extensions/dddd.json", "{}");
    mac.writeFile(machineChromeExternal + "/eeee.crx", "x");
    mac.writeFile(machineChromeExternal + "/.DS_Store");

    ChromeExtCollection collection;
    const QString aliceChrome = "/Users/alice/Library/Application Support/Google/Chrome";
    // The description cccc.json is recorded under alice's Default profile, and the package it
    // names is recorded separately with no user or profile. bob has no Local State, yet his
    // top-level description is still recorded under the profile "Chrome". Neither .DS_Store file
    // produces a record.
    const QList<Seen> expected = {
        {aliceChrome + "/Default/Extensions/aaaa", "alice", "Default", false},
        {aliceChrome + "/Default/Extensions/bbbb", "alice", "Default", false},
        {aliceChrome + "/Profile 1/Extensions/aaaa", "alice", "Profile 1", false},
        {aliceChrome + "/Profile 1/Extensions/bbbb", "alice", "Profile 1", false},
        {aliceChrome + "/Default/External Extensions/cccc.json", "alice", "Default", false},
        {"/opt/pkg/described.crx", "", "", false},
        {machineChromeExternal + "/eeee.crx", "", "Chrome", true},
        {"/Users/bob/Library/Application Support/Google/Chrome/External Extensions/dddd.json",
         "bob", "Chrome", false},
    };
    EXPECT_EQ(sorted(seen(collection, mac)), sorted(expected));
    EXPECT_EQ(collection.userNameList, (QStringList {"alice", "bob"}));
    // Each profile name appears once, in first-seen order. Records with an empty profile, such as
    // the described package, add no entry.
    EXPECT_EQ(collection.profileNameList, (QStringList {"Default", "Profile 1", "Chrome"}));
    // Three records: aaaa, bbbb and the description file. The described package has no profile, so
    // it is not counted.
    EXPECT_EQ(collection.extensionsForBrowserProfile("Default", "alice").size(), 3);
    // Indexes below zero or at the count give nullptr rather than reading outside the list.
    EXPECT_EQ(collection.getExtension(-1), nullptr);
    EXPECT_EQ(collection.getExtension(collection.getExtensionCount()), nullptr);
    // The collection hands back an empty name for record 0 right after the scan.
    EXPECT_TRUE(collection.getExtensionName(0).isEmpty());
}

// Three sources are scanned: the machine's application folder, which gives profile "shared" and no
// user; each user's Firefox profiles, where the profile is the profile folder's name; and a user's
// own application folder, which gives the user but no profile. carol has no files and yields
// nothing.
TEST(BrowserFirefoxExtCollection, ApplicationFoldersAndProfiles)
{
    FakeMac mac;
    mac.addUser("carol");
    const QString app
        = "/Application Support/Mozilla/Extensions/{ec8030f7-c20a-464f-9b0e-13a3a9e97384}";
    mac.writeFile("/Library" + app + "/shared/extensions/machine.xpi", "x");
    mac.writeFile(
        "/Users/alice/Library/Application Support/Firefox/Profiles/xyz.default/extensions/a.xpi",
        "x");
    mac.writeFile("/Users/alice/Library/Application "
                  "Support/Firefox/Profiles/xyz.default/extensions/.DS_Store");
    mac.writeFile("/Users/bob/Library" + app + "/loose@example.org.xpi", "x");

    FirefoxExtCollection collection;
    const QList<Seen> expected = {
        {"/Library" + app + "/shared/extensions/machine.xpi", "", "shared", false},
        {"/Users/alice/Library/Application Support/Firefox/Profiles/xyz.default/extensions/a.xpi",
         "alice", "xyz.default", false},
        {"/Users/bob/Library" + app + "/loose@example.org.xpi", "bob", "", false},
    };
    EXPECT_EQ(sorted(seen(collection, mac)), sorted(expected));
    // The loose package's empty profile is left out of the profile list.
    EXPECT_EQ(collection.profileNameList, (QStringList {"shared", "xyz.default"}));
}

// Only the .safariextz file counts. The plist and .DS_Store are skipped, and the user name also
// serves as the profile name.
TEST(BrowserSafariExtCollection, OnlyPackagesOfEachUser)
{
    FakeMac mac;
    for (const char *name : {"a.safariextz", "b.plist", ".DS_Store"})
        mac.writeFile(QStringLiteral("/Users/bob/Library/Safari/Extensions/") + name, "x");
    SafariExtCollection collection;
    const QList<Seen> expected
        = {{"/Users/bob/Library/Safari/Extensions/a.safariextz", "bob", "bob", false}};
    EXPECT_EQ(sorted(seen(collection, mac)), sorted(expected));
    EXPECT_EQ(collection.userNameList, QStringList {"bob"});
}

TEST(BrowserExtCollectionReport, UserProfilesAndUnownedPackagesUnderEveryUser)
{
    FakeMac mac;
    ChromeProfileBuilder alice(mac, "/Users/alice");
    alice.writeLocalState({"Default", "Profile 1"});
    alice.addExtension("Default", "aaaa", "1.0", Builder::manifest("Alpha"));
    alice.addExtension("Profile 1", "bbbb", "1.0", Builder::manifest("Beta"));
    mac.writeFile("/opt/pkg/p.crx",
                  Builder::crx2(Builder::zip({{"manifest.json", Builder::manifest("Pkg")}})));
    alice.addFile("Default/External Extensions/c.json", R"({"external_crx": "/opt/pkg/p.crx"})");
    ChromeProfileBuilder bob(mac, "/Users/bob");
    bob.writeLocalState({"Default"});
    bob.addExtension("Default", "dddd", "1.0", Builder::manifest("Delta"));

    ChromeExtCollection collection;
    const QStringList lines = collection.getSystemReportInfoExt();
    QStringList shape;
    // Path and Modified lines are cut after their colon, because they carry machine paths and
    // times; the shape of the report is compared instead.
    for (const QString &line : lines) {
        if (line.trimmed().startsWith("Path:") || line.trimmed().startsWith("Modified:"))
            shape.append(line.left(line.indexOf(':') + 1));
        else
            shape.append(line);
    }
    const QStringList block2 = {"        Path:", "        Modified:", " "};
    const QStringList block1 = {"    Path:", "    Modified:", " "};
    QStringList aliceLines = {"alice", "    Default", "        Name: Alpha"};
    // Under each profile, a named entry sits at eight spaces and is followed by its path, its time
    // and a " " separator. The described package Pkg appears under Default with the same indent.
    // As an unowned package it also appears at four spaces under every user, bob included.
    aliceLines << block2 << "        Name: Pkg" << block2 << "    Profile 1"
               << "        Name: Beta" << block2 << "    Name: Pkg" << block1;
    QStringList bobLines = {"bob", "    Default", "        Name: Delta"};
    bobLines << block2 << "    Name: Pkg" << block1;
    // The order of users follows the folder listing, so the expected blocks are joined in
    // whichever order the collection found them.
    const bool aliceFirst = collection.userNameList.first() == "alice";
    EXPECT_EQ(shape, aliceFirst ? aliceLines + bobLines : bobLines + aliceLines);
    const int alpha = int(lines.indexOf("        Name: Alpha"));
    EXPECT_TRUE(lines.value(alpha + 1).endsWith("/Default/Extensions/aaaa"));
    // The Modified line carries a UTC timestamp in yyyy-MM-dd HH:mm:ss +0000 form.
    EXPECT_TRUE(lines.value(alpha + 2).contains(
        QRegularExpression(R"(Modified: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000$)")));
}
