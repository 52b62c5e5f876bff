/*
 * Seals a buffer with AES-256-GCM into one blob: four magic bytes, a random 12-byte nonce, the
 * ciphertext and a 16-byte tag. It also opens such a blob again. Both directions derive the key
 * the same way (keyBytes) and feed the magic and nonce in as authenticated data. Any change to the
 * header, ciphertext or tag, or a different key, makes decryption return no value, and an empty
 * key is refused in both directions.
 */
#include "QuarantineCipher.h"

#include <QCryptographicHash>

#include <memory>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {

constexpr char magic[4] = {'T', 'Q', 'S', '1'};
constexpr int nonceSize = 12;
constexpr int tagSize = 16;
// The header is 16 bytes; with the tag, a blob is always 32 bytes longer than its data, so 100
// bytes of data give 132.
constexpr int headerSize = int(sizeof(magic)) + nonceSize;

using Context = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

QByteArray keyBytes(const QString &key)
{
    // SHA-256 yields exactly the 32 bytes AES-256 needs, whatever the length of the key text.
    return QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256);
}

} // namespace

std::optional<QByteArray> QuarantineCipher::AES256EncryptWithKey(const QByteArray &data,
                                                                 const QString &key)
{
    if (key.isEmpty())
        return std::nullopt;
    // GCM's ciphertext is as long as the data, so the size is known before encrypting.
    QByteArray output(headerSize + data.size() + tagSize, Qt::Uninitialized);
    std::copy(std::begin(magic), std::end(magic), output.data());
    auto *nonce = reinterpret_cast<unsigned char *>(output.data() + sizeof(magic));
    if (RAND_bytes(nonce, nonceSize) != 1)
        return std::nullopt;
    Context context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const QByteArray secret = keyBytes(key);
    auto *out = reinterpret_cast<unsigned char *>(output.data() + headerSize);
    int length = 0;
    int finalLength = 0;
    // Any failing step returns no value. The first update, with a null output, only authenticates
    // the header, and the tag is written right after the ciphertext.
    if (!context
        || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr,
                              reinterpret_cast<const unsigned char *>(secret.constData()), nonce)
            != 1
        || EVP_EncryptUpdate(context.get(), nullptr, &length,
                             reinterpret_cast<const unsigned char *>(output.constData()),
                             headerSize)
            != 1
        || EVP_EncryptUpdate(context.get(), out, &length,
                             reinterpret_cast<const unsigned char *>(data.constData()),
                             int(data.size()))
            != 1
        || EVP_EncryptFinal_ex(context.get(), out + length, &finalLength) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, tagSize,
                               out + length + finalLength)
            != 1)
        return std::nullopt;
    return output;
}

std::optional<QByteArray> QuarantineCipher::AES256DecryptWithKey(const QByteArray &data,
                                                                 const QString &key)
{
    // Anything shorter than header plus tag, such as 31 bytes, cannot be a blob, and a buffer
    // without the magic is refused before any decryption.
    if (key.isEmpty() || data.size() < headerSize + tagSize
        || !data.startsWith(QByteArray(magic, sizeof(magic))))
        return std::nullopt;
    const qsizetype cipherSize = data.size() - headerSize - tagSize;
    QByteArray output(cipherSize, Qt::Uninitialized);
    Context context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const QByteArray secret = keyBytes(key);
    const auto *in = reinterpret_cast<const unsigned char *>(data.constData());
    // The tag must be set before DecryptFinal, which compares it and fails on a mismatch, so a
    // wrong key or altered bytes yield no output.
    QByteArray tag = data.right(tagSize);
    int length = 0;
    int finalLength = 0;
    if (!context
        || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr,
                              reinterpret_cast<const unsigned char *>(secret.constData()),
                              in + sizeof(magic))
            != 1
        || EVP_DecryptUpdate(context.get(), nullptr, &length, in, headerSize) != 1
        || EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char *>(output.data()),
                             &length, in + headerSize, int(cipherSize))
            != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, tagSize, tag.data()) != 1
        || EVP_DecryptFinal_ex(context.get(),
                               reinterpret_cast<unsigned char *>(output.data()) + length,
                               &finalLength)
            != 1)
        return std::nullopt;
    return output;
}
