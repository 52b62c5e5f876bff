#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// TODO(issue-8): stand-in for the shared AES-256 byte cipher of base/ (AES256Cipher) until it
// lands; the catalog calls only these two and relies on what that cipher promises: the bytes
// back exactly for its own output, and no value for anything else (a plain ZIP, a damaged or
// truncated buffer, another key). AES-256-GCM, key = SHA-256 of the key text's UTF-8 bytes.
class QuarantineCipher
{
public:
    static std::optional<QByteArray> AES256EncryptWithKey(const QByteArray &data,
                                                          const QString &key);
    static std::optional<QByteArray> AES256DecryptWithKey(const QByteArray &data,
                                                          const QString &key);
};
