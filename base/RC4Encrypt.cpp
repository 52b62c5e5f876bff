/*
 * Implements the program's RC4 variant over UTF-16 code units and the three forms built on it. The
 * text form runs the keystream over a QString. The data form Base64-encodes bytes into 64-column
 * CR LF lines, enciphers that text and stores it in a chosen encoding. The file form reads a file
 * in bufferSize pieces, makes each one a UTF-16 data-form chunk that starts with its own
 * byte-order mark, and writes the concatenation back atomically. Decryption undoes each layer and
 * splits the file form at the marks. Every encrypt call re-keys m_sBox, so an instance holds only
 * the state left by its last call.
 */
#include "base/RC4Encrypt.h"

#include "platform/ProductSettings.h"
#include "platform/RegularFile.h"
#include "platform/SafeFileWrite.h"

#include <QDebug>
#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <utility>

namespace {
// The shipped key is this number's decimal text; files written with another key cannot be read.
constexpr quint64 shippedKeyNumber = 7318044259ULL;
constexpr qsizetype base64LineLength = 64;

// No line end follows the last line: 100 bytes give 136 Base64 characters, written as 64, CR LF,
// 64, CR LF, 8.
QString base64Lines(const QByteArray &data)
{
    const QByteArray flat = data.toBase64();
    QString lines;
    // flat.size() / 64 counts the CR LF pairs; for 136 characters that is 2 pairs, so 4 extra
    // characters are reserved.
    lines.reserve(flat.size() + flat.size() / base64LineLength * 2);
    for (qsizetype start = 0; start < flat.size(); start += base64LineLength) {
        if (start > 0)
            lines += QLatin1String("\r\n");
        lines += QLatin1String(flat.mid(start, base64LineLength));
    }
    return lines;
}

// Decodes Base64 ignoring characters outside the alphabet (the line ends); no value when what is
// left is not well-formed Base64.
std::optional<QByteArray> decodeBase64(const QString &text)
{
    QByteArray alphabetOnly;
    alphabetOnly.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+'
            || u == '/' || u == '=')
            alphabetOnly += char(u);
    }
    // Padded Base64 comes in groups of four, so, for example, 135 kept characters are rejected
    // here.
    if (alphabetOnly.size() % 4 != 0)
        return std::nullopt;
    // AbortOnBase64DecodingErrors turns a misplaced '=' or other damage into no value instead of
    // partial bytes.
    auto decoded
        = QByteArray::fromBase64Encoding(alphabetOnly, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return std::move(*decoded);
}

