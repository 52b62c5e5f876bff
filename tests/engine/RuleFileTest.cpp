/*
 * Checks the scanner's rule file from disk to parsed items. It covers which files count as valid,
 * how versions and counts are read, and when a bad installed file is replaced by the bundled copy.
 * It also covers how updates install and how item elements and dictionaries become removal
 * actions. The fixture writes a bundled rule file of version 1.0.7 into a scratch resource folder
 * and points MainBundle at it, so a scanner falls back to that copy unless the test calls
 * withoutBundle. TearDown clears the resource folder again, and loaded nodes are also checked
 * against libxml2's own reading of the same text.
 */
#include "BundleInfo.h"
#include "FakeMac.h"
#include "RuleFileWriter.h"
#include "base/Logger.h"
#include "base/MainBundle.h"
#include "base/XMLDocumentExtensions.h"
#include "engine/AdwareExtensionRemovalAction.h"
#include "engine/AdwareFileRemovalAction.h"
#include "engine/AdwareLoginRemovalAction.h"
#include "engine/AdwareScanner.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

namespace {
// The modified date is fixed, so only the version attribute and the family elements vary from one
// document to the next.
QString rules(const QString &version, const QString &families)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<zelkmsigs version=\"%1\" modified=\"2026-11-30\">%2</zelkmsigs>\n")
        .arg(version, families);
}

const QString oneFamily = QStringLiteral(
    "<adware name=\"Downloaded\"><item type=\"path\">/Applications/Downloaded.app</item></adware>");
// Two families, one adware and one pup, each with one login item; with oneFamily they make the
// three families counted in the version test.
const QString bundledFamilies
    = QStringLiteral("<adware name=\"BundledOne\"><item type=\"login\">One</item></adware>"
                     "<pup name=\"BundledTwo\"><item type=\"login\">Two</item></pup>");

// Writes raw bytes, unlike RuleFileWriter::write, which stores the enciphered form, and creates
// the parent folder first. An ASSERT failure here returns only from this helper, not from the
// calling test.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Takes ownership of a string libxml2 allocated and frees it after copying, so each accessor
// result must be passed here exactly once.
QString textOf(xmlChar *text)
{
    const QString value = QString::fromUtf8(reinterpret_cast<const char *>(text));
    xmlFree(text);
    return value;
}

// Each loaded node against what libxml2's own accessors give for its source node: the text of
// the whole subtree, every attribute (a later one of the same local name wins), and the
// children less whitespace-only text.
void expectNodesAsTheParserGives(const QList<SignatureNode> &nodes, xmlNode *firstSource,
                                 const QString &where)
{
    // Only non-blank nodes are counted, so the index lines up with the loaded list, which holds no
    // whitespace-only text.
    qsizetype index = 0;
    for (xmlNode *source = firstSource; source; source = source->next) {
        if (source->type == XML_TEXT_NODE && xmlIsBlankNode(source))
            continue;
        const QString here = where + QLatin1Char('/') + QString::number(index);
        ASSERT_LT(index, nodes.size()) << here.toStdString();
        const SignatureNode &node = nodes.at(index++);
        EXPECT_EQ(node.name, QString::fromUtf8(reinterpret_cast<const char *>(source->name)))
            << here.toStdString();
        // The expected value is libxml2's content of the whole subtree, e.g. the text of nested b
        // and i elements joined into one string.
        EXPECT_EQ(node.stringValue, textOf(xmlNodeGetContent(source))) << here.toStdString();
        // Even an empty item such as <item/> must give an empty, non-null string.
        EXPECT_FALSE(node.stringValue.isNull()) << here.toStdString();
        QHash<QString, QString> attributes;
        // The hash is keyed on the attribute's local name, so a:x and b:x share one key.
        for (xmlAttr *attribute = source->properties; attribute; attribute = attribute->next)
            attributes.insert(QString::fromUtf8(reinterpret_cast<const char *>(attribute->name)),
                              textOf(xmlNodeListGetString(source->doc, attribute->children, 1)));
        for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
            EXPECT_EQ(node.attribute(it.key()), it.value()) << here.toStdString();
            EXPECT_FALSE(node.attribute(it.key()).isNull()) << here.toStdString();
        }
        // Only elements have children to compare; comments, instructions and character data end
        // the descent.
        if (source->type == XML_ELEMENT_NODE)
            expectNodesAsTheParserGives(node.children, source->children, here);
    }
    // Equal counts at the end mean the loaded list has no extra nodes past the source's.
    EXPECT_EQ(index, nodes.size()) << where.toStdString();
}

class RuleFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Logging goes into the scratch tree, so the tests write no log elsewhere.
        Logger::instance().setLogFilePath(mac.scratch() + QStringLiteral("/log.txt"));
        bundleFolder = mac.scratch() + QStringLiteral("/bundle");
        RuleFileWriter::write(bundleFolder + QStringLiteral("/signatures.ref"),
                              rules(QStringLiteral("1.0.7"), bundledFamilies));
        MainBundle::setResourceFolder(bundleFolder);
    }
    // Clearing the resource folder keeps later tests from finding this test's bundled copy.
    void TearDown() override { MainBundle::setResourceFolder(QString()); }

    // The helper's case: an executable that ships no rule file.
    void withoutBundle() const
    {
        // Points at a folder nothing is written to, so no bundled rule file is found.
        MainBundle::setResourceFolder(mac.scratch() + QStringLiteral("/empty-bundle"));
    }

    QString defaultPath() const { return AdwareScanner::defaultSignatureFilePath(); }

    FakeMac mac;
    QString bundleFolder;
};
} // namespace

TEST_F(RuleFileTest, DefaultLocationIsInTheProductDataFolder)
{
    // The path lies in the fake machine's scratch tree and ends in the product folder, and that
    // folder exists as a directory.
    EXPECT_TRUE(defaultPath().startsWith(mac.scratch())) << defaultPath().toStdString();
    EXPECT_TRUE(defaultPath().endsWith("/Tessaly/signatures.ref"));
    EXPECT_TRUE(QFileInfo(QFileInfo(defaultPath()).path()).isDir());
}

TEST_F(RuleFileTest, ValidityNeedsAnEncipheredXmlDocumentWithKnownExtension)
{
    const QString folder = mac.scratch() + QStringLiteral("/files/");
    const QString document = rules(QStringLiteral("1.0.1"), oneFamily);
    RuleFileWriter::write(folder + "good.ref", document);
    RuleFileWriter::write(folder + "good.xml", document);
    RuleFileWriter::write(folder + "good.XML", document);
    RuleFileWriter::write(folder + "good.json", document);
    writeBytes(folder + "plain.ref", document.toUtf8());
    writeBytes(folder + "empty.ref", QByteArray());
    writeBytes(folder + "noise.ref", QByteArray(512, '\x9c'));
    const QByteArray stored = RuleFileWriter::encode(document);
    // Cutting the enciphered bytes to half checks that a partial file fails rather than yielding
    // part of a document.
    writeBytes(folder + "truncated.ref", stored.left(stored.size() / 2));
    RuleFileWriter::write(folder + "notxml.ref", QStringLiteral("just words"));

    // Only the lower-case .ref and .xml names are valid. An upper-case .XML or a .json name fails
    // even with good content, as do unenciphered, empty, noise, half-cut, non-XML and absent
    // files.
    const struct
    {
        const char *name;
        bool valid;
    } cases[] = {{"good.ref", true},    {"good.xml", true},       {"good.XML", false},
                 {"good.json", false},  {"plain.ref", false},     {"empty.ref", false},
                 {"noise.ref", false},  {"truncated.ref", false}, {"notxml.ref", false},
                 {"missing.ref", false}};
    for (const auto &testCase : cases)
        EXPECT_EQ(AdwareScanner::isValidSignatureFile(folder + testCase.name), testCase.valid)
            << testCase.name;
}

