#include "platform/BinaryPropertyListWriter.h"

#include "StrictPropertyListLayout.h"

#include <QString>
#include <QtEndian>

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
// The tree as XML, the form both sides are compared in.
std::string xmlOf(plist_t node)
{
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(node, &xml, &length);
    const std::string text = xml ? std::string(xml, length) : std::string();
    std::free(xml);
    return text;
}

// Read back by the library's own reader, the bytes give the tree they were written from.
void expectReadBackWhole(plist_t tree)
{
    QString error;
    const QByteArray bytes = BinaryPropertyListWriter::write(tree, &error);
    ASSERT_FALSE(bytes.isEmpty()) << error.toStdString();
    EXPECT_TRUE(bytes.startsWith("bplist00"));
    plist_t read = nullptr;
    plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &read);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(xmlOf(read), xmlOf(tree));
    plist_free(read);
}

// The tree written, laid out as a strict reader asks and read back by libplist; null when either
// fails.
plist_t writtenAndRead(plist_t tree)
{
    QString error;
    const QByteArray bytes = BinaryPropertyListWriter::write(tree, &error);
    EXPECT_FALSE(bytes.isEmpty()) << error.toStdString();
    if (bytes.isEmpty())
        return nullptr;
    expectStrictLayout(bytes);
    plist_t read = nullptr;
    plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &read);
    EXPECT_NE(read, nullptr) << "libplist cannot read the bytes";
    return read;
}

const std::string bom = "\xEF\xBB\xBF";
} // namespace

// Every kind of node, and every size a count, a number or a reference is written in.
TEST(BinaryPropertyListWriter, EveryNodeReadsBackAsItWasWritten)
{
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "false", plist_new_bool(0));
    plist_dict_set_item(root, "true", plist_new_bool(1));
    for (const uint64_t value : {uint64_t(0), uint64_t(200), uint64_t(60000), uint64_t(4000000000),
                                 uint64_t(1) << 40, uint64_t(-5)})
        plist_dict_set_item(root, ("int" + std::to_string(value)).c_str(), plist_new_uint(value));
    plist_dict_set_item(root, "real", plist_new_real(-2.5e10));
    plist_dict_set_item(root, "date", plist_new_date(600000000, 250000));
    plist_dict_set_item(root, "short data", plist_new_data("\0\1\2", 3));
    const std::string longData(70000, '\xAB');
    plist_dict_set_item(root, "long data", plist_new_data(longData.data(), longData.size()));
    plist_dict_set_item(root, "ascii", plist_new_string("/Users/alice/Library/Evil"));
    plist_dict_set_item(root, "long ascii", plist_new_string(std::string(300, 'x').c_str()));
    plist_dict_set_item(root, "beyond ascii",
                        plist_new_string("Dossier \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"));
    plist_dict_set_item(root, "empty", plist_new_string(""));
    for (const uint64_t uid : {uint64_t(7), uint64_t(300), uint64_t(70000), uint64_t(4000000000)})
        plist_dict_set_item(root, ("uid" + std::to_string(uid)).c_str(), plist_new_uid(uid));
    plist_t nested = plist_new_array();
    plist_array_append_item(nested, plist_new_array());
    plist_array_append_item(nested, plist_new_dict());
    plist_dict_set_item(root, "nested", nested);
    // More objects than one byte, then two bytes, can number.
    plist_t many = plist_new_array();
    for (int i = 0; i < 70000; ++i)
        plist_array_append_item(many, plist_new_string(("item" + std::to_string(i)).c_str()));
    plist_dict_set_item(root, "many", many);
    expectReadBackWhole(root);
    plist_free(root);
}

// Equal strings share one object; other nodes are never merged, so a tree of many equal nodes
// is still written whole.
TEST(BinaryPropertyListWriter, EqualStringsShareAnObject)
{
    plist_t root = plist_new_array();
    for (int i = 0; i < 1000; ++i) {
        plist_t entry = plist_new_dict();
        plist_dict_set_item(entry, "$class", plist_new_uid(1));
        plist_dict_set_item(entry, "path", plist_new_string("/Users/alice/Library/Evil"));
        plist_array_append_item(root, entry);
    }
    const QByteArray bytes = BinaryPropertyListWriter::write(root);
    // 1,000 dictionaries, their 1,000 numbers, two keys and one path, and the array.
    const quint64 objects = qFromBigEndian<quint64>(bytes.constData() + bytes.size() - 24);
    EXPECT_EQ(objects, 2004u);
    expectReadBackWhole(root);
    plist_free(root);
}

