/*
 * Tests the extension removal item: which browser kinds it reports, what it queues in the file
 * quarantine, and which scan-state flags it sets on removal. It also covers how a Chrome record
 * edits a profile's Preferences JSON and whether a detection group survives a keyed-archive round
 * trip. The fixture empties the quarantine queue and resets the scan state before each test,
 * because both are process-wide singletons that other tests leave filled. ForgedExtensionItem
 * gives the decoder a well-formed archive that holds a non-extension object where only extension
 * records belong.
 */
#include "ExtensionPackageBuilder.h"
#include "FakeMac.h"
#include "engine/AdwareDetectionGroup.h"
#include "engine/AdwareExtensionRemovalAction.h"
#include "engine/AdwareFileRemovalAction.h"
#include "engine/AdwareLoginRemovalAction.h"
#include "engine/ChromeExtension.h"
#include "engine/DetectionClassSets.h"
#include "engine/FileQuarantine.h"
#include "engine/FirefoxExtension.h"
#include "engine/SafariExtension.h"
#include "engine/ScanState.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using Builder = ExtensionPackageBuilder;

namespace {
// Upcasts to BrowserExtension so a Chrome record can share one list with Safari, Firefox and plain
// records.
std::shared_ptr<BrowserExtension> chrome(const QString &path)
{
    return std::make_shared<ChromeExtension>(path);
}

// An extension item that codes a file item where its browser records belong.
class ForgedExtensionItem : public AdwareExtensionRemovalAction
{
public:
    explicit ForgedExtensionItem(const AdwareRemovalActionPtr &intruder)
        : m_intruder(intruder)
    {
    }
    // Encodes the base action's fields, then writes the intruder under the records' key in place
    // of the extension item's own encoding, so the archive parses but breaks the rule that this
    // key holds only browser extensions.
    void encodeWithCoder(KeyedArchiver &coder) const override
    {
        AdwareRemovalAction::encodeWithCoder(coder);
        coder.encodeObjects(QStringLiteral("adwareExtensions"),
                            QList<AdwareRemovalActionPtr> {m_intruder});
    }

private:
    AdwareRemovalActionPtr m_intruder;
};

// A file that cannot be opened reads as an empty array, so a missing Preferences file fails the
// byte comparisons instead of throwing.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Preferences with an entry to remove between two others and a number no double holds.
const QByteArray preferences = R"({
  "browser": {"last_known_version": 12345678901234567891},
  "extensions": {
    "settings": {
      "keep1": {"state": 1},
      "victim": {"state": 1, "path": "x"},
      "keep2": {"state": 0}
    },
    "other": true
  }
})";

class ExtensionRemovalFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Taking the array drains the queue, so each test sees only the paths that its own removal
        // adds.
        FileQuarantine::instance().takeQuarantineFileArray();
        ScanState::instance().reset();
    }

    FakeMac mac;
};
} // namespace

// With no records the item has nothing to find, describe or queue, and remove() reports false.
TEST_F(ExtensionRemovalFixture, EmptyItemFindsNothingAndQueuesNothing)
{
    AdwareExtensionRemovalAction item("Family", {});
    EXPECT_FALSE(item.exists());
    EXPECT_EQ(item.description(), "");
    EXPECT_FALSE(item.includesChromeExtension() || item.includesFirefoxExtension()
                 || item.includesSafariExtension());
    EXPECT_FALSE(item.remove());
    EXPECT_TRUE(FileQuarantine::instance().quarantineFileArray().isEmpty());
    EXPECT_EQ(item.adwareClass(), 1);
}

// The plain BrowserExtension record sets none of the three flags, so each flag checks the exact
// record class, not a base class. The description joins every record's path with commas in list
// order, the plain record's path included.
TEST_F(ExtensionRemovalFixture, FlagsFollowTheExactClassesAndDescriptionJoinsPaths)
{
    AdwareExtensionRemovalAction item("Family",
                                      {std::make_shared<SafariExtension>("/s/a.safariextz"),
                                       chrome("/c/b"),
                                       std::make_shared<BrowserExtension>("/x/other")});
    EXPECT_TRUE(item.includesSafariExtension());
    EXPECT_TRUE(item.includesChromeExtension());
    EXPECT_FALSE(item.includesFirefoxExtension());
    EXPECT_EQ(item.description(), "/s/a.safariextz,/c/b,/x/other");
    EXPECT_TRUE(item.exists());
}

