/*
 * Tests for single extension records and the parsers behind them: CRX header parsing, Chrome names
 * from packages, manifests, locales and external description files, Firefox names from install.rdf
 * or manifest.xml, and Safari xar packages. Each record is built from a path on a FakeMac. getName
 * reads the package, and matchesSignature tests a name pattern and a content pattern, both without
 * regard to case. Later tests pin down the scan limits: packages are read in memory, so
 * extractionPath stays empty and nothing is left in the temporary folder. Members over the cap or
 * outside the package are skipped and counted in ScanSkips, and links are never followed.
 */
#include "ExtensionPackageBuilder.h"
#include "FakeMac.h"
#include "base/FolderPaths.h"
#include "base/ScanSkips.h"
#include "base/Utility.h"
#include "engine/ChromeExtension.h"
#include "engine/CrxHeader.h"
#include "engine/FirefoxExtension.h"
#include "engine/SafariExtension.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QScopeGuard>
#include <QtEndian>

#include <gtest/gtest.h>

using Builder = ExtensionPackageBuilder;

namespace {
// Four little-endian bytes, used to build CRX headers by hand.
QByteArray le(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// Hidden files are included, so a dot-file left in the temporary folder would show up too.
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    return files;
}

// The script contains ads.example, the content pattern that later tests search for.
const ArchiveEntries chromeFiles = {{"manifest.json", Builder::manifest("Coupon Helper")},
                                    {"js/background.js", "fetch('http://ads.example.test')"}};
} // namespace

TEST(BrowserCrxHeader, AcceptsVersion2And3AndRefusesBogusHeaders)
{
    const QByteArray zip = Builder::zip(chromeFiles);
    struct Case
    {
        const char *label;
        QByteArray package;
        bool ok;
        qint64 offset;
    };
    // A version 2 header is 16 bytes (magic, version and two lengths), and the payload starts
    // after both lengths: 16 + 294 + 256 = 566. A version 3 header is 12 bytes plus its one
    // length: 12 + 600 = 612. Lengths that run past the data, truncated headers and unknown
    // versions are refused.
    const Case cases[] = {
        {"v2", Builder::crx2(zip, 294, 256), true, 16 + 294 + 256},
        {"v2 empty key", Builder::crx2(zip, 0, 0), true, 16},
        {"v3", Builder::crx3(zip, 600), true, 12 + 600},
        {"no magic", QByteArray("PK\3\4") + le(2) + le(0) + le(0) + zip, false, 0},
        {"empty", QByteArray(), false, 0},
        {"truncated v2 header", QByteArray("Cr24") + le(2) + le(1), false, 0},
        {"truncated v3 header", QByteArray("Cr24") + le(3), false, 0},
        {"huge key length", QByteArray("Cr24") + le(2) + le(0xFFFFFFFF) + le(0xFFFFFFFF) + zip,
         false, 0},
        {"v3 header past end", QByteArray("Cr24") + le(3) + le(1000) + QByteArray(10, 'x'), false,
         0},
        {"unknown version", QByteArray("Cr24") + le(7) + le(0) + le(0), false, 0},
    };
    for (const Case &c : cases) {
        const CrxHeader header = CrxHeader::parse(c.package);
        EXPECT_EQ(header.ok(), c.ok) << c.label << ": " << header.error().toStdString();
        // A refusal must always come with an error message, so callers can report why.
        if (c.ok)
            EXPECT_EQ(header.payloadOffset(), c.offset) << c.label;
        else
            EXPECT_FALSE(header.error().isEmpty()) << c.label;
    }
    // The payload offset plus the zip size equals the whole package, so with the default lengths
    // nothing follows the zip.
    EXPECT_EQ(CrxHeader::parse(Builder::crx2(zip)).payloadOffset() + zip.size(),
              Builder::crx2(zip).size());
}