// Names on a scanned disk may hold any character, a leading U+FEFF too: each text comes back
// whole as a string and as a key.
TEST(BinaryPropertyListWriter, EveryTextReadsBackWithEveryCharacter)
{
    const std::vector<std::string> texts {
        "",
        "plain ascii",
        bom + "abc",
        bom,
        bom + bom,
        "a" + bom + "b",
        "caf\xC3\xA9 \xC3\xBF\xC2\xA0",
        "\xF0\x9F\x98\x80",
        "mix \xE2\x9C\x93 \xF0\x90\x80\x80 \xEF\xBF\xBD" + bom,
    };
    for (const std::string &text : texts) {
        SCOPED_TRACE(::testing::PrintToString(text));
        plist_t root = plist_new_array();
        plist_array_append_item(root, plist_new_string(text.c_str()));
        plist_t keyed = plist_new_dict();
        plist_dict_set_item(keyed, text.c_str(), plist_new_bool(1));
        plist_array_append_item(root, keyed);
        plist_t read = writtenAndRead(root);
        plist_free(root);
        if (!read)
            continue;
        EXPECT_EQ(stringBytes(plist_array_get_item(read, 0)), text);
        plist_t readKeyed = plist_array_get_item(read, 1);
        EXPECT_EQ(plist_dict_get_size(readKeyed), 1u);
        EXPECT_NE(plist_dict_get_item(readKeyed, text.c_str()), nullptr);
        plist_free(read);
    }

    // "" and "\uFEFF" are two keys.
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "", plist_new_string("empty"));
    plist_dict_set_item(root, bom.c_str(), plist_new_string("mark"));
    plist_t read = writtenAndRead(root);
    plist_free(root);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(plist_dict_get_size(read), 2u);
    EXPECT_EQ(stringBytes(plist_dict_get_item(read, "")), "empty");
    EXPECT_EQ(stringBytes(plist_dict_get_item(read, bom.c_str())), "mark");
    plist_free(read);
}

// Bytes that are not UTF-8 have no UTF-16 form: they are refused, never written changed.
TEST(BinaryPropertyListWriter, TextsThatAreNotUtf8AreRefused)
{
    for (const char *text : {"cut \xC3", "\xC0\x80 overlong", "\xED\xA0\x80 surrogate", "\xFF"}) {
        for (const bool asKey : {false, true}) {
            plist_t root = plist_new_dict();
            plist_dict_set_item(root, asKey ? text : "value",
                                plist_new_string(asKey ? "value" : text));
            QString error;
            EXPECT_TRUE(BinaryPropertyListWriter::write(root, &error).isEmpty()) << text;
            EXPECT_FALSE(error.isEmpty()) << text;
            plist_free(root);
        }
    }
}

// At the counts where references and offsets need another byte, the file is still laid out as
// a strict reader asks: references wide enough to number every object.
TEST(BinaryPropertyListWriter, ObjectCountsAtEveryWidthBoundaryReadBack)
{
    struct Case
    {
        quint64 objects;
        int referenceWidth;
    };
    for (const Case &row :
         {Case {255, 1}, Case {256, 2}, Case {257, 2}, Case {65535, 2}, Case {65536, 4}}) {
        SCOPED_TRACE(row.objects);
        // The array and its distinct strings.
        plist_t root = plist_new_array();
        for (quint64 i = 0; i + 1 < row.objects; ++i)
            plist_array_append_item(root, plist_new_string(std::to_string(i).c_str()));
        const QByteArray bytes = BinaryPropertyListWriter::write(root);
        ASSERT_FALSE(bytes.isEmpty());
        expectStrictLayout(bytes);
        EXPECT_EQ(trailerOf(bytes).objectCount, row.objects);
        EXPECT_EQ(trailerOf(bytes).referenceWidth, row.referenceWidth);
        plist_t read = nullptr;
        plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &read);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(xmlOf(read), xmlOf(root));
        plist_free(read);
        plist_free(root);
    }
}

// libplist reads identifiers up to 32 bits; a wider one is refused instead of written unreadable.
TEST(BinaryPropertyListWriter, IdentifiersReadBackOrAreRefused)
{
    for (const uint64_t uid :
         {uint64_t(255), uint64_t(256), uint64_t(65535), uint64_t(65536), uint64_t(0xFFFFFFFF)}) {
        plist_t root = plist_new_array();
        plist_array_append_item(root, plist_new_uid(uid));
        plist_t read = writtenAndRead(root);
        plist_free(root);
        ASSERT_NE(read, nullptr) << uid;
        uint64_t back = 0;
        plist_get_uid_val(plist_array_get_item(read, 0), &back);
        EXPECT_EQ(back, uid);
        plist_free(read);
    }
    for (const uint64_t uid : {uint64_t(1) << 32, uint64_t(1) << 40, ~uint64_t(0)}) {
        plist_t root = plist_new_array();
        plist_array_append_item(root, plist_new_uid(uid));
        QString error;
        EXPECT_TRUE(BinaryPropertyListWriter::write(root, &error).isEmpty()) << uid;
        EXPECT_FALSE(error.isEmpty()) << uid;
        plist_free(root);
    }
}

// Dates before the reference date keep their sign and fraction, within a second of it too.
TEST(BinaryPropertyListWriter, DatesReadBackToTheirFraction)
{
    struct Case
    {
        int32_t seconds;
        int32_t microseconds;
    };
    for (const Case &row :
         {Case {-1, -500000}, Case {0, -500000}, Case {-2, 250000}, Case {-86400 * 365, -1},
          Case {0, 1}, Case {4, 999999}, Case {600000000, 250000}}) {
        SCOPED_TRACE(std::to_string(row.seconds) + " s " + std::to_string(row.microseconds));
        plist_t root = plist_new_array();
        plist_array_append_item(root, plist_new_date(row.seconds, row.microseconds));
        plist_t read = writtenAndRead(root);
        if (read) {
            EXPECT_EQ(heldDateSeconds(plist_array_get_item(read, 0)),
                      heldDateSeconds(plist_array_get_item(root, 0)));
            plist_free(read);
        }
        plist_free(root);
    }
}