QByteArray encodeText(const QString &text, QStringConverter::Encoding encoding)
{
    // The platform's UTF-16 is written little-endian after a byte-order mark, whatever the host.
    if (encoding == QStringConverter::Utf16) {
        QStringEncoder encoder(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
        return encoder(text);
    }
    QStringEncoder encoder(encoding);
    return encoder(text);
}

std::optional<QString> decodeText(const QByteArray &bytes, QStringConverter::Encoding encoding)
{
    // Stateless makes each call independent of earlier ones; hasError reports invalid input, which
    // decryptData turns into empty data.
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool writeAtomically(const QString &path, const QByteArray &content)
{
    QString error;
    // On failure the writer's reason is logged together with the path; the content itself is never
    // logged.
    if (SafeFileWrite::replaceContents(path, content, &error))
        return true;
    qWarning().noquote() << "cannot write" << path << ":" << error;
    return false;
}

// Splits the file form into its chunks: each chunk begins with a UTF-16 little-endian byte-order
// mark, and no enciphered unit can look like one (their high byte is always 0).
QList<QByteArray> fileFormChunks(const QByteArray &content)
{
    QList<QByteArray> chunks;
    qsizetype start = -1;
    // The scan steps two bytes at a time, so a mark is recognised only on a code-unit boundary.
    // Bytes before the first mark never join a chunk.
    for (qsizetype pos = 0; pos + 1 < content.size(); pos += 2) {
        if (uchar(content[pos]) == 0xFF && uchar(content[pos + 1]) == 0xFE) {
            if (start >= 0)
                chunks.append(content.mid(start, pos - start));
            start = pos;
        }
    }
    // Content with no mark gives no chunks, so an empty file decrypts to an empty file.
    if (start >= 0)
        chunks.append(content.mid(start));
    return chunks;
}
} // namespace

RC4Encrypt::SBox RC4Encrypt::frameSBox(const QString &key)
{
    SBox state;
    for (int i = 0; i < 256; ++i)
        state[i] = std::uint8_t(i);
    // An empty key leaves the identity permutation; encrypt, encryptInPlace and decryptData refuse
    // an empty key before this is used.
    if (key.isEmpty())
        return state;
    const qsizetype keyLength = key.size();
    std::uint8_t j = 0;
    for (int i = 0; i < 256; ++i) {
        // Adding the whole code unit into the 8-bit j keeps only its low byte, so 'A' (0x41) and
        // U+0141 schedule the same way.
        j = std::uint8_t(j + state[i] + key.at(i % keyLength).unicode());
        std::swap(state[i], state[j]);
    }
    return state;
}

template<typename Unit> void RC4Encrypt::applyKeystream(const Unit *in, Unit *out, qsizetype count)
{
    std::uint8_t i = 0;
    std::uint8_t j = 0;
    for (qsizetype n = 0; n < count; ++n) {
        i = std::uint8_t(i + 1);
        j = std::uint8_t(j + m_sBox[i]);
        std::swap(m_sBox[i], m_sBox[j]);
        // k is one byte, so the XOR changes only a unit's low byte. Enciphered Base64 units
        // therefore keep a high byte of 0, which the chunk splitter relies on.
        const std::uint8_t k = m_sBox[std::uint8_t(m_sBox[i] + m_sBox[j])];
        out[n] = Unit(in[n] ^ k);
    }
}

std::optional<QString> RC4Encrypt::encrypt(const QString &text, const QString &key)
{
    // An empty key has no key schedule; refuse rather than pass the text through unchanged.
    if (key.isEmpty())
        return std::nullopt;
    m_sBox = frameSBox(key);
    QString output(text.size(), Qt::Uninitialized);
    // QChar and char16_t are both 16-bit units, so the text is enciphered unit by unit, surrogate
    // halves included.
    applyKeystream(reinterpret_cast<const char16_t *>(text.constData()),
                   reinterpret_cast<char16_t *>(output.data()), text.size());
    return output;
}

bool RC4Encrypt::encryptInPlace(QByteArray &bytes, const QString &key)
{
    if (key.isEmpty())
        return false;
    m_sBox = frameSBox(key);
    auto *data = reinterpret_cast<std::uint8_t *>(bytes.data());
    applyKeystream(data, data, bytes.size());
    return true;
}

std::optional<QString> RC4Encrypt::decrypt(const QString &text, const QString &key)
{
    // The keystream depends only on the key, so XORing with it a second time restores the text.
    return encrypt(text, key);
}

std::optional<QByteArray> RC4Encrypt::encryptData(const QByteArray &data, const QString &key,
                                                  QStringConverter::Encoding encoding)
{
    const std::optional<QString> enciphered = encrypt(base64Lines(data), key);
    if (!enciphered)
        return std::nullopt;
    return encodeText(*enciphered, encoding);
}

std::optional<QByteArray> RC4Encrypt::decryptData(const QByteArray &data, const QString &key,
                                                  QStringConverter::Encoding encoding)
{
    // Checked first, so an empty key gives no value even when the bytes would not decode as text.
    if (key.isEmpty())
        return std::nullopt;
    const std::optional<QString> text = decodeText(data, encoding);
    if (!text)
        return QByteArray();
    const std::optional<QString> base64 = decrypt(*text, key);
    if (!base64)
        return std::nullopt;
    return decodeBase64(*base64);
}

bool RC4Encrypt::encryptFile(const QString &path, qint64 bufferSize)
{
    // A non-positive size would make read return nothing at once, so an empty file would be
    // written over the original.
    if (bufferSize <= 0)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QString key = mainKey();
    // Output is built wholly in memory, and the file is replaced only after every piece has been
    // read and enciphered.
    QByteArray output;
    for (;;) {
        // Each piece becomes its own chunk: a 10-byte file with bufferSize 4 gives chunks for 4, 4
        // and 2 bytes, each beginning FF FE.
        const QByteArray chunk = file.read(bufferSize);
        if (chunk.isEmpty())
            break;
        const std::optional<QByteArray> enciphered
            = encryptData(chunk, key, QStringConverter::Utf16);
        if (!enciphered)
            return false;
        output += *enciphered;
    }
    // read returns empty both at end of file and on error, so the error state tells the two apart
    // before anything is written.
    if (file.error() != QFileDevice::NoError)
        return false;
    file.close();
    return writeAtomically(path, output);
}

// Chunks are found by their marks, so the piece size used for writing is not needed here.
bool RC4Encrypt::decryptFile(const QString &path, qint64 /*bufferSize*/)
{
    const RegularFile::Contents contents = RegularFile::read(path);
    if (!contents.ok())
        return false;
    const QByteArray &content = contents.data;
    // Anything that does not begin with a chunk is not the file form.
    if (content.size() % 2 != 0 || (!content.isEmpty() && !content.startsWith("\xFF\xFE")))
        return false;
    const QString key = mainKey();
    QByteArray output;
    // A chunk whose Base64 does not decode leaves the file unchanged; a chunk that is not valid
    // UTF-16 decodes to empty data and adds nothing.
    for (const QByteArray &chunk : fileFormChunks(content)) {
        const std::optional<QByteArray> plain = decryptData(chunk, key, QStringConverter::Utf16);
        if (!plain)
            return false;
        output += *plain;
    }
    return writeAtomically(path, output);
}

QString RC4Encrypt::mainKey()
{
    const QString configured = ProductSettings::text(QStringLiteral("Cipher/Key"));
    // An unset or empty setting falls back to the shipped key.
    return configured.isEmpty() ? shippedKey() : configured;
}

QString RC4Encrypt::shippedKey()
{
    return QString::number(shippedKeyNumber);
}

std::optional<QByteArray> RC4Encrypt::encryptDataWithKey(const QByteArray &data, const QString &key)
{
    // The temporary instance keeps its S-box to itself, so concurrent callers share no cipher
    // state.
    return RC4Encrypt().encryptData(data, key);
}

std::optional<QByteArray> RC4Encrypt::decryptDataWithKey(const QByteArray &data, const QString &key)
{
    return RC4Encrypt().decryptData(data, key);
}
