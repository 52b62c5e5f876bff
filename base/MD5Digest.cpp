/*
 * Computes an MD5 digest piece by piece through libcrypto, and switches to Qt's QCryptographicHash
 * when libcrypto has no MD5 or cannot start a context. add feeds whichever backend is active. hex
 * finishes the digest, resets the object and starts the next one. A failed libcrypto update only
 * sets m_failed, so later input is skipped and hex reports no digest.
 */
#include "base/MD5Digest.h"

#include <QByteArray>

#include <openssl/evp.h>

namespace {
// Fetched once: an implicit fetch per file would take the provider store's lock every time.
const EVP_MD *libcryptoMD5()
{
    // A function-local static is initialised once, even with several threads calling. A null
    // result makes the constructor skip the context and use Qt instead.
    static EVP_MD *const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return md5;
}
} // namespace

MD5Digest::MD5Digest()
{
    if (libcryptoMD5())
        m_context = EVP_MD_CTX_new();
    if (!startLibcrypto())
        m_fallback.emplace(QCryptographicHash::Md5);
}

MD5Digest::~MD5Digest()
{
    EVP_MD_CTX_free(m_context);
}

bool MD5Digest::startLibcrypto()
{
    if (m_context && EVP_DigestInit_ex2(m_context, libcryptoMD5(), nullptr) == 1)
        return true;
    EVP_MD_CTX_free(m_context);
    m_context = nullptr;
    return false;
}

void MD5Digest::add(QByteArrayView bytes)
{
    if (m_fallback)
        m_fallback->addData(bytes);
    else if (!m_failed && EVP_DigestUpdate(m_context, bytes.data(), size_t(bytes.size())) != 1)
        m_failed = true;
}

std::optional<QString> MD5Digest::hex()
{
    if (m_fallback) {
        const QByteArray digest = m_fallback->result();
        m_fallback->reset();
        return QString::fromLatin1(digest.toHex());
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool done = !m_failed && EVP_DigestFinal_ex(m_context, digest, &length) == 1;
    m_failed = false;
    // Restarting comes before the failure check, so an object whose digest failed is ready for the
    // next input. m_fallback is never cleared once set, so a failed restart hands all later
    // digests to Qt.
    if (!startLibcrypto())
        m_fallback.emplace(QCryptographicHash::Md5);
    if (!done)
        return std::nullopt;
    return QString::fromLatin1(
        QByteArray::fromRawData(reinterpret_cast<const char *>(digest), int(length)).toHex());
}
