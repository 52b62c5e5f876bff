/*
 * Tests the detection model: removal actions, detection groups and the rows shown for findings. It
 * checks their starting state and their duplicate rules, and how they pass through keyed archives
 * limited to a set of allowed classes. It also checks how a login-item action reads the login
 * items held in ScanState, and how a file action queues its paths in FileQuarantine. ScanState and
 * FileQuarantine are process-wide instances. The login-item test resets ScanState at its end, and
 * the quarantine test empties the queue before it starts.
 */
#include "engine/AdwareDetectionGroup.h"
#include "engine/AdwareDetectionItem.h"
#include "engine/AdwareFileRemovalAction.h"
#include "engine/AdwareLoginRemovalAction.h"
#include "engine/DetectionClassSets.h"
#include "engine/FileQuarantine.h"
#include "engine/ScanState.h"
#include "platform/KeyedArchiveClassRegistry.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

#include <gtest/gtest.h>

namespace {
// Makes a file removal action of the given family holding the given paths.
std::shared_ptr<AdwareFileRemovalAction> fileItem(const QString &family, const QStringList &paths)
{
    auto item = std::make_shared<AdwareFileRemovalAction>(family);
    item->setAdwareFiles(paths);
    return item;
}

// Through real archive bytes; null when the decoder refuses them.
template<class T>
std::shared_ptr<T> roundTrip(const ArchivedObjectPtr &object, const KeyedClassSet &allowed)
{
    // The archiver's error text is printed if the bytes lack the binary-plist header. The decoder
    // returns null when the class at the root, or any class inside, is outside the allowed set.
    QString error;
    const QByteArray data = KeyedArchiver::archivedData(object, &error);
    EXPECT_TRUE(data.startsWith("bplist00")) << error.toStdString();
    return KeyedUnarchiver::unarchivedObjectOfClass<T>(data, allowed);
}

// An object that names a class of the model but codes no field at all.
class BareObject : public ArchivedObject
{
public:
    // Names whatever class it is given but writes no keys, so decoding shows what a class does
    // with every field absent.
    explicit BareObject(const QString &name)
        : m_name(name)
    {
    }
    QString archiveClassName() const override { return m_name; }
    void encodeWithCoder(KeyedArchiver &) const override { }

private:
    QString m_name;
};
} // namespace

TEST(AdwareRemovalAction, StartsWithFamilyNameAFreshUuidAndNoFlags)
{
    // Two actions of the same family must still get different uuids.
    AdwareRemovalAction first(QStringLiteral("Genieo")), second(QStringLiteral("Genieo"));
    EXPECT_EQ(first.adwareName(), "Genieo");
    EXPECT_FALSE(first.uuid().isEmpty());
    EXPECT_NE(first.uuid(), second.uuid());
    // None of the flags, and not remove, may report true on a bare action.
    EXPECT_FALSE(first.exists() || first.remove() || first.needsRestart() || first.removed());
    EXPECT_TRUE(first.threatType().isNull());
    EXPECT_EQ(first.description(), "");
    EXPECT_EQ(first.adwareClass(), 0);
}

TEST(AdwareDetectionGroup, NewGroupIsEmptyAndIndexesOutsideGiveNull)
{
    AdwareDetectionGroup group(QStringLiteral("Family"), QStringLiteral("adware"));
    EXPECT_EQ(group.adwareCount(), 0);
    // The compromise URL starts as an empty string, not a null one.
    EXPECT_EQ(group.compromiseURL(), "");
    EXPECT_FALSE(group.compromiseURL().isNull());
    group.appendAdware(fileItem("Family", {"/a"}));
    // With one item, index 0 gives it, while -1 and 1 both give null rather than failing.
    EXPECT_EQ(group.adwareRemovalActionAtIndex(-1), nullptr);
    EXPECT_EQ(group.adwareRemovalActionAtIndex(1), nullptr);
    EXPECT_NE(group.adwareRemovalActionAtIndex(0), nullptr);
}

TEST(AdwareDetectionGroup, DuplicatesByDescriptionPartAndFamily)
{
    AdwareDetectionGroup group(QStringLiteral("Family"), QStringLiteral("adware"));
    // The first item's description holds two parts, "/p/one" and "/p/two".
    group.appendAdware(fileItem("Family", {"/p/one", "/p/two"}));
    group.appendAdware(fileItem("Family", {"/single"}));

    struct Case
    {
        QString family;
        QStringList paths;
        bool duplicate;
    } cases[] = {
        {"Family", {"/p/two"}, true},
        {"Other", {"/p/two"}, false},
        {"Family", {"/single"}, true},
        {"Family", {"/p"}, false},
        {"Family", {"/p/one", "/p/two"}, false}, // whole text is not one of the parts
    };
    for (const Case &c : cases)
        EXPECT_EQ(group.isDuplicate(fileItem(c.family, c.paths)), c.duplicate)
            << c.paths.join(",").toStdString();
    // A null candidate is never a duplicate.
    EXPECT_FALSE(group.isDuplicate(nullptr));
    // This item's family and path are already held in the group, and it must count as excluded.
    EXPECT_TRUE(group.isFileExcluded(fileItem("Family", {"/single"})));
}