// Two Chrome descriptions point at one external package. The expected queue holds that package
// once, ahead of the descriptions, and then the Firefox file. The package path is also kept as
// oldExtensionFilePath.
TEST_F(ExtensionRemovalFixture, RemovalQueuesFilesOnceEditsPreferencesAndSetsFlags)
{
    // The builder takes a home path relative to the fake machine, so the root prefix is cut from
    // the running user's real home.
    ChromeProfileBuilder user(mac, mac.runningUserHome().mid(mac.root().size()));
    const QString prefs = user.writePreferences("Default", preferences);
    mac.writeFile("/opt/pkg/shared.crx", "x");
    const QString first = user.addFile("External Extensions/victim.json",
                                       R"({"external_crx": "/opt/pkg/shared.crx"})");
    const QString second = user.addFile("External Extensions/keep1.json",
                                        R"({"external_crx": "/opt/pkg/shared.crx"})");
    const QString firefox = mac.writeFile("/ff/a.xpi", "x");

    AdwareExtensionRemovalAction item(
        "Family", {chrome(first), chrome(second), std::make_shared<FirefoxExtension>(firefox)});
    EXPECT_TRUE(item.remove());
    EXPECT_EQ(FileQuarantine::instance().quarantineFileArray(),
              (QStringList {mac.path("/opt/pkg/shared.crx"), first, second, firefox}));
    EXPECT_EQ(item.oldExtensionFilePath(), mac.path("/opt/pkg/shared.crx"));
    EXPECT_TRUE(ScanState::instance().isRemovingChromeExtension());
    EXPECT_TRUE(ScanState::instance().isRemovingFirefoxExtension());
    EXPECT_FALSE(ScanState::instance().isRemovingSafariExtension());

    // The identifiers are the descriptions' names ("victim.json", "keep1.json"): not entries.
    EXPECT_EQ(readAll(prefs), preferences);
}

// Only "Profile 2" holds the record's folder, so only that profile's Preferences may change; the
// Default file must keep every byte.
TEST_F(ExtensionRemovalFixture, PreferencesLoseOnlyTheEntryInTheRecordsOwnProfile)
{
    const QString home = mac.runningUserHome().mid(mac.root().size());
    ChromeProfileBuilder user(mac, home);
    const QString defaultPrefs = user.writePreferences("Default", preferences);
    const QString profilePrefs = user.writePreferences("Profile 2", preferences);
    const QString folder = user.addExtension("Profile 2", "victim", "1.0", Builder::manifest("V"));

    ChromeExtension(folder).removeFromPrefs();
    EXPECT_EQ(readAll(defaultPrefs), preferences);
    const QByteArray edited = readAll(profilePrefs);
    // The unrelated big number must survive as its original digits, which shows the removal
    // splices bytes instead of reformatting the file.
    EXPECT_TRUE(edited.contains("12345678901234567891"));
    const QJsonObject settings
        = QJsonDocument::fromJson(edited).object()["extensions"].toObject()["settings"].toObject();
    // The remaining keys, in their order, show that only "victim" went and that its siblings kept
    // their places.
    EXPECT_EQ(settings.keys(), (QStringList {"keep1", "keep2"}));

    // Another user's record edits the running user's "Default" profile.
    ChromeProfileBuilder other(mac, "/Users/alice");
    const QString alicePrefs = other.writePreferences("Default", preferences);
    ChromeExtension(other.addExtension("Default", "keep2", "1.0", "{}")).removeFromPrefs();
    // The other user's own Default file is untouched even though it holds "keep2"; only the
    // running user's Default loses the key.
    EXPECT_EQ(readAll(alicePrefs), preferences);
    EXPECT_FALSE(readAll(defaultPrefs).contains("\"keep2\""));
}

// Each row gives raw Preferences text, an id and either the exact spliced text or nullopt, meaning
// no edit because the entry, the settings object or a valid JSON object is missing.
TEST(ExtensionRemovalPreferences, SplicesEntriesOutWhereverTheyStand)
{
    struct Case
    {
        const char *label;
        QByteArray input;
        const char *id;
        std::optional<QByteArray> output;
    };
    const Case cases[] = {
        {"middle", R"({"extensions":{"settings":{"a":1,"b":{"x":[1,"}"]},"c":3}}})", "b",
         QByteArray(R"({"extensions":{"settings":{"a":1,"c":3}}})")},
        {"last", R"({"extensions":{"settings":{"a":1, "b":2}}})", "b",
         QByteArray(R"({"extensions":{"settings":{"a":1}}})")},
        {"only", R"({"extensions":{"settings":{ "b" : "q\"}" }}})", "b",
         QByteArray(R"({"extensions":{"settings":{  }}})")},
        {"escaped key", R"({"extensions":{"settings":{"\u0062":1,"c":2}}})", "b",
         QByteArray(R"({"extensions":{"settings":{"c":2}}})")},
        {"absent", R"({"extensions":{"settings":{"a":1}}})", "b", std::nullopt},
        {"no settings", R"({"extensions":{"b":1}})", "b", std::nullopt},
        {"not JSON", R"({"extensions":)", "b", std::nullopt},
        {"array", R"([1])", "b", std::nullopt},
    };
    // The label is streamed into the failure message, so a failing row names itself.
    for (const Case &c : cases)
        EXPECT_EQ(ChromeExtension::preferencesWithoutExtension(c.input, c.id), c.output) << c.label;
}