TEST_F(RuleFileTest, VersionNumbersAndDocumentValues)
{
    // Traced from the cases: a three-part version gives its third part, and any other count of
    // parts gives its first. Each part is read as a leading integer after spaces, so "1.2" gives 1
    // and " 42abc" gives 42, while "1.0.x9", "beta" and "" give 0.
    const struct
    {
        const char *version;
        qint64 number;
    } cases[] = {{"1.0.1234", 1234}, {"1234", 1234}, {"1.2", 1}, {"2.3.4.5", 2},
                 {"1.0.x9", 0},      {"beta", 0},    {"", 0},    {" 42abc", 42}};
    for (const auto &testCase : cases) {
        const SignatureDataPtr data = SignatureData::initWithXMLData(
            rules(QString::fromLatin1(testCase.version), oneFamily).toUtf8());
        EXPECT_EQ(data->loadedSigVersion(), testCase.number) << testCase.version;
        // The version text is kept as written, whatever number it gave.
        EXPECT_EQ(data->signatureVersion(), QString::fromLatin1(testCase.version));
    }
    const SignatureDataPtr data
        = SignatureData::initWithXMLData(rules("3.1.9", oneFamily + bundledFamilies).toUtf8());
    // The date is the root's modified attribute, taken as text.
    EXPECT_EQ(data->loadedSigMofifiedDate(), "2026-11-30");
    // The count includes the pup family, and the third node is that pup, so families keep their
    // document order.
    EXPECT_EQ(data->loadedAdwareSigCount(), 3);
    EXPECT_EQ(data->signatureNodes().at(2).name, "pup");

    // A root of another name yields no families and a null version, and an unclosed root also
    // gives no families.
    const SignatureDataPtr otherRoot
        = SignatureData::initWithXMLData("<rules version=\"1.0.5\"><adware name=\"x\"/></rules>");
    EXPECT_EQ(otherRoot->loadedAdwareSigCount(), 0);
    EXPECT_TRUE(otherRoot->signatureVersion().isNull());
    EXPECT_EQ(SignatureData::initWithXMLData("<zelkmsigs")->loadedAdwareSigCount(), 0);

    // The JSON form reads the version and the family list, yet its family count stays 0 while
    // signatures() holds the one family.
    const SignatureDataPtr json = SignatureData::initWithJSONData(
        R"({"version": 17, "modified": "today", "families": [{"name": "x"}]})");
    EXPECT_EQ(json->loadedSigVersion(), 17);
    EXPECT_EQ(json->signatures().size(), 1);
    EXPECT_EQ(json->loadedAdwareSigCount(), 0);
}

TEST_F(RuleFileTest, ScannerLoadsTheInstalledFile)
{
    // The scanner's constructor loads the default file; "1.0.55" gives 55 by the three-part rule.
    RuleFileWriter::write(defaultPath(), rules("1.0.55", oneFamily));
    AdwareScanner scanner;
    ASSERT_TRUE(scanner.signatureData());
    EXPECT_EQ(scanner.signatureData()->loadedSigVersion(), 55);
    EXPECT_TRUE(scanner.signatureFileExists());
    EXPECT_TRUE(scanner.checkValidSignatures());
}

// The check before a scan reuses the validation of the loaded file only while that file is the
// one it was: rewritten in place (same size, a later time) or replaced, it is read again.
TEST_F(RuleFileTest, TheLoadedFileIsValidUntilItChanges)
{
    const QString document = rules("1.0.55", oneFamily);
    writeBytes(defaultPath(), RuleFileWriter::encode(document));
    const AdwareScanner scanner;
    ASSERT_TRUE(scanner.signatureData());
    EXPECT_TRUE(scanner.signatureFileIsValid(defaultPath()));

    QString broken = document;
    // Swapping one letter of the closing tag keeps the enciphered length, as the write check
    // confirms. Only the later time, five seconds ahead, tells the file changed.
    broken.replace(QStringLiteral("</zelkmsigs>"), QStringLiteral("</zelkmsigX>"));
    {
        QFile file(defaultPath());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_EQ(file.write(RuleFileWriter::encode(broken)), file.size());
        ASSERT_TRUE(file.setFileTime(file.fileTime(QFileDevice::FileModificationTime).addSecs(5),
                                     QFileDevice::FileModificationTime));
    }
    EXPECT_FALSE(scanner.signatureFileIsValid(defaultPath()));

    const QString replacement = defaultPath() + QStringLiteral(".new");
    writeBytes(replacement, RuleFileWriter::encode(document));
    // Removing the file and renaming a new copy into place gives a replaced file, which is read
    // again and found valid.
    ASSERT_TRUE(QFile::remove(defaultPath()));
    ASSERT_TRUE(QFile::rename(replacement, defaultPath()));
    EXPECT_TRUE(scanner.signatureFileIsValid(defaultPath()));
}

