#include "platform/EscapedText.h"

#include <gtest/gtest.h>

// A name as the kernel gives it reads as one line, and two names never read the same: a byte
// that starts no UTF-8 character is written as its value, a written "\xff" keeps its backslash.
TEST(EscapedText, BytesThatAreNoUtf8AreWrittenAsTheirValue)
{
    const std::pair<QByteArray, QString> cases[] = {
        {"/home/alice/plain", "/home/alice/plain"},
        {"caf\xc3\xa9", QString::fromUtf8("caf\xc3\xa9")},
        {"\xff", "\\xff"},
        {"\\xff", "\\\\xff"},
        {"\xff\n2026-01-01 00:00:00 : FORGED", "\\xff\\n2026-01-01 00:00:00 : FORGED"},
        // Cut, overlong, surrogate and past-the-end sequences.
        {"a\xc3", "a\\xc3"},
        {"\xc0\xaf", "\\xc0\\xaf"},
        {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"\xf0\x9f\x98\x80!", QString::fromUtf8("\xf0\x9f\x98\x80!")},
        // Valid characters around a bad byte are escaped as any text is.
        {"\xe2\x80\xae\xfe\x1b", "\\u202e\\xfe\\x1b"},
        {QByteArray("nul\0x", 5), "nul\\x00x"},
    };
    for (const auto &[bytes, escaped] : cases)
        EXPECT_EQ(EscapedText::ofBytes(bytes), escaped) << bytes.toHex().constData();
}