TEST(BrowserChromeExtension, NamesVersion2And3PackagesAndBrokenOnes)
{
    FakeMac mac;
    const QByteArray zip = Builder::zip(chromeFiles);
    struct Case
    {
        const char *file;
        QByteArray package;
        QString name;
    };
    // A truncated package, a payload that is not a zip and header lengths far past the data all
    // end in the same placeholder name.
    const Case cases[] = {
        {"v2.crx", Builder::crx2(zip), "Coupon Helper"},
        {"v3.crx", Builder::crx3(zip), "Coupon Helper"},
        {"truncated.crx", Builder::crx2(zip).left(200), "[unknown Chrome extension format]"},
        {"notzip.crx", Builder::crx2("this is not a zip archive at all"),
         "[unknown Chrome extension format]"},
        {"bogus.crx", QByteArray("Cr24") + le(2) + le(0x7FFFFFFF) + le(0x7FFFFFFF),
         "[unknown Chrome extension format]"},
    };
    for (const Case &c : cases) {
        ChromeExtension record(mac.writeFile(QStringLiteral("/pkgs/") + c.file, c.package));
        EXPECT_EQ(record.getName(), c.name) << c.file;
        // Reading a name never unpacks anything to disk.
        EXPECT_TRUE(record.extractionPath().isEmpty()) << c.file;
    }
}

TEST(BrowserChromeExtension, ManifestNamesAndLocales)
{
    FakeMac mac;
    struct Case
    {
        const char *label;
        QByteArray manifest;
        ArchiveEntries locales;
        QString name;
    };
    const QByteArray localized = Builder::manifest("__MSG_appName__");
    // The manifest name __MSG_appName__ is looked up in English locales. Without a _locales folder
    // it comes back unchanged. A key differing only in case is still found, but an exact key wins
    // over it, and en is preferred to en_GB. With only fr present the result is a placeholder, and
    // a manifest that is not JSON gives a null string.
    const Case cases[] = {
        {"plain", Builder::manifest("Plain"), {}, "Plain"},
        {"no _locales", localized, {}, "__MSG_appName__"},
        {"en_US lower-case key",
         localized,
         {{"_locales/en_US/messages.json", Builder::messages("appname", "Foo")}},
         "Foo"},
        {"en exact key first",
         localized,
         {{"_locales/en/messages.json",
           "{\"appName\": {\"message\": \"Exact\"}, \"appname\": {\"message\": \"Lower\"}}"}},
         "Exact"},
        {"en before en_GB",
         localized,
         {{"_locales/en_GB/messages.json", Builder::messages("appName", "British")},
          {"_locales/en/messages.json", Builder::messages("appName", "Plain English")}},
         "Plain English"},
        {"only fr",
         localized,
         {{"_locales/fr/messages.json", Builder::messages("appName", "Fr")}},
         "[no English locale folder found in extension]"},
        {"manifest not JSON", "{not json", {}, QString()},
    };
    int index = 0;
    for (const Case &c : cases) {
        // Each case gets its own numbered folder, so one case's locale files cannot answer for
        // another.
        const QString folder = QStringLiteral("/ext/%1/1.0").arg(index++);
        const QString manifest = mac.writeFile(folder + "/manifest.json", c.manifest);
        for (const auto &[path, content] : c.locales)
            mac.writeFile(folder + '/' + path, content);
        EXPECT_EQ(ChromeExtension::getNameFromManifestFile(manifest), c.name) << c.label;
    }
    // A manifest that does not exist gives an empty name.
    EXPECT_EQ(ChromeExtension::getNameFromManifestFile(mac.path("/missing/manifest.json")), "");
}

TEST(BrowserChromeExtension, UnpackedFolderTakesTheLastVersionFolder)
{
    FakeMac mac;
    ChromeProfileBuilder chrome(mac, "/Users/alice");
    chrome.addExtension("Default", "abcdef", "1.0_0", Builder::manifest("Old Name"));
    const QString folder
        = chrome.addExtension("Default", "abcdef", "2.0_0", Builder::manifest("New Name"));
    // The record reports the 2.0_0 version's name, not the 1.0_0 one.
    ChromeExtension record(folder);
    EXPECT_EQ(record.getName(), "New Name");
    EXPECT_TRUE(record.extractionPath().isEmpty());
    EXPECT_TRUE(record.matchesSignature("^new", ""));
    // An empty name pattern leaves only the content test, and no file yet contains ads.example.
    EXPECT_FALSE(record.matchesSignature("", "ads\\.example"));
    // Writes a script into the same version after the record was built. The next match sees it, so
    // contents are read at match time.
    chrome.addExtension("Default", "abcdef", "2.0_0", Builder::manifest("New Name"),
                        {{"bg.js", "ADS.EXAMPLE.test"}});
    EXPECT_TRUE(record.matchesSignature("", "ads\\.example"));
    // When both patterns are given, both must match: "^old" fails on the name even though the
    // content matches.
    EXPECT_FALSE(record.matchesSignature("^old", "ads\\.example"));
}

