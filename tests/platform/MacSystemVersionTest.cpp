/*
 * Checks that MacSystemVersion::text() turns the SystemVersion.plist found on a FakeMac disk into
 * a line such as "Version 10.12.1 (Build 16B2657)". It falls back to "Version unknown" when the
 * list is missing or malformed, or when it holds no usable version text. It does the same when the
 * list is planted as a link, sits behind a linked folder, is a pipe, or is larger than the cap.
 * Each case builds its own FakeMac before calling text(). A build that does not read as a build is
 * dropped while the version is still shown.
 */
#include "platform/MacSystemVersion.h"

#include "FakeMac.h"
#include "LogCapture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {
// The list's path as the Mac disk names it; it is passed unchanged to FakeMac's writeFile,
// makeFifo and makeLink.
const QString listPath = QStringLiteral("/System/Library/CoreServices/SystemVersion.plist");

// Wraps raw key and value elements in the XML header and a single top-level dict, so each case
// writes only the entries it varies.
QByteArray versionList(const QByteArray &entries)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries
        + "</dict></plist>\n";
}

// A complete list with name, version and build. It serves as the good case and as the content
// hidden behind links, so a refusal in the hostile test cannot come from bad contents.
const QByteArray sierra = versionList("<key>ProductName</key><string>Mac OS X</string>"
                                      "<key>ProductVersion</key><string>10.12.1</string>"
                                      "<key>ProductBuildVersion</key><string>16B2657</string>");
} // namespace

TEST(MacSystemVersion, DescribesTheScannedMachineFromItsVersionList)
{
    const struct
    {
        const char *name;
        QByteArray list; // empty: no file
        QString text;
    } cases[] = {
        {"version and build", sierra, "Version 10.12.1 (Build 16B2657)"},
        {"version only", versionList("<key>ProductVersion</key><string>10.9</string>"),
         "Version 10.9"},
        {"no list", {}, "Version unknown"},
        {"not a property list", "10.12.1", "Version unknown"},
        {"no dictionary", "<plist version=\"1.0\"><array/></plist>", "Version unknown"},
        {"build without a version",
         versionList("<key>ProductBuildVersion</key><string>16B2657</string>"), "Version unknown"},
        {"version of another type", versionList("<key>ProductVersion</key><integer>10</integer>"),
         "Version unknown"},
        {"text that is no version",
         versionList("<key>ProductVersion</key><string>10.12\nSystem uptime: 99d</string>"),
         "Version unknown"},
        {"build that is no build",
         versionList("<key>ProductVersion</key><string>11.2</string>"
                     "<key>ProductBuildVersion</key><string>20D64 (patched)</string>"),
         "Version 11.2"},
    };
    // A fresh FakeMac per case keeps the cases apart; the "no list" case writes nothing at all.
    for (const auto &c : cases) {
        FakeMac mac;
        if (!c.list.isEmpty())
            mac.writeFile(listPath, c.list);
        // The case name labels any failure.
        EXPECT_EQ(MacSystemVersion::text(), c.text) << c.name;
    }
}

TEST(MacSystemVersion, HostileListsAreNotFollowedOrReadWhole)
{
    LogCapture log;
    const struct
    {
        const char *name;
        std::function<void(const FakeMac &)> plant;
    } cases[] = {
        {"the list is a link",
         [](const FakeMac &mac) {
             mac.writeFile("/Elsewhere/SystemVersion.plist", sierra);
             // The planted file holds the good list, so only declining to follow the link at the
             // list's own path yields "Version unknown".
             mac.makeLink(mac.path("/Elsewhere/SystemVersion.plist"), listPath);
         }},
        {"a folder on the way is a link",
         [](const FakeMac &mac) {
             mac.writeFile("/Elsewhere/CoreServices/SystemVersion.plist", sierra);
             // /System/Library is made a real folder, so the only link on the way is CoreServices
             // itself.
             mac.makeFolder("/System/Library");
             mac.makeLink(mac.path("/Elsewhere/CoreServices"), "/System/Library/CoreServices");
         }},
        {"a pipe", [](const FakeMac &mac) { mac.makeFifo(listPath); }},
        {"larger than any version list",
         [](const FakeMac &mac) {
             // The padding alone is maxFileSize bytes, so the file exceeds the cap, and the
             // version lies after it. "Version unknown" thus shows nothing past the cap was used.
             mac.writeFile(listPath,
                           versionList("<key>Padding</key><string>"
                                       + QByteArray(MacSystemVersion::maxFileSize, 'x')
                                       + "</string><key>ProductVersion</key><string>10.12.1"
                                         "</string>"));
         }},
    };
    for (const auto &c : cases) {
        FakeMac mac;
        c.plant(mac);
        EXPECT_EQ(MacSystemVersion::text(), "Version unknown") << c.name;
    }
}
