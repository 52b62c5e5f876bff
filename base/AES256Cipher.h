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

    static constexpr char magic[4] = {'T', 'A', 'E', 'S'};
    static constexpr quint8 formatVersion = 1;
    static constexpr int saltSize = 16;
    static constexpr int nonceSize = 12;
    static constexpr int tagSize = 16;
    static constexpr int headerSize = 4 + 1 + saltSize + nonceSize;
    // PBKDF2-HMAC-SHA256 rounds of version 1.
    static constexpr int keyDerivationRounds = 100000;
};
