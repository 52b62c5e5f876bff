/*
 * Checks the string helpers. Hex decoding reads each pair of units as strtol would and keeps the
 * low byte, while hex encoding writes each UTF-16 unit without padding. MD5 is taken over the
 * UTF-8 text up to the first NUL, and JSON parsing accepts only objects and arrays. Also covered
 * are clamped substrings, removal of a fixed set of punctuation and appending to a file in a
 * chosen encoding. The last tests check that control and format characters are escaped so that
 * each escaped text reads back one way.
 */
#include "base/StringExtensions.h"

#include "FakeMac.h"
#include "base/Utility.h"

#include <QFile>
#include <QStringEncoder>

#include <cstdlib>
#include <gtest/gtest.h>

TEST(StringExtensions, HexDecoding)
{
    // Two non-digits decode to U+0000, as "zz41" shows, and a lone digit yields no character.
    const struct
    {
        QString hex;
        QString text;
    } rows[] = {
        {"41", "A"},
        {"414", "A"}, // odd last digit ignored
        {"4", ""},
        {"", ""},
        {"zz41", QString(QChar(0)) + "A"},
        {"4a", "J"},
        {"4A", "J"},
        {"48656c6c6f", "Hello"},
        {" 9", "\t"}, // leading blank accepted, as strtol does
        {"4z", QString(QChar(4))}, // reading stops at the first non-digit
        {"e9", QString::fromUtf8("é")},
    };
    for (const auto &row : rows) {
        const QString text = StringExtensions::stringFromHex(row.hex);
        EXPECT_EQ(text, row.text) << row.hex.toStdString();
        // Even an empty result is an empty QString, never a null one.
        EXPECT_FALSE(text.isNull());
    }
}

