/*
 * Checks the RC4 cipher in its three forms and the rule-file writer built on it. The text form
 * enciphers the low byte of each UTF-16 code unit with a keystream begun afresh on each call, so
 * enciphering twice with one key gives the text back. The data form Base64-encodes the bytes,
 * wraps them into 64-column CRLF lines, enciphers that text and stores it as UTF-8. The file form
 * rewrites a file in place, chunk by chunk. mainKey gives a built-in key that a product setting
 * can replace, and RuleFileWriter encodes and decodes XML with that key.
 */
#include "base/RC4Encrypt.h"

#include "FakeMac.h"
#include "RuleFileWriter.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {
// Uses a fresh RC4Encrypt for each call and puts a marker text in place of an empty optional, so a
// missing result fails the comparisons visibly instead of matching an empty expectation.
QString enciphered(const QString &text, const QString &key)
{
    return RC4Encrypt().encrypt(text, key).value_or(QStringLiteral("<none>"));
}

// Writes each code unit as two hex digits of its low byte. Latin-1 input keeps its high byte of
// zero through the cipher, so no information is lost before the comparison with the expected hex.
QString hexOfLatin1(const QString &text)
{
    return QString::fromLatin1(text.toLatin1().toHex());
}

// The Base64 text inside the data form, for checking its line layout.
QString innerBase64(const QByteArray &stored, const QString &key)
{
    // The text form is its own inverse, so enciphering the stored UTF-8 text again with the same
    // key gives back the Base64 text that the data form enciphered.
    return enciphered(QString::fromUtf8(stored), key);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // A failed ASSERT returns only from this void helper, so the calling test goes on after the
    // failure is recorded.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(content), content.size());
}
} // namespace

TEST(RC4Encrypt, MatchesPublishedVectors)
{
    struct Vector
    {
        const char *key;
        const char *plain;
        const char *cipherHex;
    };
    const Vector vectors[] = {
        {"Key", "Plaintext", "bbf316e8d940af0ad3"},
        {"Wiki", "pedia", "1021bf0420"},
        {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
    };
    for (const Vector &v : vectors) {
        SCOPED_TRACE(v.key);
        // The hex of the low bytes must equal the expected ciphertext, which ties the text form to
        // plain byte-wise RC4.
        EXPECT_EQ(hexOfLatin1(enciphered(QString::fromLatin1(v.plain), QString::fromLatin1(v.key))),
                  QString::fromLatin1(v.cipherHex));
    }
}

TEST(RC4Encrypt, TextFormRoundTripsAndKeepsHighBytes)
{
    // The key holds a character above U+00FF. The texts run from empty to 300 units long, so the
    // keystream is used well past its first bytes.
    const QString key = QStringLiteral("k\u20ACy");
    const QString texts[]
        = {QString(), QStringLiteral("a"), QStringLiteral("Snow \u2603 and caf\u00E9"),
           QString(300, QChar(u'\u4E2D'))};
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        const QString once = enciphered(text, key);
        // Each code unit takes one keystream byte, so the ciphertext has exactly as many units as
        // the plaintext.
        ASSERT_EQ(once.size(), text.size());
        EXPECT_EQ(enciphered(once, key), text);
        EXPECT_EQ(RC4Encrypt().decrypt(once, key), text);
        EXPECT_EQ(enciphered(text, key), once) << "each call starts a fresh keystream";
        // The high byte of every unit passes through unchanged, which is why wide characters
        // survive the round trip.
        for (qsizetype i = 0; i < text.size(); ++i)
            EXPECT_EQ(once.at(i).unicode() & 0xFF00, text.at(i).unicode() & 0xFF00);
    }
}

TEST(RC4Encrypt, EmptyKeyGivesNoResult)
{
    EXPECT_FALSE(RC4Encrypt().encrypt(QStringLiteral("text"), QString()));
    EXPECT_FALSE(RC4Encrypt::encryptDataWithKey("data", QString()));
    EXPECT_FALSE(RC4Encrypt::decryptDataWithKey("data", QString()));
}