TEST_F(RuleFileTest, MissingOrInvalidDefaultFileIsReplacedByTheBundledCopy)
{
    const QByteArray document = rules("1.0.2", oneFamily).toUtf8();
    const QByteArray stored = RuleFileWriter::encode(QString::fromUtf8(document));
    // Each case names what sits at the default path. "no families" is enciphered and well formed
    // but holds no family, and it still counts as invalid.
    const struct
    {
        const char *what;
        std::optional<QByteArray> installed;
    } cases[] = {{"missing", std::nullopt},
                 {"plain xml", document},
                 {"empty", QByteArray()},
                 {"corrupt", QByteArray(300, '\x17')},
                 {"truncated", stored.left(stored.size() - 40)},
                 {"no families", RuleFileWriter::encode(rules("1.0.3", QString()))}};
    for (const auto &testCase : cases) {
        // The default file is removed first, so no case sees the file the one before it left.
        QFile::remove(defaultPath());
        if (testCase.installed)
            writeBytes(defaultPath(), *testCase.installed);
        AdwareScanner scanner;
        ASSERT_TRUE(scanner.signatureData()) << testCase.what;
        // Version 7 comes from the bundled 1.0.7 copy, and the default file now holds that copy's
        // document.
        EXPECT_EQ(scanner.signatureData()->loadedSigVersion(), 7) << testCase.what;
        EXPECT_EQ(RuleFileWriter::read(defaultPath()), rules("1.0.7", bundledFamilies))
            << testCase.what;
    }
}

TEST_F(RuleFileTest, WithoutABundledCopyAnInvalidFileLeavesNoRules)
{
    withoutBundle();
    // The unenciphered file is invalid, and with no bundled copy it is deleted and no rules are
    // loaded.
    writeBytes(defaultPath(), QByteArray("<zelkmsigs/>"));
    AdwareScanner scanner;
    EXPECT_FALSE(scanner.signatureData());
    EXPECT_FALSE(QFile::exists(defaultPath()));
    // Installing the bundled copy fails with none to install, and scanGUIRoot also returns false
    // without rules.
    EXPECT_FALSE(scanner.installInternalSigFile());
    EXPECT_FALSE(scanner.scanGUIRoot());
}

TEST_F(RuleFileTest, AnInvalidFileTheCallerNamedIsNeverDeletedNorOverwritten)
{
    const QString named = mac.scratch() + QStringLiteral("/caller/signatures.ref");
    writeBytes(named, QByteArray("not enciphered"));

    withoutBundle();
    AdwareScanner helperScanner(named);
    EXPECT_FALSE(helperScanner.signatureData());
    // 14 is the length of "not enciphered", so the file is unchanged.
    EXPECT_EQ(QFile(named).size(), 14);

    MainBundle::setResourceFolder(bundleFolder);
    // With the bundle back, the scanner falls back to the bundled version 7 but leaves the named
    // file as it was.
    AdwareScanner appScanner(named);
    ASSERT_TRUE(appScanner.signatureData());
    EXPECT_EQ(appScanner.signatureData()->loadedSigVersion(), 7);
    EXPECT_EQ(QFile(named).size(), 14);
    // The bundled copy went to the default location only.
    EXPECT_EQ(RuleFileWriter::read(defaultPath()), rules("1.0.7", bundledFamilies));
}

TEST_F(RuleFileTest, UpdateFromAFileAddressInstallsDeletesTheSourceAndReloads)
{
    AdwareScanner scanner;
    ASSERT_EQ(scanner.signatureData()->loadedSigVersion(), 7);
    // The space and the percent sign in the name become %20 and %25 in the fully encoded address,
    // so finding the file needs the address decoded.
    const QString source = mac.scratch() + QStringLiteral("/Docu ments/new rules%.ref");
    RuleFileWriter::write(source, rules("1.0.900", oneFamily));

    EXPECT_TRUE(
        scanner.updateSignatureFile(QUrl::fromLocalFile(source).toString(QUrl::FullyEncoded)));
    // A successful update deletes its source and reloads, so the loaded version is 900 at once.
    EXPECT_FALSE(QFile::exists(source));
    EXPECT_EQ(scanner.signatureData()->loadedSigVersion(), 900);
    EXPECT_EQ(RuleFileWriter::read(defaultPath()), rules("1.0.900", oneFamily));
}

TEST_F(RuleFileTest, UpdateWithAnInvalidFileChangesNothing)
{
    AdwareScanner scanner;
    const QString installedDocument = RuleFileWriter::read(defaultPath());
    const QString source = mac.scratch() + QStringLiteral("/bad.ref");
    // This file is not enciphered and so is invalid. It and a missing file both fail, the source
    // is kept, and the installed document and loaded version 7 stay.
    writeBytes(source, QByteArray("<zelkmsigs version=\"9.9.9\"/>"));
    EXPECT_FALSE(scanner.updateSignatureFile(source));
    EXPECT_FALSE(scanner.updateSignatureFile(mac.scratch() + QStringLiteral("/missing.ref")));
    EXPECT_TRUE(QFile::exists(source));
    EXPECT_EQ(RuleFileWriter::read(defaultPath()), installedDocument);
    EXPECT_EQ(scanner.signatureData()->loadedSigVersion(), 7);
}

