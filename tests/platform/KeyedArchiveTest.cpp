/*
 * Tests the keyed archiver and unarchiver with a small class family: TestItem, its subclass
 * TestFileItem, and TestGroup, which holds items and an optional parent. SetUpTestSuite registers
 * each class under its name with its superclass name before any test runs, so the unarchiver can
 * build objects from their archived class names. Tests write values or object graphs with
 * KeyedArchiver::archivedData and read them back with KeyedUnarchiver, passing the set of class
 * names the reader may accept. They cover round trips, the NSKeyedArchiver layout as libplist sees
 * it, shared objects, refusal of unallowed or unknown classes, malformed data and cycles, and the
 * depth, node and size limits.
 */
#include "platform/KeyedArchiveClassRegistry.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

#include <QDateTime>
#include <QSize>
#include <QUrl>

#include <cstdlib>
#include <gtest/gtest.h>
#include <plist/plist.h>

namespace {
// A small family like the detection model: a base item, a subclass, and a group holding items.
class TestItem : public ArchivedObject
{
public:
    QString name;
    bool flag = false;
    // The class name written into the archive; SetUpTestSuite registers the same name, and
    // decoding finds the class through it.
    QString archiveClassName() const override { return QStringLiteral("TestItem"); }
    void encodeWithCoder(KeyedArchiver &coder) const override
    {
        coder.encodeString(QStringLiteral("name"), name);
        coder.encodeBool(QStringLiteral("flag"), flag);
    }
    // Reads back the two keys that encodeWithCoder wrote, and reports success only if the coder
    // failed on neither.
    bool initWithCoder(KeyedUnarchiver &coder)
    {
        name = coder.decodeString(QStringLiteral("name"));
        flag = coder.decodeBool(QStringLiteral("flag"));
        return !coder.hasFailed();
    }
};

class TestFileItem : public TestItem
{
public:
    QStringList paths;
    QString archiveClassName() const override { return QStringLiteral("TestFileItem"); }
    // Writes the base fields first so one archived object carries both classes' keys, then writes
    // the paths list as an object value.
    void encodeWithCoder(KeyedArchiver &coder) const override
    {
        TestItem::encodeWithCoder(coder);
        coder.encodeObject(QStringLiteral("paths"), QVariant(paths));
    }
    // Stops at once if the base part failed. paths may hold only arrays and strings, so any other
    // class under that key fails the coder.
    bool initWithCoder(KeyedUnarchiver &coder)
    {
        if (!TestItem::initWithCoder(coder))
            return false;
        paths = coder
                    .decodeObjectOfClasses(QStringLiteral("paths"),
                                           {QStringLiteral("NSArray"), QStringLiteral("NSString")})
                    .toStringList();
        return !coder.hasFailed();
    }
};

class TestGroup : public ArchivedObject
{
public:
    QList<std::shared_ptr<TestItem>> items;
    std::shared_ptr<TestGroup> parent; // lets a test build a cycle
    QString archiveClassName() const override { return QStringLiteral("TestGroup"); }
    void encodeWithCoder(KeyedArchiver &coder) const override
    {
        coder.encodeObjects(QStringLiteral("items"), items);
        // A null parent is still encoded under its key; on reading it comes back empty, as
        // ObjectsRoundTripWithSubclassesAndSharing checks.
        coder.encodeObject(QStringLiteral("parent"), ArchivedObjectPtr(parent));
    }
    bool initWithCoder(KeyedUnarchiver &coder)
    {
        // Elements may be a TestItem or a registered subclass of it, which is how a TestFileItem
        // comes back inside items.
        items = coder.decodeArrayOfObjects<TestItem>(
            QStringLiteral("items"),
            {QStringLiteral("NSMutableArray"), QStringLiteral("TestItem")});
        parent = coder.decodeObjectOfClass<TestGroup>(QStringLiteral("parent"),
                                                      {QStringLiteral("TestGroup")});
        return !coder.hasFailed();
    }
};

class KeyedArchiveTest : public ::testing::Test
{
protected:
    // Runs once before the suite's tests. Each class names its superclass, so TestFileItem reaches
    // NSObject through TestItem and gets the three-name class chain that WritesTheKeyedArchiveForm
    // looks for.
    static void SetUpTestSuite()
    {
        KeyedArchiveClassRegistry::registerClass<TestItem>(QStringLiteral("TestItem"),
                                                           QStringLiteral("NSObject"));
        KeyedArchiveClassRegistry::registerClass<TestFileItem>(QStringLiteral("TestFileItem"),
                                                               QStringLiteral("TestItem"));
        KeyedArchiveClassRegistry::registerClass<TestGroup>(QStringLiteral("TestGroup"),
                                                            QStringLiteral("NSObject"));
    }

