#pragma once

#include <QByteArrayView>
#include <QCryptographicHash>
#include <QString>

#include <optional>

struct evp_md_ctx_st;

// An MD5 computed piece by piece, as 32 lower-case hex digits. libcrypto's is used (faster than
// Qt's on long files); where it offers no MD5 (a FIPS-only configuration) Qt's stands in. One
// object serves many files in turn: hex() ends one and starts the next.
class MD5Digest
{
public:
    MD5Digest();
    ~MD5Digest();
    MD5Digest(const MD5Digest &) = delete;
    MD5Digest &operator=(const MD5Digest &) = delete;

    void add(QByteArrayView bytes);
    // The digest of everything added since the last call, none when libcrypto failed on the way;
    // the object is then empty again.
    std::optional<QString> hex();

private:
    bool startLibcrypto();

    evp_md_ctx_st *m_context = nullptr;
    bool m_failed = false;
    std::optional<QCryptographicHash> m_fallback;
};