TEST(AdwareDetectionGroup, LoginItemsWithSameNameAndUserAreDuplicates)
{
    AdwareDetectionGroup group(QStringLiteral("Family"), QStringLiteral("adware"));
    auto first = std::make_shared<AdwareLoginRemovalAction>("Family", "Helper", "alice");
    first->setAdwareUsers({"alice"});
    group.appendAdware(first);
    auto second = std::make_shared<AdwareLoginRemovalAction>("Family", "Helper", "alice");
    second->setAdwareUsers({"bob", "alice"}); // a different description
    // For login items, the item name and the user count rather than the description: "bob,alice"
    // still matches the held item for alice.
    EXPECT_TRUE(group.isDuplicate(second));
    EXPECT_FALSE(
        group.isDuplicate(std::make_shared<AdwareLoginRemovalAction>("Family", "Helper", "bob")));
}

TEST(AdwareDetectionItem, RowsAtCreationAndDuplicateTests)
{
    auto header = AdwareDetectionItem::groupItem(QStringLiteral("Family"));
    // A group header row starts unselected with an empty user, while a row for a path (below)
    // starts selected.
    EXPECT_TRUE(header->isGroupItem());
    EXPECT_FALSE(header->selected());
    EXPECT_EQ(header->groupName(), "Family");
    EXPECT_EQ(header->user(), "");

    AdwareDetectionItem row(QStringLiteral("/Users/alice/Evil"));
    EXPECT_TRUE(row.selected());
    EXPECT_FALSE(row.isGroupItem());
    row.setGroupName("Family");
    row.setUser("alice");

    // A name in another case may be another file: only the same finding is a duplicate.
    auto other = std::make_shared<AdwareDetectionItem>(QStringLiteral("/USERS/alice/evil"));
    other->setGroupName("Family");
    other->setUser("alice");
    // Names are compared in exact case, so "/USERS/alice/evil" is not the same finding. The header
    // row in the list never matches.
    EXPECT_FALSE(row.isDuplicate({header, other}));
    auto same = std::make_shared<AdwareDetectionItem>(QStringLiteral("/Users/alice/Evil"));
    same->setGroupName("Family");
    same->setUser("alice");
    EXPECT_TRUE(row.isDuplicate({header, other, same}));
    EXPECT_TRUE(row.isDuplicateAdware({same}));
    // The same path under another user is no longer a duplicate.
    same->setUser("bob");
    EXPECT_FALSE(row.isDuplicate({same}));
}

TEST(DetectionModelCoding, GroupAndRowsKeepEveryCodedField)
{
    // Fills a login action, a file action and a group with every field. A row points at both the
    // group and the file action, which the group also holds.
    auto login = std::make_shared<AdwareLoginRemovalAction>("Family", "Helper", "bob");
    login->setAdwareUsers({"alice", "bob"});
    login->setRemoved(true);
    login->setAction("delete");
    auto file = fileItem("Family", {"/a", "/b"});
    file->setThreatType("adware");
    file->setNeedsRestart(true);
    file->setQuitProcess("Evil");
    file->setYaraRule("rule");
    auto group = std::make_shared<AdwareDetectionGroup>("Family", "pup");
    group->setCompromiseURL("http://x");
    group->setDamagesFirefox(true);
    group->setAdwareType("ignored");
    group->appendAdware(login);
    group->appendAdware(file);
    auto row = std::make_shared<AdwareDetectionItem>("/a");
    row->setAdwareGroup(group);
    row->setAdwareRemovalAction(file);
    row->setGroupName("Family");

    // Decoding starts from the row, so the group and its items come back only through the row's
    // references.
    auto decodedRow = roundTrip<AdwareDetectionItem>(row, DetectionClassSets::detectionClasses());
    ASSERT_TRUE(decodedRow);
    EXPECT_EQ(decodedRow->name(), "/a");
    EXPECT_EQ(decodedRow->user(), "");
    EXPECT_TRUE(decodedRow->selected());
    auto decodedGroup = decodedRow->adwareGroup();
    ASSERT_TRUE(decodedGroup);
    EXPECT_EQ(decodedGroup->threatType(), "pup");
    EXPECT_EQ(decodedGroup->adwareName(), "Family");
    EXPECT_EQ(decodedGroup->compromiseURL(), "http://x");
    EXPECT_TRUE(decodedGroup->damagesFirefox());
    // The adware type set above comes back null, so it is not among the coded fields.
    EXPECT_TRUE(decodedGroup->adwareType().isNull());
    ASSERT_EQ(decodedGroup->adwareCount(), 2);

    auto decodedLogin = std::dynamic_pointer_cast<AdwareLoginRemovalAction>(
        decodedGroup->adwareRemovalActionAtIndex(0));
    ASSERT_TRUE(decodedLogin);
    EXPECT_EQ(decodedLogin->adwareUsers(), QStringList({"alice", "bob"}));
    EXPECT_EQ(decodedLogin->loginItemUser(), "bob");
    EXPECT_EQ(decodedLogin->uuid(), login->uuid());
    EXPECT_TRUE(decodedLogin->removed());
    // The action set to "delete" comes back null, while removed, the users and the login user keep
    // their values.
    EXPECT_TRUE(decodedLogin->action().isNull());

    auto decodedFile
        = std::dynamic_pointer_cast<AdwareFileRemovalAction>(decodedRow->adwareRemovalAction());
    ASSERT_TRUE(decodedFile);
    EXPECT_EQ(decodedFile->adwareFiles(), QStringList({"/a", "/b"}));
    EXPECT_EQ(decodedFile->threatType(), "adware");
    EXPECT_TRUE(decodedFile->needsRestart());
    EXPECT_EQ(decodedFile->quitProcess(), "Evil");
    EXPECT_EQ(decodedFile->yaraRule(), "rule");
    // The file action reached through the row and the one at index 1 of the group must be the same
    // object after decoding.
    EXPECT_EQ(decodedFile, decodedGroup->adwareRemovalActionAtIndex(1)) << "shared stays shared";
}