TEST(BrowserChromeExtension, ExternalDescriptionResolvesBelowTheMachineRoot)
{
    FakeMac mac;
    mac.writeFile("/opt/ads/helper.crx", Builder::crx3(Builder::zip(chromeFiles)));
    const QString described = mac.writeFile("/Library/Application Support/Google/Chrome/External "
                                            "Extensions/abc.json",
                                            R"({"external_crx": "/opt/ads/helper.crx",
                                                "external_version": "1.0"})");
    ChromeExtension record(described);
    // The absolute path in the description is taken as relative to the fake machine's root.
    EXPECT_EQ(record.getExternalCRXFile(), mac.path("/opt/ads/helper.crx"));
    EXPECT_EQ(record.getName(), "Coupon Helper");
    EXPECT_TRUE(record.contentsMatchPattern("ads\\.example"));

    struct Case
    {
        const char *json;
        QString expected;
    };
    // A missing external_crx key gives a null string. A relative path, a path that climbs above
    // the root, an empty path, a non-object and text that is not JSON all give an empty but
    // non-null string. A path with ".", "//" and ".." is normalized and still resolves.
    const Case cases[] = {
        {R"({"external_version": "1.0"})", QString()},
        {R"({"external_crx": "relative/x.crx"})", ""},
        {R"({"external_crx": "/../../../etc/x.crx"})", ""},
        {R"({"external_crx": "/opt/./ads//../ads/helper.crx"})", mac.path("/opt/ads/helper.crx")},
        {R"({"external_crx": ""})", ""},
        {R"(["not", "an object"])", ""},
        {"not json", ""},
    };
    for (const Case &c : cases) {
        const QString path = mac.writeFile("/ext/case.json", c.json);
        EXPECT_EQ(ChromeExtension::externalCrxPath(path), c.expected) << c.json;
        // QString compares a null string equal to "", so null-ness is checked on its own.
        EXPECT_EQ(ChromeExtension::externalCrxPath(path).isNull(), c.expected.isNull()) << c.json;
    }
    ChromeExtension withoutPackage(mac.writeFile("/ext/none.json", R"({"a": 1})"));
    EXPECT_EQ(withoutPackage.getName(), "[unknown Chrome extension format]");
    // A folder instead of a description file gives a null string.
    EXPECT_TRUE(ChromeExtension::externalCrxPath(mac.path("/ext")).isNull());
}

TEST(BrowserExtensionRecord, NameMatchingIgnoresCaseAndSearchesNoFilesWithoutContentPattern)
{
    FakeMac mac;
    ChromeExtension record(mac.writeFile("/pkgs/x.crx", Builder::crx2(Builder::zip(chromeFiles))));
    // setName overrides the read name, so matching here tests only "FOOBAR".
    record.setName("FOOBAR");
    EXPECT_TRUE(record.matchesSignature("^foo", ""));
    EXPECT_TRUE(record.extractionPath().isEmpty());
    // A pattern that is not a valid regular expression matches nothing rather than everything.
    EXPECT_FALSE(record.matchesSignature("(unclosed", ""));
    // The name fails "^bar", so the result is false even though the content pattern would match.
    EXPECT_FALSE(record.matchesSignature("^bar", "ads"));
    EXPECT_TRUE(record.extractionPath().isEmpty());
    EXPECT_TRUE(record.matchesSignature("", "ads\\.example"));
    EXPECT_FALSE(record.matchesSignature("", "nowhere-to-be-found"));
}