    // Built once on first use: the class names that the plain property-list values in these tests
    // are read as.
    static const KeyedClassSet &plistClasses()
    {
        static const KeyedClassSet classes {
            QStringLiteral("NSArray"),  QStringLiteral("NSDictionary"), QStringLiteral("NSString"),
            QStringLiteral("NSNumber"), QStringLiteral("NSData"),       QStringLiteral("NSDate"),
            QStringLiteral("NSURL")};
        return classes;
    }

    // plain is placed twice in items, so the archive holds one object referenced from two places;
    // the sharing test checks that it stays one object.
    static std::shared_ptr<TestGroup> sampleGroup()
    {
        auto group = std::make_shared<TestGroup>();
        auto plain = std::make_shared<TestItem>();
        plain->name = QStringLiteral("Plain");
        auto file = std::make_shared<TestFileItem>();
        file->name = QStringLiteral("File");
        file->flag = true;
        file->paths = {QStringLiteral("/Users/alice/a"), QStringLiteral("/Users/bob/b")};
        group->items = {plain, file, plain};
        return group;
    }
};

TEST_F(KeyedArchiveTest, PropertyListValuesSurviveARoundTrip)
{
    // A UTC instant with milliseconds, so the round trip must keep the fraction of a second.
    const QDateTime stamp = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    const QList<QVariant> values {
        QStringLiteral("text"),
        QString(QStringLiteral("")),
        QStringLiteral("Ünïcødé ✓ \U0001F600"),
        QVariant(qint64(-42)),
        QVariant(qint64(9007199254740993LL)),
        QVariant(2.5),
        QVariant(true),
        QVariant(QByteArray("\x00\x01\xff", 3)),
        QVariant(stamp),
        QVariant(QUrl(QStringLiteral("file:///Users/alice/Library"))),
        QVariant(QVariantList {QStringLiteral("a"), qint64(1), QVariantList {}}),
        QVariant(
            QVariantMap {{QStringLiteral("dbTTL"), qint64(48)},
                         {QStringLiteral("nested"), QVariantMap {{QStringLiteral("k"), false}}}}),
    };
    // Each value is archived and read back on its own with plistClasses, and must compare equal
    // with no error text.
    for (const QVariant &value : values) {
        QString error;
        const QByteArray data = KeyedArchiver::archivedData(value, &error);
        ASSERT_FALSE(data.isEmpty()) << error.toStdString();
        const QVariant back = KeyedUnarchiver::unarchivedObject(data, plistClasses(), &error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        EXPECT_EQ(back, value) << value.typeName();
    }
}

// A null QVariant archives to non-empty data that reads back as invalid with no error.
TEST_F(KeyedArchiveTest, NilRootAndNullTextsStayNil)
{
    QString error;
    const QByteArray data = KeyedArchiver::archivedData(QVariant(), &error);
    ASSERT_FALSE(data.isEmpty());
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObject(data, plistClasses(), &error).isValid());
    EXPECT_TRUE(error.isEmpty());

    // name is never assigned, so it is a null QString; reading must keep it null rather than
    // turning it into an empty text.
    auto item = std::make_shared<TestItem>();
    const auto back = KeyedUnarchiver::unarchivedObjectOfClass<TestItem>(
        KeyedArchiver::archivedData(ArchivedObjectPtr(item)), {QStringLiteral("TestItem")});
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->name.isNull());
}