// A group holding one item of each removal class, with an extension item of four record classes,
// is archived and decoded under the group class set. Every class and field is then compared with
// the original.
TEST_F(ExtensionRemovalFixture, GroupRoundTripKeepsEveryRecordAndRuleItemClass)
{
    auto safari = std::make_shared<SafariExtension>("/s/a.safariextz");
    safari->setUserName("bob");
    safari->setProfileName("bob");
    safari->setName("Ad Tool");
    auto chromeRecord = std::make_shared<ChromeExtension>("/c/ext");
    chromeRecord->setExternalExtension(true);
    chromeRecord->setProfileName("Chrome");
    auto extensionItem = std::make_shared<AdwareExtensionRemovalAction>(
        "Family",
        QList<std::shared_ptr<BrowserExtension>> {safari, chromeRecord,
                                                  std::make_shared<FirefoxExtension>("/f/a.xpi"),
                                                  std::make_shared<BrowserExtension>("/b/plain")});
    // Set only on the original; the decoded copy must come back with a null value, so this path is
    // not written to the archive.
    extensionItem->setOldExtensionFilePath("/not/coded");
    auto fileItem = std::make_shared<AdwareFileRemovalAction>("Family");
    fileItem->setAdwareFiles({"/a/file"});

    auto group = std::make_shared<AdwareDetectionGroup>("Family", "adware");
    group->appendAdware(extensionItem);
    group->appendAdware(fileItem);
    group->appendAdware(std::make_shared<AdwareLoginRemovalAction>("Family", "Login"));
    group->appendAdware(std::make_shared<AdwareRemovalAction>("Family"));

    const QByteArray bytes = KeyedArchiver::archivedData(group);
    // The archive must be a binary property list, whose header starts with "bplist00".
    ASSERT_TRUE(bytes.startsWith("bplist00"));
    const auto decoded = KeyedUnarchiver::unarchivedObjectOfClass<AdwareDetectionGroup>(
        bytes, DetectionClassSets::groupClasses());
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->adwareCount(), 4);
    QStringList classes;
    for (const AdwareRemovalActionPtr &item : decoded->adwareRemovals())
        classes.append(item->archiveClassName());
    EXPECT_EQ(classes,
              (QStringList {"AdwareExtensionRemovalAction", "AdwareFileRemovalAction",
                            "AdwareLoginRemovalAction", "AdwareRemovalAction"}));
    const auto item
        = std::dynamic_pointer_cast<AdwareExtensionRemovalAction>(decoded->adwareRemovals().at(0));
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->includesSafariExtension() && item->includesChromeExtension()
                && item->includesFirefoxExtension());
    EXPECT_TRUE(item->oldExtensionFilePath().isNull());
    // Equal uuids show that identity is carried across the archive, not made anew on decode.
    EXPECT_EQ(item->uuid(), extensionItem->uuid());
    QStringList records;
    for (const auto &record : item->adwareExtensions())
        records.append(record->archiveClassName());
    EXPECT_EQ(records,
              (QStringList {"SafariExtension", "ChromeExtension", "FirefoxExtension",
                            "BrowserExtension"}));
    const auto &safariCopy = item->adwareExtensions().at(0);
    EXPECT_EQ(safariCopy->name(), "Ad Tool");
    EXPECT_EQ(safariCopy->userName(), "bob");
    EXPECT_EQ(safariCopy->profileName(), "bob");
    EXPECT_TRUE(item->adwareExtensions().at(1)->externalExtension());
    // Equal descriptions show that every record's path came back in its original order.
    EXPECT_EQ(item->description(), extensionItem->description());

    // The extension item's records must be browser extensions: anything else fails the decode.
    auto forged = std::make_shared<ForgedExtensionItem>(fileItem);
    QString error;
    // The forged archive must fail as a whole: the decode returns null and fills the error text,
    // instead of keeping the file item as a record.
    EXPECT_EQ(KeyedUnarchiver::unarchivedObjectOfClass<AdwareExtensionRemovalAction>(
                  KeyedArchiver::archivedData(forged), DetectionClassSets::groupClasses(), &error),
              nullptr);
    EXPECT_FALSE(error.isEmpty());
}

// A family is a duplicate when its name matches an item's family and the description equals that
// item's description or one of its comma parts. "/on" is a prefix of "/only" but not a whole part,
// so it is not a match.
TEST(ExtensionRemovalDuplicates, FamilyAndDescriptionOrOneOfItsParts)
{
    auto item = std::make_shared<AdwareFileRemovalAction>("Family");
    item->setAdwareFiles({"/one", "/two"});
    auto single = std::make_shared<AdwareFileRemovalAction>("Single");
    single->setAdwareFiles({"/only"});
    const QList<AdwareRemovalActionPtr> items = {item, single};
    EXPECT_TRUE(BrowserExtension::isDuplicate("Family", "/two", items));
    EXPECT_FALSE(BrowserExtension::isDuplicate("Other", "/two", items));
    EXPECT_TRUE(BrowserExtension::isDuplicate("Single", "/only", items));
    EXPECT_FALSE(BrowserExtension::isDuplicate("Single", "/on", items));
}