TEST(BrowserExtensionRecord, PackagesAreReadInMemoryAndNoUsersPackagesStarveAnothers)
{
    // A few small bombs in one account: each package is read member by member within its own
    // caps, so a later adware package of another account is still searched, and nothing is
    // ever unpacked to disk.
    FakeMac mac;
    // The total cap is 2 MiB. The two Chrome packages hold 2 MiB of zeros each and the xpi holds 1
    // MiB, 5 MiB in all, yet bob's packages after them are still searched.
    mac.setProductSetting("Archive/MaxScanTotalBytes", 2 * 1024 * 1024);
    const QByteArray zeros(1024 * 1024, '\0');
    const QByteArray bomb = Builder::zip(
        {{"manifest.json", Builder::manifest("Bomb")}, {"a.bin", zeros}, {"b.bin", zeros}});
    std::vector<std::unique_ptr<BrowserExtension>> records;
    for (const char *name : {"/Users/alice/one.crx", "/Users/alice/two.crx"})
        records.push_back(
            std::make_unique<ChromeExtension>(mac.writeFile(name, Builder::crx2(bomb))));
    records.push_back(std::make_unique<FirefoxExtension>(mac.writeFile(
        "/Users/alice/three.xpi",
        Builder::xpi({{"install.rdf", Builder::installRdf("Bomb")}, {"c.bin", zeros}}))));
    // None of these packages contains the pattern, so each search must end false rather than error
    // out.
    for (const auto &record : records)
        EXPECT_FALSE(record->matchesSignature("", "ads\\.example"));

    const struct
    {
        const char *kind;
        std::unique_ptr<BrowserExtension> record;
        QString name;
    } adware[] = {
        {"chrome",
         std::make_unique<ChromeExtension>(
             mac.writeFile("/Users/bob/coupon.crx", Builder::crx3(Builder::zip(chromeFiles)))),
         "Coupon Helper"},
        {"firefox",
         std::make_unique<FirefoxExtension>(
             mac.writeFile("/Users/bob/coupon.xpi",
                           Builder::xpi({{"install.rdf", Builder::installRdf("Coupon Fox")},
                                         {"content/ads.js", "ADS.EXAMPLE"}}))),
         "Coupon Fox"},
        {"safari",
         std::make_unique<SafariExtension>(mac.writeFile(
             "/Users/bob/coupon.safariextz",
             Builder::safariextz(
                 {{"Coupon.safariextension/Info.plist", Builder::infoPlist("Coupon Safari")},
                  {"Coupon.safariextension/ads.js", "ads.example"}}))),
         "Coupon Safari"},
    };
    for (const auto &row : adware) {
        EXPECT_EQ(row.record->getName(), row.name) << row.kind;
        // Case-insensitive on both sides: "^coupon" matches "Coupon ...", and "ADS.EXAMPLE" in the
        // Firefox script matches ads\.example.
        EXPECT_TRUE(row.record->matchesSignature("^coupon", "ads\\.example")) << row.kind;
        EXPECT_TRUE(row.record->extractionPath().isEmpty()) << row.kind;
    }
    const QString temporary = FolderPaths::getSystemFolderPath(FolderPaths::Temporary);
    // Nothing but the lock that marks the folder as this process's.
    const QStringList left = filesBelow(temporary);
    // Any member unpacked to disk would show up here next to the lock.
    EXPECT_EQ(left, QStringList({temporary + "/.owner.lock"})) << left.join(' ').toStdString();
}

TEST(BrowserExtensionRecord, MembersThatCannotBeReadAreCountedAsNotSearched)
{
    FakeMac mac;
    ScanSkips::instance().begin();
    // The guard ends the skip count on any exit from the test, so a failure cannot leave counting
    // switched on.
    const auto endScan = qScopeGuard([] { ScanSkips::instance().end(); });
    // One byte over the per-member read cap, so big.js is not searched.
    const QByteArray huge(Utility::searchReadCap + 1, 'x');
    const struct
    {
        const char *name;
        QByteArray package;
        bool found;
    } cases[] = {
        // Members that climb out are never read; the rest still is.
        {"climbing.xpi",
         Builder::xpi({{"../../../escaped.js", "ads.example"}, {"inside.js", "ads.example"}}),
         true},
        {"over the member cap.xpi", Builder::xpi({{"big.js", huge}, {"inside.js", "nothing here"}}),
         false},
        {"not an archive.xpi", "plain text, no archive", false},
    };
    for (const auto &row : cases) {
        FirefoxExtension record(mac.writeFile(QStringLiteral("/ff/") + row.name, row.package));
        EXPECT_EQ(record.matchesSignature("", "ads\\.example"), row.found) << row.name;
    }
    // Two members are counted as not searched across the three packages.
    EXPECT_EQ(ScanSkips::instance().count(), 2);
}

