/*
 * Tests `AES256Cipher`'s sealed format. Encrypting gives a fixed header, the cipher text and a
 * tag; decrypting gives back the exact plain bytes or no value. Round trips cover empty input, one
 * byte, embedded NULs and 70000 random bytes. Encrypting the same input twice must give different
 * output. A wrong key, foreign data, truncation and any single flipped bit must all fail to
 * decrypt.
 */
#include "base/AES256Cipher.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {
// The one key all tests share. The "other key" case uses a different string of the same length.
const QString key = QStringLiteral("314159265358");

// The literal's bytes, embedded NULs included, without the terminating one.
template<qsizetype N> QByteArray literalBytes(const char (&text)[N])
{
    // Passing the length explicitly keeps bytes after an embedded `\x00`, where the one-argument
    // constructor would stop.
    return QByteArray(text, N - 1);
}

QByteArray randomBytes(qsizetype size)
{
    // Skips zero-filling, since the loop writes every byte.
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}
} // namespace

TEST(AES256Cipher, DecipheringGivesBackExactlyTheBytes)
{
    for (const QByteArray &plain :
         {QByteArray(), QByteArray("x"), literalBytes("PK\x03\x04 archive"), randomBytes(70000)}) {
        const std::optional<QByteArray> sealed = AES256Cipher::AES256EncryptWithKey(plain, key);
        ASSERT_TRUE(sealed);
        EXPECT_TRUE(sealed->startsWith("TAES\x01"));
        // No padding: 70000 plain bytes give exactly 70000 + `headerSize` + `tagSize` sealed
        // bytes.
        EXPECT_EQ(sealed->size(), plain.size() + AES256Cipher::headerSize + AES256Cipher::tagSize);
        EXPECT_EQ(AES256Cipher::AES256DecryptWithKey(*sealed, key), plain);
    }
}

TEST(AES256Cipher, SameInputEnciphersDifferentlyEachTime)
{
    const QByteArray plain("the same catalog");
    // The two outputs must differ, so encryption is not deterministic for equal input and key.
    EXPECT_NE(AES256Cipher::AES256EncryptWithKey(plain, key),
              AES256Cipher::AES256EncryptWithKey(plain, key));
}

TEST(AES256Cipher, AnythingNotEncipheredWithThatKeyGivesNoValue)
{
    const QByteArray sealed
        = *AES256Cipher::AES256EncryptWithKey(QByteArray("secret catalog"), key);
    // Copies the sealed bytes and toggles the lowest bit at one index.
    const auto flipped = [&sealed](qsizetype index) {
        QByteArray copy = sealed;
        copy[index] = char(copy.at(index) ^ 0x01);
        return copy;
    };
    const struct
    {
        const char *what;
        QByteArray data;
        QString key;
    } cases[] = {
        {"other key", sealed, QStringLiteral("271828182845")},
        {"empty key", sealed, QString()},
        {"plain zip", literalBytes("PK\x03\x04\x14\x00\x00\x00 plain archive body"), key},
        {"empty", QByteArray(), key},
        {"truncated", sealed.left(sealed.size() - 1), key},
        {"header only", sealed.left(AES256Cipher::headerSize), key},
        {"version byte", flipped(4), key},
        {"salt byte", flipped(6), key},
        {"cipher text byte", flipped(AES256Cipher::headerSize + 1), key},
        {"tag byte", flipped(sealed.size() - 1), key},
    };
    for (const auto &testCase : cases)
        EXPECT_FALSE(AES256Cipher::AES256DecryptWithKey(testCase.data, testCase.key))
            << testCase.what;
}

TEST(AES256Cipher, EmptyKeyEnciphersNothing)
{
    // With an empty key, nothing is encrypted and no value is returned.
    EXPECT_FALSE(AES256Cipher::AES256EncryptWithKey(QByteArray("data"), QString()));
}
