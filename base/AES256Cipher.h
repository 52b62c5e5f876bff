#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// AES-256-GCM of a whole byte buffer, keyed by a text (the program-wide cipher key). The output
// is self-describing: "TAES", a version byte, the salt of the key derivation, the nonce, the
// cipher text and the authentication tag, with the header authenticated too. Deciphering
// anything else (a plain archive, a damaged or truncated buffer, another key) gives no value.
// Associated data (authenticated, not stored) binds a buffer to its context: deciphering with
// other associated data fails as a wrong key does.
class AES256Cipher
{
public:
    static std::optional<QByteArray> AES256EncryptWithKey(const QByteArray &data,
                                                          const QString &key);
    static std::optional<QByteArray> AES256DecryptWithKey(const QByteArray &data,
                                                          const QString &key);
    static std::optional<QByteArray> encryptBound(const QByteArray &data, const QString &key,
                                                  const QByteArray &associatedData);
    static std::optional<QByteArray> decryptBound(const QByteArray &data, const QString &key,
                                                  const QByteArray &associatedData);

    // Streams too long to hold in memory are enciphered as pieces under one derived key: each
    // piece has a random nonce and its own tag, so any piece can be read, checked and (while
    // writing) rewritten on its own. The associated data must tell the pieces apart (their
    // index) and mark the last one.
    static std::optional<QByteArray> derivedKey(const QString &key, const QByteArray &salt);
    // The nonce, the cipher text and the tag: pieceOverhead bytes more than the data.
    static std::optional<QByteArray> encryptPiece(const QByteArray &derivedKey,
                                                  const QByteArray &associatedData,
                                                  const char *data, qsizetype size);
    static std::optional<QByteArray> decryptPiece(const QByteArray &derivedKey,
                                                  const QByteArray &associatedData,
                                                  const QByteArray &piece);
    // The same into buffers the caller keeps from piece to piece (no memory taken per piece).
    static bool encryptPiece(const QByteArray &derivedKey, const QByteArray &associatedData,
                             const char *data, qsizetype size, QByteArray *record);
    static bool decryptPiece(const QByteArray &derivedKey, const QByteArray &associatedData,
                             const char *piece, qsizetype size, QByteArray *plain);

    static constexpr char magic[4] = {'T', 'A', 'E', 'S'};
    static constexpr quint8 formatVersion = 1;
    static constexpr int saltSize = 16;
    static constexpr int nonceSize = 12;
    static constexpr int tagSize = 16;
    static constexpr int headerSize = 4 + 1 + saltSize + nonceSize;
    static constexpr int pieceOverhead = nonceSize + tagSize;
    // PBKDF2-HMAC-SHA256 rounds of version 1.
    static constexpr int keyDerivationRounds = 100000;
};