TEST_F(KeyedArchiveTest, WritesTheKeyedArchiveForm)
{
    const QByteArray data = KeyedArchiver::archivedData(ArchivedObjectPtr(sampleGroup()));
    // bplist00 is the binary property-list header, so archivedData writes the binary form that
    // plist_from_bin parses below.
    ASSERT_TRUE(data.startsWith("bplist00"));
    plist_t root = nullptr;
    plist_from_bin(data.constData(), uint32_t(data.size()), &root);
    ASSERT_NE(root, nullptr);
    char *archiver = nullptr;
    plist_get_string_val(plist_dict_get_item(root, "$archiver"), &archiver);
    EXPECT_STREQ(archiver, "NSKeyedArchiver");
    std::free(archiver);
    // $top.root must be a UID reference into $objects, whose first entry must be the $null
    // placeholder.
    plist_t top = plist_dict_get_item(plist_dict_get_item(root, "$top"), "root");
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(plist_get_node_type(top), PLIST_UID);
    plist_t objects = plist_dict_get_item(root, "$objects");
    char *null = nullptr;
    plist_get_string_val(plist_array_get_item(objects, 0), &null);
    EXPECT_STREQ(null, "$null");
    std::free(null);

    // The subclass names its whole chain, as Foundation readers expect.
    bool sawChain = false;
    // Scans each dictionary in $objects for a $classes array of three names that starts with
    // TestFileItem, the chain its registration builds through TestItem.
    for (uint32_t i = 0; i < plist_array_get_size(objects); ++i) {
        plist_t entry = plist_array_get_item(objects, i);
        plist_t classes = plist_get_node_type(entry) == PLIST_DICT
            ? plist_dict_get_item(entry, "$classes")
            : nullptr;
        if (classes && plist_array_get_size(classes) == 3) {
            char *first = nullptr;
            plist_get_string_val(plist_array_get_item(classes, 0), &first);
            sawChain = sawChain || QByteArray(first) == "TestFileItem";
            std::free(first);
        }
    }
    EXPECT_TRUE(sawChain);
    // libplist allocates the tree and each string from plist_get_string_val, so each one is freed
    // here.
    plist_free(root);
}

TEST_F(KeyedArchiveTest, ObjectsRoundTripWithSubclassesAndSharing)
{
    const QByteArray data = KeyedArchiver::archivedData(ArchivedObjectPtr(sampleGroup()));
    QString error;
    const auto group = KeyedUnarchiver::unarchivedObjectOfClass<TestGroup>(
        data, {QStringLiteral("TestGroup")}, &error);
    ASSERT_TRUE(group) << error.toStdString();
    ASSERT_EQ(group->items.size(), 3);
    EXPECT_EQ(group->items[0]->name, QStringLiteral("Plain"));
    EXPECT_FALSE(group->items[0]->flag);
    const auto file = std::dynamic_pointer_cast<TestFileItem>(group->items[1]);
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->flag);
    EXPECT_EQ(file->paths,
              (QStringList {QStringLiteral("/Users/alice/a"), QStringLiteral("/Users/bob/b")}));
    // The first and third entries were the same shared_ptr when archived, so they must come back
    // as one pointer.
    EXPECT_EQ(group->items[0], group->items[2]) << "one object archived twice stays one object";
    EXPECT_FALSE(group->parent);
}

TEST_F(KeyedArchiveTest, RefusesClassesOutsideTheAllowedSet)
{
    const QByteArray groupData = KeyedArchiver::archivedData(ArchivedObjectPtr(sampleGroup()));
    const QByteArray listData
        = KeyedArchiver::archivedData(QVariant(QVariantList {QStringLiteral("a"), qint64(1)}));
    const QByteArray itemData
        = KeyedArchiver::archivedData(ArchivedObjectPtr(sampleGroup()->items[1]));
    const QByteArray baseData
        = KeyedArchiver::archivedData(ArchivedObjectPtr(sampleGroup()->items[0]));
    struct Case
    {
        const char *what;
        QByteArray data;
        KeyedClassSet allowed;
    };
    // Each row lacks one class its data needs: the root's class, an element's, the container's,
    // the base class when only the subclass is allowed, or any object class when only strings are.
    const Case cases[] = {
        {"root class missing", groupData, {QStringLiteral("TestItem")}},
        {"element class missing",
         listData,
         {QStringLiteral("NSArray"), QStringLiteral("NSString")}},
        {"container missing", listData, {QStringLiteral("NSString"), QStringLiteral("NSNumber")}},
        {"a superclass object where only the subclass is allowed",
         baseData,
         {QStringLiteral("TestFileItem")}},
        {"an object where only texts are allowed", itemData, {QStringLiteral("NSString")}},
    };
    for (const Case &c : cases) {
        QString error;
        EXPECT_FALSE(KeyedUnarchiver::unarchivedObject(c.data, c.allowed, &error).isValid())
            << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
    }
    // A superclass in the set admits the subclass.
    EXPECT_TRUE(
        KeyedUnarchiver::unarchivedObjectOfClass<TestItem>(itemData, {QStringLiteral("TestItem")}));
}