TEST(RC4Encrypt, DataFormRoundTripsEverySize)
{
    const QString key = QStringLiteral("5551234");
    // 48 bytes make exactly one 64-character Base64 line. 47 and 49 sit on either side of that, 96
    // and 97 on either side of two lines, and 0 checks empty data.
    for (const int size : {0, 1, 2, 3, 47, 48, 49, 96, 97, 1000}) {
        SCOPED_TRACE(size);
        QByteArray data(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            data[i] = char(i * 37 + 11);
        // Data must be read back with the same storage encoding it was written in.
        for (const auto encoding : {QStringConverter::Utf8, QStringConverter::Utf16}) {
            const auto stored = RC4Encrypt().encryptData(data, key, encoding);
            ASSERT_TRUE(stored);
            EXPECT_EQ(RC4Encrypt().decryptData(*stored, key, encoding), data);
        }
    }
}

TEST(RC4Encrypt, DataFormWrapsBase64At64ColumnsWithCrLf)
{
    const QString key = QStringLiteral("99");
    // 48 bytes give 64 Base64 characters: one full line, with no line break after it.
    const QByteArray exact(48, 'x');
    const QString oneLine = innerBase64(*RC4Encrypt::encryptDataWithKey(exact, key), key);
    EXPECT_EQ(oneLine, QString::fromLatin1(exact.toBase64()));
    EXPECT_EQ(oneLine.size(), 64);

    const QByteArray longer(49, 'x');
    const QString twoLines = innerBase64(*RC4Encrypt::encryptDataWithKey(longer, key), key);
    const QString flat = QString::fromLatin1(longer.toBase64());
    // 49 bytes give 68 characters: the first 64, then CRLF, then the last 4, with no trailing
    // break.
    EXPECT_EQ(twoLines, flat.left(64) + QStringLiteral("\r\n") + flat.mid(64));
    EXPECT_EQ(flat.mid(64).size(), 4);
}

TEST(RC4Encrypt, DataFormStoresEncipheredCharactersAsUtf8)
{
    // Enciphered characters from U+0080 up take two UTF-8 bytes each.
    const QString key = QStringLiteral("1");
    const QByteArray data = "some settings";
    const QByteArray stored = *RC4Encrypt::encryptDataWithKey(data, key);
    const QString base64 = QString::fromLatin1(data.toBase64());
    // The stored bytes are the enciphered Base64 text written as UTF-8. Reading them back
    // therefore goes from UTF-8 to the deciphered text, then from Base64 to bytes.
    EXPECT_EQ(stored, enciphered(base64, key).toUtf8());
}

TEST(RC4Encrypt, DataFormRejectsBadInput)
{
    const QString key = QStringLiteral("7");
    // Bytes that are not valid UTF-8 must give a present but empty array, while broken Base64
    // below gives no result at all.
    EXPECT_EQ(RC4Encrypt::decryptDataWithKey("\xC3\x28 not utf-8", key), QByteArray());
    // Three Base64 characters cannot be a whole group.
    const QByteArray brokenBase64 = enciphered(QStringLiteral("abc"), key).toUtf8();
    EXPECT_FALSE(RC4Encrypt::decryptDataWithKey(brokenBase64, key));
}

TEST(RC4Encrypt, MainKeyIsAFixedDecimalTextUnlessConfigured)
{
    FakeMac mac;
    const QString shipped = RC4Encrypt::mainKey();
    ASSERT_FALSE(shipped.isEmpty());
    // Without the setting, the key is a non-empty run of digits and is the same on every call.
    for (const QChar c : shipped)
        EXPECT_TRUE(c.isDigit());
    EXPECT_EQ(RC4Encrypt::mainKey(), shipped);

    // A non-empty setting replaces the key. Setting it to empty text falls back to the built-in
    // key.
    mac.setProductSetting("Cipher/Key", "123");
    EXPECT_EQ(RC4Encrypt::mainKey(), "123");
    mac.setProductSetting("Cipher/Key", "");
    EXPECT_EQ(RC4Encrypt::mainKey(), shipped);
}

TEST(RC4Encrypt, FileFormRoundTripsAcrossChunks)
{
    FakeMac mac;
    const QString path = mac.scratch() + "/catalog.bin";
    QByteArray content;
    // 1000 bytes cycling through 0 to 250 make ten chunks of 100 bytes.
    for (int i = 0; i < 1000; ++i)
        content += char(i % 251);
    writeFile(path, content);

    // The file is rewritten in place. With a chunk of 100 the enciphered file holds ten UTF-16LE
    // byte-order marks.
    ASSERT_TRUE(RC4Encrypt().encryptFile(path, 100));
    const QByteArray stored = readFile(path);
    EXPECT_TRUE(stored.startsWith("\xFF\xFE"));
    EXPECT_EQ(stored.count("\xFF\xFE"), 10) << "one byte-order mark per chunk";
    ASSERT_TRUE(RC4Encrypt().decryptFile(path, 100));
    EXPECT_EQ(readFile(path), content);

    // A missing file fails to encrypt. A file not in the file form fails to decrypt and is left
    // byte for byte as it was.
    EXPECT_FALSE(RC4Encrypt().encryptFile(mac.scratch() + "/missing", 100));
    writeFile(path, "not the file form");
    EXPECT_FALSE(RC4Encrypt().decryptFile(path, 100));
    EXPECT_EQ(readFile(path), "not the file form");
}

TEST(RuleFileWriter, WritesTheSameBytesAsAnIndependentScript)
{
    FakeMac mac;
    mac.setProductSetting("Cipher/Key", "271828182845");
    // The reference files sit in a folder named by an environment variable. The key is set first
    // because encode and decode use the main key.
    const QString data = qEnvironmentVariable("TESSALY_TEST_DATA") + "/cipher/";
    const QByteArray fixture = readFile(data + "hex-form.ref");
    const QString xml = QString::fromUtf8(readFile(data + "hex-form.xml"));
    ASSERT_FALSE(fixture.isEmpty());
    ASSERT_FALSE(xml.isEmpty());

    // Both directions must match the reference exactly, so the encoding has to be deterministic.
    EXPECT_EQ(RuleFileWriter::decode(fixture), xml);
    EXPECT_EQ(RuleFileWriter::encode(xml), fixture);
}

TEST(RuleFileWriter, RuleFileDeciphersBackToTheDocument)
{
    FakeMac mac;
    const QString path
        = mac.path("/Users/alice/Library/Application Support/Tessaly/signatures.ref");
    const QString xml = QStringLiteral("<zelkmsigs version=\"1\">\n\t<family name=\"caf\u00E9\"/>\n"
                                       "</zelkmsigs>\n");
    RuleFileWriter::write(path, xml);
    EXPECT_EQ(RuleFileWriter::read(path), xml);

    // Characters beyond Latin-1 come back as character references.
    const QString wide = QStringLiteral("<a>\u2603\U0001F600</a>");
    // Characters beyond Latin-1 become lower-case hex character references on the way in, so the
    // round trip gives back the references, not the characters.
    EXPECT_EQ(RuleFileWriter::decode(RuleFileWriter::encode(wide)),
              QStringLiteral("<a>&#x2603;&#x1f600;</a>"));

    // Another key cannot read it.
    mac.setProductSetting("Cipher/Key", "1");
    // read uses the key in force at the time of the call, so changing the setting after writing
    // makes the same file decode to different text.
    EXPECT_NE(RuleFileWriter::read(path), xml);
}
