/*
 * Seals data with AES-256-GCM through OpenSSL, keyed from a password, in two formats. The
 * whole-buffer form writes a header of magic, a version byte, a random salt and a nonce, followed
 * by ciphertext and tag. It derives the key from the password and that salt on each call; the
 * WithKey wrappers use it with no associated data. The piece form takes a key made once by
 * derivedKey and seals each piece as nonce, ciphertext and tag. Every failure, a wrong password
 * included, returns nullopt or false.
 */
#include "base/AES256Cipher.h"

#include <QLoggingCategory>

#include <cstring>
#include <limits>
#include <memory>
#include <openssl/evp.h>
#include <openssl/rand.h>

Q_LOGGING_CATEGORY(lcAes, "tessaly.base.aes")

namespace {
// 32 bytes is the AES-256 key length; derived keys, and keys given to the piece functions, must
// have exactly this size.
constexpr int keySize = 32;

struct CipherContextDeleter
{
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// Stretches the UTF-8 password with PBKDF2-HMAC-SHA256 over the salt for keyDerivationRounds
// rounds into keySize bytes; returns nullopt only when OpenSSL reports failure.
std::optional<QByteArray> deriveKey(const QString &key, const QByteArray &salt)
{
    const QByteArray secret = key.toUtf8();
    QByteArray derived(keySize, Qt::Uninitialized);
    if (PKCS5_PBKDF2_HMAC(secret.constData(), int(secret.size()),
                          reinterpret_cast<const unsigned char *>(salt.constData()),
                          int(salt.size()), AES256Cipher::keyDerivationRounds, EVP_sha256(),
                          keySize, reinterpret_cast<unsigned char *>(derived.data()))
        != 1)
        return std::nullopt;
    return derived;
}

const unsigned char *bytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

// Goes through data(), which detaches an implicitly shared QByteArray, so writes never reach other
// copies.
unsigned char *bytes(QByteArray &data)
{
    return reinterpret_cast<unsigned char *>(data.data());
}
// AES-256-GCM of `size` bytes at `in` into `out` (the same size), then the tag after them.
bool gcmSeal(const unsigned char *key, const unsigned char *nonce, const QByteArray &authenticated,
             const unsigned char *in, int size, unsigned char *out)
{
    CipherContext context(EVP_CIPHER_CTX_new());
    int written = 0;
    int finalWritten = 0;
    // Each step runs only if the previous one returned 1. The nonce length is set between the two
    // init calls because the key-and-nonce init needs it. The update with a null output feeds the
    // associated data, which is authenticated but not enciphered. GCM's final step adds no bytes,
    // and the tag lands right after the ciphertext, at out + size.
    return context
        && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, AES256Cipher::nonceSize,
                               nullptr)
        == 1
        && EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key, nonce) == 1
        && EVP_EncryptUpdate(context.get(), nullptr, &written, bytes(authenticated),
                             int(authenticated.size()))
        == 1
        && EVP_EncryptUpdate(context.get(), out, &written, in, size) == 1
        && EVP_EncryptFinal_ex(context.get(), out + written, &finalWritten) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, AES256Cipher::tagSize,
                               out + written + finalWritten)
        == 1;
}

// Deciphers `size` enciphered bytes at `in`, followed by their tag, into `out` (room for `size`
// bytes); false when the tag does not match.
bool gcmOpen(const unsigned char *key, const unsigned char *nonce, const QByteArray &authenticated,
             const unsigned char *in, int size, unsigned char *out)
{
    unsigned char tag[AES256Cipher::tagSize];
    std::memcpy(tag, in + size, sizeof tag);
    CipherContext context(EVP_CIPHER_CTX_new());
    int written = 0;
    int finalWritten = 0;
    // The expected tag must be set before the final step, which fails when it does not match, for
    // example after a wrong password or an altered byte; the last check requires exactly size
    // bytes of output.
    return context
        && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, AES256Cipher::nonceSize,
                               nullptr)
        == 1
        && EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key, nonce) == 1
        && EVP_DecryptUpdate(context.get(), nullptr, &written, bytes(authenticated),
                             int(authenticated.size()))
        == 1
        && EVP_DecryptUpdate(context.get(), out, &written, in, size) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, AES256Cipher::tagSize, tag) == 1
        && EVP_DecryptFinal_ex(context.get(), out + written, &finalWritten) == 1
        && written + finalWritten == size;
}

std::optional<QByteArray> gcmOpen(const unsigned char *key, const unsigned char *nonce,
                                  const QByteArray &authenticated, const unsigned char *in,
                                  int size)
{
    QByteArray output(size, Qt::Uninitialized);
    if (!gcmOpen(key, nonce, authenticated, in, size, bytes(output)))
        return std::nullopt;
    return output;
}
} // namespace

std::optional<QByteArray> AES256Cipher::AES256EncryptWithKey(const QByteArray &data,
                                                             const QString &key)
{
    return encryptBound(data, key, {});
}

std::optional<QByteArray> AES256Cipher::AES256DecryptWithKey(const QByteArray &data,
                                                             const QString &key)
{
    return decryptBound(data, key, {});
}