TEST_F(KeyedArchiveTest, RefusesUnknownClassesMalformedInputAndCycles)
{
    // An archive naming a class nobody registered.
    QByteArray data = KeyedArchiver::archivedData(ArchivedObjectPtr(sampleGroup()));
    // EvilGroup has nine letters, like TestGroup, so the in-place swap keeps every length and
    // offset in the binary list intact and changes only the class name.
    const qsizetype at = data.indexOf("TestGroup");
    ASSERT_GE(at, 0);
    data.replace(at, 9, "EvilGroup");
    QString error;
    EXPECT_FALSE(
        KeyedUnarchiver::unarchivedObject(data, {QStringLiteral("NSObject")}, &error).isValid());
    EXPECT_NE(error.indexOf(QStringLiteral("EvilGroup")), -1) << error.toStdString();

    // Empty data, a binary header followed by junk, and an XML plist that is no keyed archive must
    // each fail with an error text.
    for (const QByteArray &junk :
         {QByteArray(), QByteArray("bplist00garbage"), QByteArray("<plist><dict/></plist>")}) {
        error.clear();
        EXPECT_FALSE(KeyedUnarchiver::unarchivedObject(junk, {QStringLiteral("NSObject")}, &error)
                         .isValid());
        EXPECT_FALSE(error.isEmpty());
    }

    auto looped = std::make_shared<TestGroup>();
    // The group is its own parent. archivedData still writes it, but the reader must refuse the
    // cycle with a message containing itself.
    looped->parent = looped;
    const QByteArray cycle = KeyedArchiver::archivedData(ArchivedObjectPtr(looped));
    ASSERT_FALSE(cycle.isEmpty());
    error.clear();
    EXPECT_FALSE(
        KeyedUnarchiver::unarchivedObject(cycle, {QStringLiteral("TestGroup")}, &error).isValid());
    EXPECT_NE(error.indexOf(QStringLiteral("itself")), -1) << error.toStdString();
    // Breaks the shared_ptr self-reference so the group can be freed when looped goes out of
    // scope.
    looped->parent.reset();
}

TEST_F(KeyedArchiveTest, EnforcesDepthAndSizeLimits)
{
    QVariant deep = QStringLiteral("leaf");
    // Wraps the leaf in MaxDepth + 1 lists, which the writer must refuse with empty data and an
    // error.
    for (int i = 0; i < KeyedArchiver::MaxDepth + 1; ++i)
        deep = QVariantList {deep};
    QString error;
    EXPECT_TRUE(KeyedArchiver::archivedData(deep, &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());

    QVariant nested = QStringLiteral("leaf");
    // Ten doublings give lists ten deep holding 2^10 = 1024 references to the leaf. A maxDepth of
    // 5 is below that depth, and 1023 lists plus their leaves far exceed a maxNodes of 100.
    for (int i = 0; i < 10; ++i)
        nested = QVariantList {nested, nested};
    const QByteArray data = KeyedArchiver::archivedData(nested);
    ASSERT_FALSE(data.isEmpty());
    const KeyedClassSet allowed {QStringLiteral("NSArray"), QStringLiteral("NSString")};
    EXPECT_TRUE(KeyedUnarchiver::unarchivedObject(data, allowed).isValid());

    KeyedArchiveLimits shallow;
    shallow.maxDepth = 5;
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObject(data, allowed, &error, shallow).isValid());
    KeyedArchiveLimits fewNodes;
    fewNodes.maxNodes = 100;
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObject(data, allowed, &error, fewNodes).isValid());
    KeyedArchiveLimits small;
    // One byte under the archive's own size, so the size check refuses it and the error mentions
    // larger.
    small.maxBytes = data.size() - 1;
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObject(data, allowed, &error, small).isValid());
    EXPECT_NE(error.indexOf(QStringLiteral("larger")), -1);
}

TEST_F(KeyedArchiveTest, RefusesValuesItCannotWrite)
{
    QString error;
    // QSize has no property-list form, so archivedData refuses it with an error instead of writing
    // data.
    EXPECT_TRUE(KeyedArchiver::archivedData(QVariant::fromValue(QSize(1, 2)), &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
}
} // namespace