TEST(StringExtensions, EveryPairOfDigitsDecodesAsStrtolReadsIt)
{
    QByteArray allPairs;
    QString expected;
    // The expected text decodes all 65536 two-byte pairs one at a time with strtol, NUL and bytes
    // above 127 included. Each pair is NUL-terminated, so strtol sees only its two characters.
    for (int high = 0; high < 256; ++high) {
        for (int low = 0; low < 256; ++low) {
            const char pair[3] = {char(high), char(low), 0};
            allPairs.append(pair, 2);
            // The mask keeps the low byte: the pair "-1" reads as -1 and becomes U+00FF.
            expected.append(QChar(char16_t(std::strtol(pair, nullptr, 16) & 0xFF)));
        }
    }
    const QString decoded = StringExtensions::stringFromHex(QString::fromLatin1(allPairs));
    ASSERT_EQ(decoded.size(), expected.size());
    for (qsizetype i = 0; i < decoded.size(); ++i)
        ASSERT_EQ(decoded[i], expected[i]) << "pair " << i / 256 << "," << i % 256;
    // Only the low byte of a code unit is a digit.
    EXPECT_EQ(StringExtensions::stringFromHex(QStringLiteral("\u0134\u0131")), QStringLiteral("A"));

    // The byte form gives the same text as UTF-16LE after a byte-order mark.
    for (const QByteArray &hex :
         {allPairs, QByteArray("414"), QByteArray("4a20e9ff"), QByteArray("41")}) {
        // The encoder puts a byte-order mark before the UTF-16LE units, which is the form
        // utf16FromHex returns.
        QStringEncoder encoder(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
        EXPECT_EQ(
            StringExtensions::utf16FromHex(hex),
            QByteArray(encoder.encode(StringExtensions::stringFromHex(QString::fromLatin1(hex)))))
            << hex.left(8).toStdString();
    }
    // A lone digit gives a null array, unlike stringFromHex, which gives an empty string.
    EXPECT_TRUE(StringExtensions::utf16FromHex("4").isNull());
}

TEST(StringExtensions, HexEncodingIsUnpaddedPerCodeUnit)
{
    const struct
    {
        QString text;
        QString hex;
    } rows[] = {
        {"AB", "4142"},
        {"\n", "a"},
        {"", ""},
        {QString::fromUtf8("é"), "e9"},
        {QString::fromUtf8("€"), "20ac"},
        {QString::fromUtf8("\U0001F600"), "d83dde00"},
    };
    // Each UTF-16 unit is written in lower-case hex without leading zeros: a newline gives "a",
    // and a surrogate pair gives two groups of four digits.
    for (const auto &row : rows)
        EXPECT_EQ(StringExtensions::stringToHex(row.text), row.hex) << row.hex.toStdString();

    const QString printable = "Hello, rules! ~";
    // Printable ASCII units always take two digits, so encoding then decoding restores the text. A
    // unit below 0x10, such as a newline, gives one digit and would break the pairing.
    EXPECT_EQ(StringExtensions::stringFromHex(StringExtensions::stringToHex(printable)), printable);
}

TEST(StringExtensions, Md5OfUtf8UpToTheFirstNul)
{
    EXPECT_EQ(StringExtensions::md5(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(StringExtensions::md5("abc"), "900150983cd24fb0d6963f7d28e17f72");
    // Hashing stops at the first NUL, so text after it leaves the digest unchanged.
    EXPECT_EQ(StringExtensions::md5(QString("abc") + QChar(0) + "def"),
              StringExtensions::md5("abc"));
}

TEST(StringExtensions, JsonObjectsAndArrays)
{
    EXPECT_EQ(
        StringExtensions::jsonDictionary(R"({"a": 1, "b": [true]})").toMap().value("a").toInt(), 1);
    EXPECT_EQ(StringExtensions::jsonDictionary("[1, 2]").toList().size(), 2);
    // Empty text, an unclosed object, a bare number, a bare string and a missing value all give a
    // null QVariant.
    for (const char *bad : {"", "{", "42", "\"text\"", "{\"a\":}"})
        EXPECT_TRUE(StringExtensions::jsonDictionary(bad).isNull()) << bad;
}

TEST(StringExtensions, Substrings)
{
    const QString text = "abcdef";
    EXPECT_EQ(StringExtensions::left(text, 2), "ab");
    EXPECT_EQ(StringExtensions::right(text, 2), "ef");
    EXPECT_EQ(StringExtensions::mid(text, 2), "cdef");
    EXPECT_EQ(StringExtensions::mid(text, 2, 10), "cdef");
    EXPECT_EQ(StringExtensions::mid(text, 2, 2), "cd");
    // Out of range: clamped, never a crash.
    EXPECT_EQ(StringExtensions::left(text, 99), text);
    EXPECT_EQ(StringExtensions::right(text, 99), text);
    EXPECT_EQ(StringExtensions::mid(text, 99), "");
    // A negative length gives empty text.
    EXPECT_EQ(StringExtensions::left(text, -1), "");
    EXPECT_EQ(StringExtensions::reverse("abc"), "cba");
}

TEST(StringExtensions, CleansThirteenPunctuationCharacters)
{
    // The underscore and exclamation mark are removed, while the hyphen is kept.
    EXPECT_EQ(StringExtensions::cleanStringOfNonAlphanumeric("a-b_c!d"), "a-bcd");
    EXPECT_EQ(StringExtensions::cleanStringOfNonAlphanumeric("!@#$%^&*()_+|"), "");
    // Blanks, dots, slashes and digits are kept.
    EXPECT_EQ(StringExtensions::cleanStringOfNonAlphanumeric("x y.z/1"), "x y.z/1");
    EXPECT_EQ(StringExtensions::cleanStringOfNonAlphanumeric(QString()), "");
}

TEST(StringExtensions, AppendsToAFileCreatingIt)
{
    FakeMac mac;
    const QString path = mac.scratch() + "/log.txt";
    // The first append creates the file, and later appends add to its end.
    EXPECT_TRUE(StringExtensions::appendToFile("one\n", path));
    EXPECT_TRUE(StringExtensions::appendToFile(QString::fromUtf8("twö\n"), path));
    EXPECT_EQ(Utility::getFilePathContents(path), QString::fromUtf8("one\ntwö\n"));

    EXPECT_TRUE(StringExtensions::appendToFile("x", path, QStringConverter::Utf16LE));
    // "one\n" is 4 bytes and "twö\n" is 5, since ö takes two bytes in UTF-8. Then "x" in UTF-16LE
    // adds 2 bytes, with no byte-order mark.
    EXPECT_EQ(QFile(path).size(), 11); // 9 bytes of UTF-8, then two of UTF-16
    // A missing parent folder is not created, so the append fails.
    EXPECT_FALSE(StringExtensions::appendToFile("x", mac.scratch() + "/absent/log.txt"));
    // Not representable: nothing is written rather than a mangled line.
    EXPECT_FALSE(
        StringExtensions::appendToFile(QString::fromUtf8("€"), path, QStringConverter::Latin1));
    // The size is unchanged, so the failed append wrote no partial text.
    EXPECT_EQ(QFile(path).size(), 11);
}

TEST(StringExtensions, ControlCharactersAreEscaped)
{
    const std::pair<QString, QString> cases[] = {
        {"plain /Users/a/b.app", "plain /Users/a/b.app"},
        {"caf\u00E9 \u6587", "caf\u00E9 \u6587"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {QString("nul") + QChar(0) + "x\x1b[31m\x7f", "nul\\x00x\\x1b[31m\\x7f"},
        {"c1\u0085 ls\u2028 ps\u2029", "c1\\x85 ls\\u2028 ps\\u2029"},
        {"back\\slash", "back\\\\slash"},
        // Each escape reads back to one text: a newline and a written "\n" differ.
        {"Ev\nil Ev\\nil", "Ev\\nil Ev\\\\nil"},
        {"x\uFFFE\uFFFFy", "x\\ufffe\\uffffy"},
        {QString("lone") + QChar(0xD800) + "pair\U0001F600", "lone\\ud800pair\U0001F600"},
    };
    // Latin-1 letters, CJK characters and a valid surrogate pair pass through unchanged.
    for (const auto &[text, escaped] : cases)
        EXPECT_EQ(StringExtensions::escapingControlCharacters(text), escaped) << text.toStdString();
}

TEST(StringExtensions, FormatCharactersAreEscapedLikeControlCharacters)
{
    // Bidirectional controls, zero-width characters, the byte-order mark and the soft hyphen are
    // escaped the same way, so a name cannot show as a different one.
    const std::pair<QString, QString> cases[] = {
        // A right-to-left override would show "evil.app\u202egnp." as "evil.app.png".
        {"evil.app\u202Egnp.", "evil.app\\u202egnp."},
        {"zero\u200Bwidth", "zero\\u200bwidth"},
        {"no\uFEFFbreak", "no\\ufeffbreak"},
        {"iso\u2066late\u2069 soft\u00ADhyphen", "iso\\u2066late\\u2069 soft\\xadhyphen"},
        // A tag character lies beyond the first plane; other such characters stay.
        {"tag\U000E0041 smile\U0001F600", "tag\\U000e0041 smile\U0001F600"},
    };
    for (const auto &[text, escaped] : cases)
        EXPECT_EQ(StringExtensions::escapingControlCharacters(text), escaped) << text.toStdString();
}