TEST(DetectionModelCoding, RefusesClassesOutsideTheAllowedSet)
{
    auto row = std::make_shared<AdwareDetectionItem>("/a");
    // A row is not allowed by the group class set, so its decode gives null, while a group decodes
    // under the same set.
    EXPECT_EQ(roundTrip<AdwareDetectionItem>(row, DetectionClassSets::groupClasses()), nullptr);
    auto group = std::make_shared<AdwareDetectionGroup>("F", "adware");
    EXPECT_NE(roundTrip<AdwareDetectionGroup>(group, DetectionClassSets::groupClasses()), nullptr);
    // The detection set holds 13 class names and the group set 12; each detection class must be
    // known to the archive registry.
    EXPECT_EQ(DetectionClassSets::detectionClasses().size(), 13);
    EXPECT_EQ(DetectionClassSets::groupClasses().size(), 12);
    for (const QString &name : DetectionClassSets::detectionClasses())
        EXPECT_TRUE(KeyedArchiveClassRegistry::isRegistered(name)) << name.toStdString();
}

TEST(DetectionModelCoding, MissingKeysDecodeAsNullOrFalse)
{
    // Registers the model's classes, which this test then decodes by name.
    DetectionClassSets::registerClasses();
    auto item = roundTrip<AdwareLoginRemovalAction>(
        std::make_shared<BareObject>("AdwareLoginRemovalAction"),
        DetectionClassSets::groupClasses());
    ASSERT_TRUE(item);
    // Absent string keys decode as null strings, the optional flag as false and the user list as
    // empty.
    EXPECT_TRUE(item->adwareName().isNull());
    EXPECT_TRUE(item->uuid().isNull());
    EXPECT_FALSE(item->isOptional());
    EXPECT_TRUE(item->adwareUsers().isEmpty());
}

TEST(AdwareLoginRemovalAction, ExistsMatchesExactNamesInScanOrder)
{
    // The lowercase "helper" entry for carol differs only in case, so it must not count.
    ScanState::instance().setLoginItems({LoginItemEntry(QUrl(), "Helper", "alice"),
                                         LoginItemEntry(QUrl(), "helper", "carol"),
                                         LoginItemEntry(QUrl(), "Helper", "bob")});
    AdwareLoginRemovalAction item("Family", "Helper");
    EXPECT_TRUE(item.exists());
    // Calling exists twice must not add the users again.
    EXPECT_TRUE(item.exists());
    // Users appear in ScanState order. The login user is the last match, "bob", and the
    // description joins one text per matching user with a comma.
    EXPECT_EQ(item.adwareUsers(), QStringList({"alice", "bob"}));
    EXPECT_EQ(item.loginItemUser(), "bob");
    EXPECT_EQ(item.description(),
              "Login item named: Helper for user: alice,Login item named: Helper for user: bob");
    EXPECT_EQ(item.adwareClass(), 2);
    EXPECT_TRUE(item.filePathsForItem().isEmpty());
    // Resetting the shared state clears the login items, so exists turns false and the description
    // empty.
    ScanState::instance().reset();
    EXPECT_FALSE(item.exists());
    EXPECT_EQ(item.description(), "");
}

TEST(AdwareFileRemovalAction, RemoveQueuesEachFindingOnce)
{
    // Taking the queue first empties anything left by earlier tests in the process.
    FileQuarantine::instance().takeQuarantineFileArray();
    // An action with no files has nothing to queue and returns false.
    EXPECT_FALSE(fileItem("F", {})->remove());
    auto item = fileItem("F", {"/x", "/y"});
    EXPECT_EQ(item->description(), "/x,/y");
    EXPECT_TRUE(item->remove());
    // A second remove still returns true, but each path stays in the queue only once.
    EXPECT_TRUE(item->remove());
    EXPECT_EQ(FileQuarantine::instance().takeQuarantineFileArray(), QStringList({"/x", "/y"}));
    // takeQuarantineFileArray returns the queue and leaves it empty.
    EXPECT_TRUE(FileQuarantine::instance().quarantineFileArray().isEmpty());
}