TEST(BrowserFirefoxExtension, NamesFromInstallRdfManifestXmlOrPlaceholder)
{
    FakeMac mac;
    const QString notValid = "[not a valid Firefox extension]";
    struct Case
    {
        const char *file;
        QByteArray content;
        QString name;
    };
    // An xpi is named from install.rdf, or else from the shortname in manifest.xml. With neither,
    // with a file that is not a zip, or with a file that is not an xpi, the result is the same
    // placeholder.
    const Case cases[] = {
        {"rdf.xpi", Builder::xpi({{"install.rdf", Builder::installRdf("Search Plus")}}),
         "Search Plus"},
        {"manifestxml.xpi",
         Builder::xpi({{"extensionData/manifest.xml",
                        "<extension><name>x</name><shortname>Short One</shortname></extension>"}}),
         "Short One"},
        {"empty.xpi", Builder::xpi({{"readme.txt", "hi"}}), notValid},
        {"notzip.xpi", "plain text, no archive", notValid},
        {"other.txt", "anything", notValid},
    };
    for (const Case &c : cases) {
        FirefoxExtension record(mac.writeFile(QStringLiteral("/ff/") + c.file, c.content));
        EXPECT_EQ(record.getName(), c.name) << c.file;
    }
    FirefoxExtension other(mac.path("/ff/other.txt"));
    other.getName();
    EXPECT_TRUE(other.extractionPath().isEmpty());
    // getName returned the placeholder, but name() stays empty, so the placeholder is not stored
    // as the record's name.
    EXPECT_TRUE(other.name().isEmpty());

    const QString folder = mac.makeFolder("/ff/unpacked@example.org");
    mac.writeFile("/ff/unpacked@example.org/install.rdf", Builder::installRdf("Unpacked"));
    // An unpacked extension folder is read directly, without any archive.
    EXPECT_EQ(FirefoxExtension(folder).getName(), "Unpacked");
}

TEST(BrowserFirefoxExtension, InstallRdfAndManifestXmlForms)
{
    const QString notFound = "[name not found in install.rdf]";
    const QByteArray head = "<RDF:RDF xmlns:RDF=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
                            "xmlns:em=\"http://www.mozilla.org/2004/em-rdf#\">";
    struct Case
    {
        const char *label;
        QByteArray xml;
        QString name;
    };
    // The name is taken from an attribute or a child element. Only the first element under the
    // root is examined, whatever its tag: a name after an unnamed Description is ignored, while
    // one before it is used. The declared entity is not expanded, so no name is found.
    const Case cases[] = {
        {"attribute", head + "<RDF:Description em:name=\"Attr\"/></RDF:RDF>", "Attr"},
        {"child element",
         head + "<RDF:Description><em:name>Child</em:name></RDF:Description></RDF:RDF>", "Child"},
        {"description without name", head + "<RDF:Description/><x em:name=\"Late\"/></RDF:RDF>",
         notFound},
        {"other element first", head + "<x em:name=\"Early\"/><RDF:Description/></RDF:RDF>",
         "Early"},
        {"no children", head + "</RDF:RDF>", notFound},
        {"not XML", "<<<", notFound},
        {"entity not expanded",
         "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>" + head
             + "<RDF:Description em:name=\"&e;\"/></RDF:RDF>",
         notFound},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FirefoxExtension::nameFromInstallRdf(c.xml), c.name) << c.label;

    EXPECT_EQ(FirefoxExtension::nameFromManifestXml("<e><shortname>S</shortname></e>"), "S");
    // Only shortname is used; a plain name element gives the manifest.xml placeholder.
    EXPECT_EQ(FirefoxExtension::nameFromManifestXml("<e><name>S</name></e>"),
              "[name not found in manifest.xml]");
    // Unlike install.rdf, text that is not XML gives a null string rather than a placeholder.
    EXPECT_TRUE(FirefoxExtension::nameFromManifestXml("not xml").isNull());
}

