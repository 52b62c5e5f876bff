/*
 * Builds the machine that scan tests start from and reads scan output back. plantAdware writes
 * detectable items and clean neighbours into the FakeMac and returns rules that match only the
 * detectable ones. expectedDetections gives the listing lines a scan should print, and
 * listedFindings cuts those lines out of kavo's output so tests can compare the two lists whole.
 */
#include "ScanCmdFixture.h"

namespace {
// Two login items; only "CouponPilot Agent" is named by a rule, and "Calendar Sync" must stay
// unlisted.
const QString loginItems = QStringLiteral(
    R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>SessionItems</key><dict><key>CustomListItems</key><array>
<dict><key>Name</key><string>Calendar Sync</string></dict>
<dict><key>Name</key><string>CouponPilot Agent</string></dict>
</array></dict></dict></plist>
)");
} // namespace

QString plantAdware(const FakeMac &mac)
{
    mac.writeFile("/Users/alice/Library/Application Support/Glimmerbar/settings.txt", "toolbar");
    mac.writeFile("/Library/LaunchDaemons/com.glimmerbar.helper.plist", "<plist/>");
    // No rule names this plist, so it must not be listed.
    mac.writeFile("/Library/LaunchDaemons/com.example.backup.plist", "<plist/>");
    // The content rule needs a name matching ^glimmer.*\.js$ and the text glimmerbar.example.
    // glimmer-cache.js has both, while glimmer-clean.js has the name but not the content.
    mac.writeFile("/Users/bob/Library/Caches/glimmer-cache.js",
                  "var endpoint = 'https://glimmerbar.example/track';");
    mac.writeFile("/Users/bob/Library/Caches/glimmer-clean.js", "var x = 1;");
    mac.writeFile("/Users/alice/Library/Application Support/Google/Chrome/Local State",
                  R"({"profile":{"info_cache":{"Default":{"name":"Alice"}}}})");
    // The extension is found by its manifest name, "Glimmerbar Search", but is listed as its
    // extensionId folder.
    mac.writeFile("/Users/alice/Library/Application Support/Google/Chrome/Default/Extensions/"
                      + extensionId + "/2.1.0_0/manifest.json",
                  R"({"name":"Glimmerbar Search","version":"2.1.0","manifest_version":2})");
    // The YARA rule's string sits in tnsync.dat and not in notes.txt beside it.
    mac.writeFile("/Users/bob/Library/Application Support/tnsync.dat",
                  "blob\nTABNUDGE-PAYLOAD-V1\n");
    mac.writeFile("/Users/bob/Library/Application Support/notes.txt", "nothing here");
    // An empty folder is still a path item and must be listed.
    mac.makeFolder("/Users/alice/Library/Application Support/TabNudge Empty");
    mac.writeFile("/Users/bob/Library/Preferences/com.apple.loginitems.plist", loginItems.toUtf8());
    // Non-ASCII names check that é survives matching and printing.
    mac.writeFile(QString::fromUtf8("/Users/alice/Library/Application Support/R\u00e9clame "
                                    "Caf\u00e9/ad.txt"),
                  "ad");
    return QString::fromUtf8(R"(<zelkmsigs version="2.0.1" modified="2026-12-01">
  <adware name="Glimmerbar">
    <item type="path" relativeTo="home">Library/Application Support/Glimmerbar</item>
    <item type="path" restart="true">/Library/LaunchDaemons/com.glimmerbar.helper.plist</item>
    <item type="contentAtPath" relativeTo="home" filename="^glimmer.*\.js$" havingContent="glimmerbar\.example" recursionDepth="1">Library/Caches</item>
    <item type="extName">^Glimmerbar Search$</item>
  </adware>
  <adware name="TabNudge">
    <item type="yara" scanPath="Library/Application Support" relativeTo="home" recursionDepth="1"><![CDATA[
rule tabnudge { strings: $m = "TABNUDGE-PAYLOAD-V1" condition: $m }
]]></item>
    <item type="path" relativeTo="home">Library/Application Support/TabNudge Empty</item>
  </adware>
  <pup name="CouponPilot">
    <item type="login">CouponPilot Agent</item>
  </pup>
  <adware name="R\u00e9clame">
    <item type="path" relativeTo="home">Library/Application Support/R\u00e9clame Caf\u00e9</item>
  </adware>
</zelkmsigs>)")
        .replace(QStringLiteral("\\u00e9"), QChar(0xE9));
}

QStringList expectedDetections(const FakeMac &mac)
{
    // Tests compare this with listedFindings as a whole list, so order, count and text must match
    // kavo's listing exactly.
    return {
        "Glimmerbar : " + mac.path("/Users/alice/Library/Application Support/Glimmerbar"),
        "Glimmerbar : " + mac.path("/Library/LaunchDaemons/com.glimmerbar.helper.plist"),
        "Glimmerbar : " + mac.path("/Users/bob/Library/Caches/glimmer-cache.js"),
        "Glimmerbar : "
            + mac.path("/Users/alice/Library/Application Support/Google/Chrome/Default/Extensions/"
                       + extensionId),
        "TabNudge : " + mac.path("/Users/bob/Library/Application Support/tnsync.dat"),
        "TabNudge : " + mac.path("/Users/alice/Library/Application Support/TabNudge Empty"),
        "CouponPilot : Login item named: CouponPilot Agent for user: bob",
        QString::fromUtf8("R\u00e9clame : ")
            + mac.path(QString::fromUtf8("/Users/alice/Library/Application Support/R\u00e9clame "
                                         "Caf\u00e9")),
    };
}

QStringList listedFindings(const QString &out)
{
    // 18 below is the length of "Detected threats:\n".
    const qsizetype from = out.indexOf("Detected threats:\n");
    const qsizetype to = out.indexOf("\nFiles detected: ");
    // Returns an empty list if either marker is missing or they appear out of order.
    if (from < 0 || to <= from)
        return {};
    // The cut ends before the newline that precedes "Files detected:", so splitting gives one
    // entry per finding with no empty tail.
    return out.mid(from + 18, to - from - 18).split('\n');
}
