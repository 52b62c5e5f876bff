#include "base/AES256Cipher.h"

#include <QLoggingCategory>

#include <limits>
#include <memory>
#include <openssl/evp.h>
#include <openssl/rand.h>

Q_LOGGING_CATEGORY(lcAes, "tessaly.base.aes")

namespace {
constexpr int keySize = 32;

struct CipherContextDeleter
{
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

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

unsigned char *bytes(QByteArray &data)
{
    return reinterpret_cast<unsigned char *>(data.data());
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
    if (key.isEmpty() || data.size() > std::numeric_limits<int>::max() - 64)
        return std::nullopt;
    QByteArray header(magic, sizeof magic);
    header.append(char(formatVersion));
    QByteArray random(saltSize + nonceSize, Qt::Uninitialized);
    if (RAND_bytes(bytes(random), int(random.size())) != 1) {
        qCWarning(lcAes) << "no random bytes for the cipher";
        return std::nullopt;
    }
    header.append(random);
    const std::optional<QByteArray> derived = deriveKey(key, random.left(saltSize));
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!derived || !context)
        return std::nullopt;

    const QByteArray authenticated = header + associatedData;
    QByteArray output = header;
    output.resize(headerSize + data.size() + tagSize);
    unsigned char *out = bytes(output) + headerSize;
    int written = 0;
    int finalWritten = 0;
    const bool ok
        = EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) == 1
        && EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytes(*derived),
                              bytes(header) + 4 + 1 + saltSize)
            == 1
        && EVP_EncryptUpdate(context.get(), nullptr, &written, bytes(authenticated),
                             int(authenticated.size()))
            == 1
        && EVP_EncryptUpdate(context.get(), out, &written, bytes(data), int(data.size())) == 1
        && EVP_EncryptFinal_ex(context.get(), out + written, &finalWritten) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, tagSize,
                               out + written + finalWritten)
            == 1;
    if (!ok) {
        qCWarning(lcAes) << "enciphering failed";
        return std::nullopt;
    }
    return output;
}

std::optional<QByteArray> AES256Cipher::decryptBound(const QByteArray &data, const QString &key,
                                                     const QByteArray &associatedData)
{
    if (key.isEmpty() || data.size() < headerSize + tagSize
        || !data.startsWith(QByteArray(magic, sizeof magic)) || quint8(data.at(4)) != formatVersion)
        return std::nullopt;
    const QByteArray header = data.left(headerSize);
    const QByteArray authenticated = header + associatedData;
    const std::optional<QByteArray> derived = deriveKey(key, header.mid(5, saltSize));
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!derived || !context)
        return std::nullopt;

    const qsizetype cipherSize = data.size() - headerSize - tagSize;
    QByteArray tag = data.right(tagSize);
    QByteArray output(cipherSize, Qt::Uninitialized);
    int written = 0;
    int finalWritten = 0;
    const bool ok
        = EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) == 1
        && EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytes(*derived),
                              bytes(header) + 4 + 1 + saltSize)
            == 1
        && EVP_DecryptUpdate(context.get(), nullptr, &written, bytes(authenticated),
                             int(authenticated.size()))
            == 1
        && EVP_DecryptUpdate(context.get(), bytes(output), &written, bytes(data) + headerSize,
                             int(cipherSize))
            == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, tagSize, bytes(tag)) == 1
        // The tag check: a wrong key or any changed byte fails here.
        && EVP_DecryptFinal_ex(context.get(), bytes(output) + written, &finalWritten) == 1;
    if (!ok)
        return std::nullopt;
    output.resize(written + finalWritten);
    return output;
}

std::optional<QByteArray> AES256Cipher::derivedKey(const QString &key, const QByteArray &salt)
{
    if (key.isEmpty() || salt.size() != saltSize)
        return std::nullopt;
    return deriveKey(key, salt);
}

std::optional<QByteArray> AES256Cipher::encryptPiece(const QByteArray &derivedKey,
                                                     const QByteArray &associatedData,
                                                     const char *data, qsizetype size)
{
    if (derivedKey.size() != keySize || size < 0 || size > std::numeric_limits<int>::max() - 64)
        return std::nullopt;
    QByteArray output(nonceSize + size + tagSize, Qt::Uninitialized);
    if (RAND_bytes(bytes(output), nonceSize) != 1)
        return std::nullopt;
    CipherContext context(EVP_CIPHER_CTX_new());
    unsigned char *out = bytes(output) + nonceSize;
    int written = 0;
    int finalWritten = 0;
    const bool ok = context
        && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) == 1
        && EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytes(derivedKey), bytes(output))
            == 1
        && EVP_EncryptUpdate(context.get(), nullptr, &written, bytes(associatedData),
                             int(associatedData.size()))
            == 1
        && EVP_EncryptUpdate(context.get(), out, &written,
                             reinterpret_cast<const unsigned char *>(data), int(size))
            == 1
        && EVP_EncryptFinal_ex(context.get(), out + written, &finalWritten) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, tagSize,
                               out + written + finalWritten)
            == 1;
    if (!ok)
        return std::nullopt;
    return output;
}

std::optional<QByteArray> AES256Cipher::decryptPiece(const QByteArray &derivedKey,
                                                     const QByteArray &associatedData,
                                                     const QByteArray &piece)
{
    if (derivedKey.size() != keySize || piece.size() < nonceSize + tagSize)
        return std::nullopt;
    const qsizetype cipherSize = piece.size() - nonceSize - tagSize;
    QByteArray tag = piece.right(tagSize);
    QByteArray output(cipherSize, Qt::Uninitialized);
    CipherContext context(EVP_CIPHER_CTX_new());
    int written = 0;
    int finalWritten = 0;
    const bool ok = context
        && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) == 1
        && EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytes(derivedKey), bytes(piece)) == 1
        && EVP_DecryptUpdate(context.get(), nullptr, &written, bytes(associatedData),
                             int(associatedData.size()))
            == 1
        && EVP_DecryptUpdate(context.get(), bytes(output), &written, bytes(piece) + nonceSize,
                             int(cipherSize))
            == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, tagSize, bytes(tag)) == 1
        && EVP_DecryptFinal_ex(context.get(), bytes(output) + written, &finalWritten) == 1;
    if (!ok)
        return std::nullopt;
    output.resize(written + finalWritten);
    return output;
}