TEST(BrowserSafariExtension, NamesXarPackagesAndFallsBackToTheFileName)
{
    FakeMac mac;
    // The package includes a folder entry with no content, next to the Info.plist and the script.
    const QByteArray package = Builder::safariextz(
        {{"AdTool.safariextension/", {}},
         {"AdTool.safariextension/Info.plist", Builder::infoPlist("Ad Tool")},
         {"AdTool.safariextension/global.js", "var tracker = 'ads.example.test';"}});
    SafariExtension record(mac.writeFile("/s/AdTool.safariextz", package));
    EXPECT_EQ(record.getName(), "Ad Tool");
    EXPECT_TRUE(record.contentsMatchPattern("ADS\\.example"));

    SafariExtension broken(mac.writeFile("/s/Broken.safariextz", "not a xar archive"));
    // When the package cannot be read, the file name serves as the display name, and name() stays
    // empty.
    EXPECT_EQ(broken.getName(), "Broken.safariextz");
    // Nothing is searched in a broken package, so even "." does not match.
    EXPECT_FALSE(broken.contentsMatchPattern("."));
    EXPECT_TRUE(broken.extractionPath().isEmpty());
    EXPECT_TRUE(broken.name().isEmpty());

    EXPECT_EQ(SafariExtension::displayNameFromInfoPlist(Builder::infoPlist("X")), "X");
    // Binary plist data and a plist holding only CFBundleName both give an empty name.
    EXPECT_EQ(SafariExtension::displayNameFromInfoPlist("bplist00garbage"), "");
    EXPECT_EQ(SafariExtension::displayNameFromInfoPlist(
                  "<plist><dict><key>CFBundleName</key><string>N</string></dict></plist>"),
              "");
}

TEST(BrowserExtensionRecord, LinksInsideExtensionFoldersAreNeverFollowed)
{
    // Each record's file is a link to a host file, or reached through a linked folder: the host
    // file is never read, so its name never shows.
    FakeMac mac;
    // The host files sit in the scratch area, which the extension records reach only through
    // links.
    QFile host(mac.scratch() + "/host-secret.rdf");
    ASSERT_TRUE(host.open(QIODevice::WriteOnly));
    host.write(Builder::installRdf("Host Secret"));
    host.close();
    QDir().mkpath(mac.scratch() + "/hostfolder");
    QFile::copy(host.fileName(), mac.scratch() + "/hostfolder/install.rdf");
    QFile manifest(mac.scratch() + "/hostfolder/manifest.json");
    ASSERT_TRUE(manifest.open(QIODevice::WriteOnly));
    manifest.write(Builder::manifest("Host Secret"));
    manifest.close();

    const QString rdfLink = mac.makeFolder("/ff/link-rdf@example.org");
    mac.makeLink(host.fileName(), "/ff/link-rdf@example.org/install.rdf");
    mac.makeLink(mac.scratch() + "/hostfolder", "/ff/linked-folder");
    const QString chromeFolder = mac.makeFolder("/ext/linked/1.0");
    mac.makeLink(mac.scratch() + "/hostfolder/manifest.json", "/ext/linked/1.0/manifest.json");
    const struct
    {
        const char *name;
        QString found;
    } cases[] = {
        {"install.rdf is a link", FirefoxExtension(rdfLink).getName()},
        {"a folder on the way is a link",
         FirefoxExtension(mac.path("/ff/linked-folder")).getName()},
        {"manifest.json is a link",
         ChromeExtension::getNameFromManifestFile(chromeFolder + "/manifest.json")},
    };
    for (const auto &row : cases)
        EXPECT_FALSE(row.found.contains("Host Secret")) << row.name;
}