TEST_F(RuleFileTest, ItemElementsBecomeRuleItems)
{
    AdwareScanner scanner;
    // Builds a one-family document around the given item and returns that item's node, the first
    // child of the first family.
    const auto item = [](const QString &xml) {
        const SignatureDataPtr data = SignatureData::initWithXMLData(
            rules("1.0.1", "<adware name=\"Fam\">" + xml + "</adware>").toUtf8());
        return data->signatureNodes().first().children.first();
    };

    const AdwareRemovalActionPtr login = scanner.parseAdwareItemNode(
        item("<item type=\"login\">Helper</item>"), QStringLiteral("Fam"));
    const auto loginItem = std::dynamic_pointer_cast<AdwareLoginRemovalAction>(login);
    ASSERT_TRUE(loginItem);
    EXPECT_EQ(loginItem->adwareName(), "Fam");
    EXPECT_EQ(loginItem->loginItemName(), "Helper");
    // A plain login item has every flag off and a null quit process name.
    EXPECT_FALSE(loginItem->checkLaunchd() || loginItem->isOptional() || loginItem->needsRestart()
                 || loginItem->needsUnloading());
    EXPECT_TRUE(loginItem->quitProcess().isNull());

    // This file makes the home-relative path Library/Flagged exist for the exists check.
    mac.writeFile("/Users/alice/Library/Flagged/file.txt", "x");
    const AdwareRemovalActionPtr flagged = scanner.parseAdwareItemNode(
        item("<item type=\"path\" relativeTo=\"home\" checklaunchd=\"true\" optional=\"true\" "
             "restart=\"true\" unload=\"true\" quit=\"Flagged\">Library/Flagged</item>"),
        QStringLiteral("Fam"));
    ASSERT_TRUE(std::dynamic_pointer_cast<AdwareFileRemovalAction>(flagged));
    EXPECT_TRUE(flagged->exists());
    EXPECT_TRUE(flagged->checkLaunchd() && flagged->isOptional() && flagged->needsRestart()
                && flagged->needsUnloading());
    EXPECT_EQ(flagged->quitProcess(), "Flagged");
    // Flags are "true" exactly.
    EXPECT_FALSE(
        scanner.parseAdwareItemNode(item("<item type=\"login\" optional=\"TRUE\">x</item>"), "Fam")
            ->isOptional());

    // An unknown type or no type at all gives no action.
    EXPECT_FALSE(scanner.parseAdwareItemNode(item("<item type=\"mystery\">x</item>"), "Fam"));
    EXPECT_FALSE(scanner.parseAdwareItemNode(item("<item>x</item>"), "Fam"));

    const SignatureNode extName = item("<item type=\"extName\">^Some Name$</item>");
    const SignatureNode extContent = item("<item type=\"extContent\">tracker</item>");
    EXPECT_TRUE(AdwareScanner::isExtensionRuleType(extName));
    EXPECT_TRUE(std::dynamic_pointer_cast<AdwareExtensionRemovalAction>(
        scanner.parseAdwareItemNode(extName, "Fam")));
    // With browser extensions ignored, both extension item types give no action while other types
    // still parse.
    scanner.setIgnoreBrowserExtensions(true);
    EXPECT_FALSE(scanner.parseAdwareItemNode(extName, "Fam"));
    EXPECT_FALSE(scanner.parseAdwareItemNode(extContent, "Fam"));
    EXPECT_TRUE(scanner.parseAdwareItemNode(item("<item type=\"login\">x</item>"), "Fam"));
}