std::optional<QByteArray> AES256Cipher::encryptBound(const QByteArray &data, const QString &key,
                                                     const QByteArray &associatedData)
{
    // An empty password is refused; the size limit keeps the int casts of the size below from
    // overflowing.
    if (key.isEmpty() || data.size() > std::numeric_limits<int>::max() - 64)
        return std::nullopt;
    QByteArray header(magic, sizeof magic);
    header.append(char(formatVersion));
    QByteArray random(saltSize + nonceSize, Qt::Uninitialized);
    // One random draw supplies the salt (its first saltSize bytes) and the nonce after it, which
    // the seal reads at offset 4 + 1 + saltSize in the header.
    if (RAND_bytes(bytes(random), int(random.size())) != 1) {
        qCWarning(lcAes) << "no random bytes for the cipher";
        return std::nullopt;
    }
    header.append(random);
    const std::optional<QByteArray> derived = deriveKey(key, random.left(saltSize));
    QByteArray output = header;
    // The layout is header, then ciphertext of the same length as data, then the tag: 100 bytes of
    // data give headerSize + 100 + tagSize bytes.
    output.resize(headerSize + data.size() + tagSize);
    // The header is authenticated along with the caller's associated data, so any change to magic,
    // version, salt or nonce fails the tag check; decryption must pass the same associated data.
    if (!derived
        || !gcmSeal(bytes(*derived), bytes(header) + 4 + 1 + saltSize, header + associatedData,
                    bytes(data), int(data.size()), bytes(output) + headerSize)) {
        qCWarning(lcAes) << "enciphering failed";
        return std::nullopt;
    }
    return output;
}

std::optional<QByteArray> AES256Cipher::decryptBound(const QByteArray &data, const QString &key,
                                                     const QByteArray &associatedData)
{
    // Input shorter than header plus tag, or with the wrong magic or a version byte at offset 4
    // other than formatVersion, is refused before the costly key derivation.
    if (key.isEmpty() || data.size() < headerSize + tagSize
        || !data.startsWith(QByteArray(magic, sizeof magic)) || quint8(data.at(4)) != formatVersion)
        return std::nullopt;
    const QByteArray header = data.left(headerSize);
    const std::optional<QByteArray> derived = deriveKey(key, header.mid(5, saltSize));
    if (!derived)
        return std::nullopt;
    return gcmOpen(bytes(*derived), bytes(header) + 4 + 1 + saltSize, header + associatedData,
                   bytes(data) + headerSize, int(data.size() - headerSize - tagSize));
}

std::optional<QByteArray> AES256Cipher::derivedKey(const QString &key, const QByteArray &salt)
{
    // Lets a caller derive the key once and reuse it for many pieces, instead of paying for the
    // rounds on every piece.
    if (key.isEmpty() || salt.size() != saltSize)
        return std::nullopt;
    return deriveKey(key, salt);
}

std::optional<QByteArray> AES256Cipher::encryptPiece(const QByteArray &derivedKey,
                                                     const QByteArray &associatedData,
                                                     const char *data, qsizetype size)
{
    QByteArray output;
    if (!encryptPiece(derivedKey, associatedData, data, size, &output))
        return std::nullopt;
    return output;
}

bool AES256Cipher::encryptPiece(const QByteArray &derivedKey, const QByteArray &associatedData,
                                const char *data, qsizetype size, QByteArray *record)
{
    if (derivedKey.size() != keySize || size < 0 || size > std::numeric_limits<int>::max() - 64)
        return false;
    // A record is a fresh random nonce, then the ciphertext, then the tag; a new nonce for each
    // piece keeps one derived key usable for many pieces.
    record->resize(nonceSize + size + tagSize);
    return RAND_bytes(bytes(*record), nonceSize) == 1
        && gcmSeal(bytes(derivedKey), bytes(*record), associatedData,
                   reinterpret_cast<const unsigned char *>(data), int(size),
                   bytes(*record) + nonceSize);
}

std::optional<QByteArray> AES256Cipher::decryptPiece(const QByteArray &derivedKey,
                                                     const QByteArray &associatedData,
                                                     const QByteArray &piece)
{
    QByteArray plain;
    if (!decryptPiece(derivedKey, associatedData, piece.constData(), piece.size(), &plain))
        return std::nullopt;
    return plain;
}

bool AES256Cipher::decryptPiece(const QByteArray &derivedKey, const QByteArray &associatedData,
                                const char *piece, qsizetype size, QByteArray *plain)
{
    // A piece must hold at least a nonce and a tag; a piece of exactly that length deciphers to an
    // empty plaintext.
    if (derivedKey.size() != keySize || size < nonceSize + tagSize
        || size > std::numeric_limits<int>::max() - 64)
        return false;
    const auto *in = reinterpret_cast<const unsigned char *>(piece);
    plain->resize(size - nonceSize - tagSize);
    return gcmOpen(bytes(derivedKey), in, associatedData, in + nonceSize,
                   int(size - nonceSize - tagSize), bytes(*plain));
}
