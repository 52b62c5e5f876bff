/*
 * Tests the collection helpers. JSON text must round-trip through
 * StringExtensions::jsonDictionary, and values JSON cannot hold, such as dates or NaN, give empty
 * text. XML building must give one escaped child per key. Typed bool and int reads must behave as
 * expected on mixed values. The uniqueness helpers and ArrayStrip splitting are checked as well.
 * serialised turns a libxml2 node into a string so an element can be compared as text.
 */
#include "FakeMac.h"
#include "base/ArrayExtensions.h"
#include "base/ArrayStrip.h"
#include "base/DictionaryExtensions.h"
#include "base/StringExtensions.h"

#include <QDateTime>

#include <cmath>
#include <gtest/gtest.h>

namespace {
// The node is dumped with no indentation or formatting, so the expected string holds no
// whitespace. The buffer is freed once its content has been copied into the QString.
QString serialised(const xmlNode *node)
{
    xmlBufferPtr buffer = xmlBufferCreate();
    xmlNodeDump(buffer, nullptr, const_cast<xmlNode *>(node), 0, 0);
    const QString text
        = QString::fromUtf8(reinterpret_cast<const char *>(xmlBufferContent(buffer)));
    xmlBufferFree(buffer);
    return text;
}
} // namespace

TEST(DictionaryExtensions, JsonTextRoundTripsOrIsEmpty)
{
    const QVariantMap dictionary {{"name", "a"}, {"count", 2}, {"list", QVariantList {true, 1.5}}};
    EXPECT_EQ(
        StringExtensions::jsonDictionary(DictionaryExtensions::jsonString(dictionary)).toMap(),
        dictionary);
    EXPECT_TRUE(DictionaryExtensions::jsonString(dictionary).contains("\n")); // pretty-printed
    EXPECT_EQ(DictionaryExtensions::jsonString({{"when", QDateTime::currentDateTime()}}), "");
    EXPECT_EQ(DictionaryExtensions::jsonString({{"x", QVariantList {std::nan("")}}}), "");
}

TEST(DictionaryExtensions, XmlElementHasOneEscapedChildPerKey)
{
    const QVariantMap info {{"Name", "a<b & c"}, {"Class", "2"}, {"Hash", ""}};
    const XmlNodePtr element = DictionaryExtensions::xmlElementWithName(info, "Info");
    ASSERT_TRUE(element);
    // Children come out in QVariantMap key order (Class, Hash, Name), and an empty value still
    // gets an open and close tag pair.
    EXPECT_EQ(serialised(element.get()),
              "<Info><Class>2</Class><Hash></Hash><Name>a&lt;b &amp; c</Name></Info>");
}

TEST(DictionaryExtensions, TypedAccessors)
{
    QVariantMap dictionary {{"text", "word"},  {"truth", "true"}, {"number", "42px"},
                            {"zero", "0"},     {"real", 1},       {"yes", " YES"},
                            {"fraction", 3.7}, {"negative", -2.5}};
    const struct
    {
        const char *key;
        bool boolValue;
        qint32 intValue;
    } rows[]
        = {{"absent", false, 0}, {"text", false, 0},    {"truth", true, 0},
           {"number", true, 42}, {"zero", false, 0},    {"real", true, 1},
           {"yes", true, 0},     {"fraction", true, 3}, {"negative", true, -2}}; // numbers truncate
    // Worked rows: "42px" reads as true and 42, "word" as false and 0, and " YES" as true but 0.
    // The reals 3.7 and -2.5 truncate toward zero, to 3 and -2. An absent key gives false and 0.
    for (const auto &row : rows) {
        EXPECT_EQ(DictionaryExtensions::boolForKey(dictionary, row.key), row.boolValue) << row.key;
        EXPECT_EQ(DictionaryExtensions::intForKey(dictionary, row.key), row.intValue) << row.key;
    }
    DictionaryExtensions::setBool(dictionary, true, "flag");
    DictionaryExtensions::setInt(dictionary, -7, "count");
    EXPECT_TRUE(DictionaryExtensions::boolForKey(dictionary, "flag"));
    EXPECT_EQ(DictionaryExtensions::intForKey(dictionary, "count"), -7);
    EXPECT_TRUE(DictionaryExtensions::containsKey(dictionary, "count"));
    // Key lookup is case-sensitive.
    EXPECT_FALSE(DictionaryExtensions::containsKey(dictionary, "Count"));
}

TEST(ArrayExtensions, UniqueItemsAndAddingTexts)
{
    EXPECT_EQ(ArrayExtensions::uniqueItems({1, 2, 1, 3}), QVariantList({1, 2, 3}));
    // Equality counts type, so the text "1" and the number 1 are both kept.
    EXPECT_EQ(ArrayExtensions::uniqueItems({"a", 1, "a", "1"}), QVariantList({"a", 1, "1"}));
    EXPECT_EQ(ArrayExtensions::uniqueItems({}), QVariantList());

    QVariantList array {"a", 1};
    ArrayExtensions::addUniqueObject(array, "a");
    EXPECT_EQ(array, QVariantList({"a", 1}));
    // addUniqueObject skips only a text that is already present. A number is appended even if an
    // equal one exists.
    ArrayExtensions::addUniqueObject(array, 1); // only texts are kept unique
    EXPECT_EQ(array, QVariantList({"a", 1, 1}));
    ArrayExtensions::addUniqueObject(array, "1");
    EXPECT_EQ(array, QVariantList({"a", 1, 1, "1"}));

    EXPECT_TRUE(ArrayExtensions::containsString({1, "x"}, "x"));
    EXPECT_FALSE(ArrayExtensions::containsString({1, "x"}, "1"));
}

TEST(ArrayExtensions, JsonText)
{
    EXPECT_EQ(
        StringExtensions::jsonDictionary(ArrayExtensions::jsonString({"a", 1, true})).toList(),
        QVariantList({"a", 1, true}));
    // A date has no JSON form, so the whole list gives empty text.
    EXPECT_EQ(ArrayExtensions::jsonString({QDateTime::currentDateTime()}), "");
}

TEST(ArrayStrip, SplitsAtTheStrippedTextAndBlanks)
{
    const struct
    {
        QStringList array;
        QString strip;
        QStringList pieces;
    } rows[] = {
        {{"a,b", "c"}, ",", {"a", "b", "c"}},
        {{"a,,b"}, ",", {"a", "", "b"}},
        {{",a", "b"}, ",", {"a", "b"}},
        {{"a b\t", "c"}, ",", {"a", "b\t", "c"}},
        {{"x--y"}, "--", {"x", "y"}},
        {{"ab"}, "", {"ab"}},
        {{}, ",", {""}},
    };
    // Per the rows, the items are split as one sequence. A leading separator yields no empty first
    // piece, but a doubled one keeps an empty middle piece. A space also splits, but a tab stays.
    // An empty strip text leaves the item whole. An empty array gives one empty piece.
    for (const auto &row : rows)
        EXPECT_EQ(ArrayStrip::arrayByStrippingArray(row.array, row.strip), row.pieces)
            << row.array.join('|').toStdString();
}