TEST_F(RuleFileTest, LoadedNodesHoldWhatTheParserGives)
{
    // Entities, character data, comments and instructions inside items, nested elements, and a
    // document type the file is valid against.
    const QString validated = QStringLiteral(
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE zelkmsigs [\n"
        "<!ELEMENT zelkmsigs ANY><!ELEMENT adware ANY><!ELEMENT pup ANY><!ELEMENT item ANY>\n"
        "<!ELEMENT b ANY><!ELEMENT i ANY>\n"
        "<!ATTLIST zelkmsigs version CDATA #IMPLIED modified CDATA #IMPLIED>\n"
        "<!ATTLIST adware name CDATA #IMPLIED compromise CDATA #IMPLIED>\n"
        "<!ATTLIST pup name CDATA #IMPLIED><!ATTLIST item type CDATA #IMPLIED>\n"
        "<!ENTITY who \"Some &#38;#38; one\"><!ENTITY nested \"x&who;y\">]>\n"
        "<zelkmsigs version=\"1.0.9\" modified=\"caf\u00e9\">\n"
        "  <!-- among families -->\n"
        "  <adware name=\"A &amp; &who;\" compromise=\"\">\n"
        "    <item type=\"path\">/a/&who;/b<!-- c --><?pi x?>tail</item>\n"
        "    <item type=\"path\"><![CDATA[<raw>]]> and <b>bold <i>deep</i></b>&nested;</item>\n"
        "    <item type=\"login\">  </item>\n"
        "    <item/>\n"
        "    text between items\n"
        "  </adware>\n"
        "  <?pi family?>\n"
        "  <pup name=\"B\"><item type=\"login\">One\n two</item></pup>\n"
        "</zelkmsigs>\n");
    // Two attributes of one local name in different namespaces.
    const QString namespaced = rules(QStringLiteral("1.0.2"),
                                     "<adware name=\"N\" xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" "
                                     "a:x=\"1\" b:x=\"2\"><item type=\"login\">x</item></adware>");

    // The validated document is written as the installed file, so the scanner loads it through the
    // file path. The cases below also parse the same text directly.
    RuleFileWriter::write(defaultPath(), validated);
    AdwareScanner scanner;
    const SignatureDataPtr loaded = scanner.signatureData();
    ASSERT_TRUE(loaded);
    // Version 9 shows the file passed validation with its document type; the modified date keeps
    // its non-ASCII character.
    ASSERT_EQ(loaded->loadedSigVersion(), 9) << "the fixture must be a valid rule file";
    EXPECT_EQ(loaded->loadedSigMofifiedDate(), QString::fromUtf8("caf\u00e9"));

    const struct
    {
        const char *name;
        QString document;
        SignatureDataPtr data;
    } cases[] = {
        {"from the file", validated, loaded},
        {"from the text", validated, SignatureData::initWithXMLData(validated.toUtf8())},
        {"namespaced", namespaced, SignatureData::initWithXMLData(namespaced.toUtf8())},
    };
    for (const auto &testCase : cases) {
        const XmlDocumentPtr source
            = XMLDocumentExtensions::readMemory(testCase.document.toUtf8(), XML_PARSE_RECOVER);
        ASSERT_TRUE(source) << testCase.name;
        expectNodesAsTheParserGives(testCase.data->signatureNodes(),
                                    xmlDocGetRootElement(source.get())->children,
                                    QString::fromLatin1(testCase.name));
    }
    // Of a:x="1" and b:x="2" under one local name, attribute returns the later one, "2".
    EXPECT_EQ(cases[2].data->signatureNodes().first().attribute(u"x"), "2");
}

// An item's value is its first child node: of adjacent character-data sections only the first,
// whether the rules come from the installed file or from text.
TEST_F(RuleFileTest, AnItemsValueIsItsFirstChildNodeEvenAmongCharacterData)
{
    const struct
    {
        const char *content;
        const char *value;
    } cases[] = {
        {"<![CDATA[/Applications/A.app]]><![CDATA[/Contents]]>", "/Applications/A.app"},
        {"<![CDATA[/first]]><![CDATA[]]><![CDATA[/third]]>", "/first"},
        {"<![CDATA[/data]]>/text", "/data"},
        {"/text<![CDATA[/data]]>", "/text"},
        {"<![CDATA[/one]]>", "/one"},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.content);
        const QString document
            = rules(QStringLiteral("1.0.3"),
                    QStringLiteral("<adware name=\"F\"><item type=\"path\">%1</item></adware>")
                        .arg(QString::fromUtf8(testCase.content)));
        RuleFileWriter::write(defaultPath(), document);
        AdwareScanner scanner;
        ASSERT_TRUE(scanner.signatureData());
        // The same check runs on the rules loaded from the installed file and on rules parsed from
        // the text.
        for (const SignatureDataPtr &data :
             {scanner.signatureData(), SignatureData::initWithXMLData(document.toUtf8())}) {
            ASSERT_EQ(data->signatureNodes().size(), 1);
            const SignatureNode &item = data->signatureNodes().first().children.first();
            ASSERT_FALSE(item.children.isEmpty());
            // E.g. a CDATA "/first", an empty CDATA and a CDATA "/third" give "/first", and plain
            // text before a CDATA gives that text.
            EXPECT_EQ(item.children.first().stringValue, QString::fromUtf8(testCase.value));
        }
    }
}

