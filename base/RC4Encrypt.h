#pragma once

#include <QByteArray>
#include <QString>
#include <QStringConverter>

#include <array>
#include <cstdint>
#include <optional>

// The program's text cipher: RC4 over the UTF-16 code units of a text, keyed by a text. Only the
// low byte of each unit takes part, so for Latin-1 texts the result is byte-for-byte standard RC4.
// Its forms are file formats shared by the rule file, the settings file and the caches.
class RC4Encrypt
{
public:
    using SBox = std::array<std::uint8_t, 256>;

    RC4Encrypt() = default;
    explicit RC4Encrypt(const QByteArray &data)
        : m_data(data)
    {
    }

    // The state after the key schedule.
    static SBox frameSBox(const QString &key);

    // Text form: as many code units out as in; enciphering twice gives the text back. Every call
    // starts a fresh keystream. No value for an empty key.
    std::optional<QString> encrypt(const QString &text, const QString &key);
    std::optional<QString> decrypt(const QString &text, const QString &key);
    // The text form over bytes read as Latin-1, in place; false (bytes untouched) for an empty key.
    bool encryptInPlace(QByteArray &bytes, const QString &key);

    // Data form: Base64 in 64-column CR LF lines, enciphered, stored in the given encoding
    // (UTF-8 unless told; UTF-16 is written with a byte-order mark).
    std::optional<QByteArray> encryptData(const QByteArray &data, const QString &key,
                                          QStringConverter::Encoding encoding
                                          = QStringConverter::Utf8);
    // Reverse of encryptData: empty data when the bytes are not valid text in that encoding, no
    // value when the Base64 text does not decode.
    std::optional<QByteArray> decryptData(const QByteArray &data, const QString &key,
                                          QStringConverter::Encoding encoding
                                          = QStringConverter::Utf8);

    // File form: the file enciphered chunk by chunk (UTF-16 data form per chunk, mainKey) and
    // written back atomically. decryptFile reverses it, finding the chunks by their byte-order
    // marks.
    bool encryptFile(const QString &path, qint64 bufferSize);
    bool decryptFile(const QString &path, qint64 bufferSize);

    // The program-wide key: the product setting "Cipher/Key", else the shipped key. Never log it.
    static QString mainKey();
    // The key the program's own files were written with (the bundled rule file): a fixed decimal
    // text built at run time, whatever the settings say. Never log it.
    static QString shippedKey();

    // One-shot forms on a fresh instance, safe from any thread.
    static std::optional<QByteArray> encryptDataWithKey(const QByteArray &data, const QString &key);
    static std::optional<QByteArray> decryptDataWithKey(const QByteArray &data, const QString &key);

    const SBox &sBox() const { return m_sBox; }
    const QByteArray &data() const { return m_data; }

private:
    template<typename Unit> void applyKeystream(const Unit *in, Unit *out, qsizetype count);

    SBox m_sBox {};
    QByteArray m_data;
};
