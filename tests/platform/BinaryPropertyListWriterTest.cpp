#include "platform/BinaryPropertyListWriter.h"

#include <QString>
#include <QtEndian>

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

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
