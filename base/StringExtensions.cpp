/*
 * Text helpers over QString and QByteArray: hex pairs are turned into characters or UTF-16LE bytes
 * by a table lookup that mimics strtol, substrings clamp their counts through clamped(), and
 * appendToFile() encodes, checks by decoding and then opens the file relative to its folder. The
 * two log cutters measure text in UTF-8 bytes: cutForLog() cuts the raw text, while
 * cutEscapedForLog() sums each character's escaped size, so the cut never splits an escape.
 */
#include "base/StringExtensions.h"

#include "platform/EntryFolder.h"
#include "platform/EscapedText.h"
#include "platform/FileDescriptor.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcStrings, "tessaly.base.strings")

namespace {
// Moves a count or index into 0..size before Qt sees it: with size 4, -5 gives 0 and 99 gives 4.
qsizetype clamped(qint64 value, qsizetype size)
{
    return qsizetype(std::clamp<qint64>(value, 0, size));
}

} // namespace

namespace {
// Digit values of the hex alphabet, -1 elsewhere.
constexpr std::array<std::int8_t, 256> hexDigitValues = [] {
    // A 256-entry table, so any byte can index it; 'a' and 'A' both map to 10, and every non-digit
    // maps to -1.
    std::array<std::int8_t, 256> values {};
    values.fill(-1);
    for (int c = '0'; c <= '9'; ++c)
        values[c] = std::int8_t(c - '0');
    for (int c = 'a'; c <= 'f'; ++c)
        values[c] = std::int8_t(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c)
        values[c] = std::int8_t(c - 'A' + 10);
    return values;
}();

constexpr bool isCBlank(std::uint8_t c)
{
    // Space plus '\t' through '\r' (tab, line feed, vertical tab, form feed, carriage return), the
    // blanks strtol skips.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// What strtol(base 16) reads of the two characters: blanks and a sign may lead, reading stops at
// the first non-digit ("0x" reads as 0).
inline std::uint8_t byteFromHexPair(std::uint8_t high, std::uint8_t low)
{
    const int first = hexDigitValues[high];
    const int second = hexDigitValues[low];
    // Worked cases: "4a" gives 74, "4z" gives 4, " 7" and "+7" give 7, "-3" wraps to 253, and "zz"
    // or "x5" give 0.
    if (first >= 0)
        return std::uint8_t(second >= 0 ? first * 16 + second : first);
    if (second < 0)
        return 0;
    if (isCBlank(high) || high == '+')
        return std::uint8_t(second);
    if (high == '-')
        return std::uint8_t(-second);
    return 0;
}
} // namespace

QString StringExtensions::stringFromHex(const QString &hex)
{
    if (hex.size() < 2)
        return QStringLiteral("");
    // Rounds down, so an odd last digit is dropped: "414" gives "A".
    const qsizetype count = hex.size() / 2;
    QString text(count, Qt::Uninitialized);
    const auto *in = reinterpret_cast<const char16_t *>(hex.constData());
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    // Only the low byte of each code unit is read as a digit.
    for (qsizetype i = 0; i < count; ++i)
        out[i] = byteFromHexPair(std::uint8_t(in[2 * i]), std::uint8_t(in[2 * i + 1]));
    return text;
}

QByteArray StringExtensions::utf16FromHex(QByteArray hex)
{
    if (hex.size() < 2)
        return {};
    const qsizetype count = hex.size() / 2;
    // An odd digit count grows the buffer by one byte and an even one keeps its size, leaving
    // exactly two bytes of mark plus two per unit.
    hex.resize(2 + 2 * count);
    auto *bytes = reinterpret_cast<std::uint8_t *>(hex.data());
    // From the last pair back: each code unit lands where the pair after it was read.
    for (qsizetype i = count - 1; i >= 0; --i) {
        // Trace "4142": i = 1 reads '4','2' and writes 0x42,0 at bytes 4..5; i = 0 reads '4','1'
        // and writes 0x41,0 at bytes 2..3; the mark then gives FF FE 41 00 42 00.
        bytes[2 + 2 * i] = byteFromHexPair(bytes[2 * i], bytes[2 * i + 1]);
        bytes[3 + 2 * i] = 0;
    }
    bytes[0] = 0xFF;
    bytes[1] = 0xFE;
    return hex;
}

QString StringExtensions::stringToHex(const QString &text)
{
    QString hex = QStringLiteral("");
    for (const QChar unit : text)
        hex += QString::number(unit.unicode(), 16);
    return hex;
}

QString StringExtensions::md5(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    // Only the UTF-8 bytes before the first NUL are hashed, so "ab" and "ab\0c" give the same
    // digest.
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

QVariant StringExtensions::jsonDictionary(const QString &text)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    // Any parse error gives a null QVariant, and so does a document that is neither an object nor
    // an array.
    if (error.error != QJsonParseError::NoError)
        return {};
    if (document.isObject())
        return document.object().toVariantMap();
    if (document.isArray())
        return document.array().toVariantList();
    return {};
}

QString StringExtensions::left(const QString &text, qint64 count)
{
    return text.left(clamped(count, text.size()));
}

QString StringExtensions::right(const QString &text, qint64 count)
{
    return text.right(clamped(count, text.size()));
}

QString StringExtensions::mid(const QString &text, qint64 index)
{
    return text.mid(clamped(index, text.size()));
}

QString StringExtensions::mid(const QString &text, qint64 index, qint64 count)
{
    // The index is clamped first and the count then against what remains: mid("abcd", 2, 10) gives
    // "cd".
    const QString rest = mid(text, index);
    return rest.left(clamped(count, rest.size()));
}

QString StringExtensions::reverse(const QString &text)
{
    QString reversed = text;
    std::reverse(reversed.begin(), reversed.end());
    return reversed;
}

bool StringExtensions::appendToFile(const QString &text, const QString &path,
                                    QStringConverter::Encoding encoding)
{
    QStringEncoder encoder(encoding, QStringConverter::Flag::Stateless);
    const QByteArray bytes = encoder.encode(text);
    // Some encoders replace what they cannot represent without reporting it: decode to check.
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    // Encoding and then decoding must give back the same text; any lossy replacement fails that
    // test, and nothing is written.
    if (encoder.hasError() || QString(decoder.decode(bytes)) != text) {
        qCWarning(lcStrings) << "text not representable in the encoding, not appended to" << path;
        return false;
    }
    // In its folder as reached by the one link rule, never through a link at its own name.
    const FileDescriptor folder = EntryFolder::open(path);
    const QByteArray name = EntryFolder::name(path);
    // O_NOFOLLOW refuses a link at the final name, O_NONBLOCK keeps the open from blocking on a
    // FIFO, and a new file is created with mode 0644, less the umask.
    const int fd = folder.valid() && !name.isEmpty()
        ? ::openat(folder.get(), name.constData(),
                   O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644)
        : -1;
    if (fd < 0) {
        qCWarning(lcStrings) << "cannot open" << path << "to append:" << qt_error_string(errno);
        return false;
    }
    const bool written = writeAll(fd, bytes);
    // The warning is logged before close(), so errno still holds the write's failure.
    if (!written)
        qCWarning(lcStrings) << "cannot append to" << path << ":" << qt_error_string(errno);
    ::close(fd);
    return written;
}

QString StringExtensions::cleanStringOfNonAlphanumeric(const QString &text)
{
    // Only these characters are dropped; other punctuation and all spaces stay.
    static const QString removed = QStringLiteral("!@#$%^&*()_+|");
    QString cleaned = QStringLiteral("");
    for (const QChar character : text) {
        if (!removed.contains(character))
            cleaned += character;
    }
    return cleaned;
}

QString StringExtensions::escapingControlCharacters(const QString &text)
{
    return EscapedText::of(text);
}

QString StringExtensions::joiningEscaped(const QStringList &texts)
{
    QStringList escaped;
    escaped.reserve(texts.size());
    for (const QString &text : texts)
        escaped.append(
            escapingControlCharacters(text).replace(QLatin1Char(','), QStringLiteral("\\x2c")));
    return escaped.join(QLatin1Char(','));
}

QString StringExtensions::cutForLog(const QString &text, qsizetype maximumBytes)
{
    // Cheap first test: a UTF-16 unit is at most three bytes of UTF-8.
    if (text.size() * 3 <= maximumBytes)
        return text;
    const QByteArray bytes = text.toUtf8();
    if (bytes.size() <= maximumBytes)
        return text;
    // Trace "aéé" with a limit of 4: the UTF-8 bytes are 61 C3 A9 C3 A9. Byte 4 is a continuation
    // byte (A9), so the cut moves back to 3, giving "aé [2 more bytes cut]".
    qsizetype cut = std::max<qsizetype>(maximumBytes, 0);
    while (cut > 0 && (uchar(bytes.at(cut)) & 0xC0) == 0x80)
        --cut;
    return QString::fromUtf8(bytes.left(cut))
        + QStringLiteral(" [%1 more bytes cut]").arg(bytes.size() - cut);
}

QString StringExtensions::cutEscapedForLog(const QString &text, qsizetype maximumBytes)
{
    // Cheap first test: escaped, a UTF-16 unit takes at most six bytes ("\u202e").
    if (text.size() * 6 <= maximumBytes)
        return text;
    qsizetype used = 0;
    qsizetype at = 0;
    while (at < text.size()) {
        // A valid surrogate pair is measured as one character; a lone surrogate is measured alone,
        // as its own escape.
        const bool pair = QChar::isHighSurrogate(text.at(at).unicode()) && at + 1 < text.size()
            && QChar::isLowSurrogate(text.at(at + 1).unicode());
        const qsizetype units = pair ? 2 : 1;
        const qsizetype bytes = escapingControlCharacters(text.mid(at, units)).toUtf8().size();
        if (used + bytes > maximumBytes)
            break;
        used += bytes;
        at += units;
    }
    if (at == text.size())
        return text;
    // The returned part is still unescaped, and the count in the suffix is the raw UTF-8 size of
    // the rest. Trace "a\nb" with a limit of 3: 'a' takes 1 byte and "\n" takes 2, then 'b' would
    // make 4, so the result is "a\n [1 more bytes cut]".
    return text.left(at) + QStringLiteral(" [%1 more bytes cut]").arg(text.mid(at).toUtf8().size());
}