TEST_F(RuleFileTest, RecursionDepthLimitsTheContentSearch)
{
    // payload.txt sits three folders below Library/Deep. A depth of 4 reaches it, a depth of 1
    // does not, and an absent or empty depth finds it too.
    mac.writeFile("/Users/alice/Library/Deep/a/b/c/payload.txt", "MARKER-DEPTH");
    AdwareScanner scanner;
    const auto found = [&scanner](const QString &depthAttribute) {
        const SignatureDataPtr data = SignatureData::initWithXMLData(
            rules("1.0.1",
                  "<adware name=\"Fam\"><item type=\"contentAtPath\" relativeTo=\"home\" "
                  "havingContent=\"MARKER-DEPTH\""
                      + depthAttribute + ">Library/Deep</item></adware>")
                .toUtf8());
        return scanner.parseAdwareItemNode(data->signatureNodes().first().children.first(), "Fam")
            ->exists();
    };
    EXPECT_TRUE(found(QString()));
    EXPECT_TRUE(found(" recursionDepth=\"\""));
    EXPECT_TRUE(found(" recursionDepth=\"4\""));
    EXPECT_FALSE(found(" recursionDepth=\"1\""));
}

TEST_F(RuleFileTest, DictionaryFormBuildsItemsWithoutYara)
{
    AdwareScanner scanner;
    // The dictionary form takes the login name from "name" and the restart flag from "restart", as
    // the XML form does.
    const auto login
        = std::dynamic_pointer_cast<AdwareLoginRemovalAction>(scanner.parseAdwareItemSignature(
            {{"type", "login"}, {"name", "Agent"}, {"restart", "true"}}, "Fam"));
    ASSERT_TRUE(login);
    EXPECT_EQ(login->loginItemName(), "Agent");
    EXPECT_TRUE(login->needsRestart());
    // A yara item gives no action.
    EXPECT_FALSE(scanner.parseAdwareItemSignature({{"type", "yara"}}, "Fam"));
}

TEST(BundledRuleFile, BuiltCopyIsValidAndHoldsItsFamilies)
{
    FakeMac mac;
    const QString built
        = QString::fromUtf8(BundleInfo::builtResourcesDir) + QStringLiteral("/signatures.ref");
    // The built copy must be valid and, once deciphered, hold three families at version 100.
    ASSERT_TRUE(AdwareScanner::isValidSignatureFile(built));
    const SignatureDataPtr data
        = SignatureData::initWithXMLData(AdwareScanner::decryptSignatureFileData(built));
    EXPECT_EQ(data->loadedAdwareSigCount(), 3);
    EXPECT_EQ(data->loadedSigVersion(), 100);
}

TEST_F(RuleFileTest, TheExtensionSearchAnswersUnderBothItsNames)
{
    const QString chrome = QStringLiteral("/Users/alice/Library/Application Support/Google/Chrome");
    // A Chrome Local State with one profile, plus an extension manifest under Default, give the
    // scanner one extension to find.
    mac.writeFile(chrome + "/Local State",
                  R"({"profile":{"info_cache":{"Default":{"name":"Alice"}}}})");
    mac.writeFile(chrome
                      + "/Default/Extensions/abcdefghijklmnopabcdefghijklmnop/1.0_0/"
                        "manifest.json",
                  R"({"name":"Glimmerbar Search","version":"1.0","manifest_version":2})");
    AdwareScanner scanner;
    scanner.loadBrowserExtensionsList();
    // Both search methods give the one match for the exact name, and a name not installed gives
    // none.
    const auto found = scanner.findMatchingYaraRule("^Glimmerbar Search$", "");
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found.first()->name(), "Glimmerbar Search");
    EXPECT_EQ(scanner.findMatchingExtensions("^Glimmerbar Search$", "").size(), 1);
    EXPECT_TRUE(scanner.findMatchingYaraRule("^Other Search$", "").isEmpty());
}
