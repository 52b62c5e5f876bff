#include "base/FileText.h"

#include <gtest/gtest.h>

namespace {
struct Case
{
    QByteArray bytes;
    FileText::Encoding encoding;
    QString text;
};
} // namespace

// The encoding is told without decoding, and the text decoded from it is the one
// decode() gives.
TEST(FileText, TellsTheEncodingItDecodesWith)
{
    using E = FileText::Encoding;
    const Case cases[] = {
        {"", E::Ascii, ""},
        {"plain", E::Ascii, "plain"},
        {"caf\xc3\xa9", E::Utf8, u"café"_qs},
        {"\xef\xbb\xbfx", E::Utf8, "x"}, // a UTF-8 byte-order mark is not text
        {"\xef\xbb\xbf", E::Utf8, ""},
        {"\xed\xa0\x80", E::Latin1, u"\u00ed\u00a0\u0080"_qs}, // an encoded surrogate
        {"\xc3", E::Latin1, u"\u00c3"_qs}, // cut short
        {QByteArray("\xff\xfeh\0i\0", 6), E::Utf16LE, "hi"},
        {QByteArray("\xfe\xff\0h\0i", 6), E::Utf16BE, "hi"},
        {"caf\xe9", E::Latin1, u"café"_qs},
        {QByteArray("\x01\x00\xfe", 3), E::Latin1, QString::fromLatin1("\x01\x00\xfe", 3)},
    };
    for (const Case &c : cases) {
        const auto hex = c.bytes.toHex().toStdString();
        EXPECT_EQ(FileText::encodingOf(c.bytes), c.encoding) << hex;
        EXPECT_EQ(FileText::decode(c.bytes, c.encoding), c.text) << hex;
        bool latin1 = false;
        EXPECT_EQ(FileText::decode(c.bytes, &latin1), c.text) << hex;
        EXPECT_EQ(latin1, c.encoding == E::Latin1) << hex;
    }
}

// A byte of 0x80 or more is seen wherever it lies (the test reads several bytes at a time).
TEST(FileText, SeesANonAsciiByteAtAnyOffset)
{
    for (int size = 0; size < 80; ++size) {
        QByteArray bytes(size, 'a');
        ASSERT_TRUE(FileText::isAscii(bytes)) << size;
        for (int at = 0; at < size; ++at) {
            bytes[at] = '\x80';
            ASSERT_FALSE(FileText::isAscii(bytes)) << size << " " << at;
            bytes[at] = 'a';
        }
    }
}
