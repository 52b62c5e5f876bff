/*
 * Reads bytes as text by one fixed rule. asciiPrefixLength finds where the first byte at or above
 * 0x80 sits. encodingOf starts from that point to choose ASCII, UTF-8, BOM-marked UTF-16 or
 * Latin-1. decode then builds the text. Strict decoding gives a null string on any error, which is
 * how a UTF-16 candidate is rejected.
 */
#include "base/FileText.h"

#include <QByteArrayView>
#include <QStringDecoder>

#include <cstdint>
#include <cstring>

namespace {
QString decodeStrict(const QByteArray &bytes, QStringConverter::Encoding encoding)
{
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    // A null string, not an empty one, marks failure; isUtf16 and callers of decode tell the two
    // apart.
    return decoder.hasError() ? QString() : text;
}

bool isUtf16(const QByteArray &bytes, QStringConverter::Encoding encoding)
{
    return !decodeStrict(bytes, encoding).isNull();
}
} // namespace

FileText::Encoding FileText::encodingOf(const QByteArray &bytes)
{
    return encodingOf(bytes, asciiPrefixLength(bytes));
}

FileText::Encoding FileText::encodingOf(const QByteArray &bytes, qsizetype asciiPrefix)
{
    // Covers empty input and all-ASCII input: "abc" has prefix 3, which is not below size 3.
    if (asciiPrefix >= bytes.size())
        return Encoding::Ascii;
    // Only the tail is checked, because the ASCII prefix is valid UTF-8 alone and ends on a
    // character boundary.
    if (QByteArrayView(bytes).sliced(asciiPrefix).isValidUtf8())
        return Encoding::Utf8;
    if (bytes.startsWith("\xFF\xFE") && isUtf16(bytes, QStringConverter::Utf16LE))
        return Encoding::Utf16LE;
    if (bytes.startsWith("\xFE\xFF") && isUtf16(bytes, QStringConverter::Utf16BE))
        return Encoding::Utf16BE;
    return Encoding::Latin1;
}

QString FileText::decode(const QByteArray &bytes, Encoding encoding)
{
    switch (encoding) {
    case Encoding::Utf8:
        return decodeStrict(bytes, QStringConverter::Utf8);
    case Encoding::Utf16LE:
        return decodeStrict(bytes, QStringConverter::Utf16LE);
    case Encoding::Utf16BE:
        return decodeStrict(bytes, QStringConverter::Utf16BE);
    case Encoding::Ascii:
    case Encoding::Latin1:
        break;
    }
    // Every byte becomes one character, so this never fails; empty bytes give an empty but
    // non-null string, unlike a failed strict decode.
    return bytes.isEmpty() ? QStringLiteral("") : QString::fromLatin1(bytes);
}

QString FileText::decode(const QByteArray &bytes, bool *latin1)
{
    const Encoding encoding = encodingOf(bytes);
    if (latin1)
        *latin1 = encoding == Encoding::Latin1;
    return decode(bytes, encoding);
}

bool FileText::isAscii(const QByteArray &bytes)
{
    return asciiPrefixLength(bytes) == bytes.size();
}

qsizetype FileText::asciiPrefixLength(const QByteArray &bytes)
{
    constexpr std::uint64_t highBits = 0x8080808080808080ULL;
    const char *const start = bytes.constData();
    const char *data = start;
    const char *const end = data + bytes.size();
    // A word at a time, four words per test.
    for (; end - data >= 32; data += 32) {
        std::uint64_t words[4];
        std::memcpy(words, data, sizeof words);
        if (((words[0] | words[1] | words[2] | words[3]) & highBits) != 0)
            break;
    }
    for (; data != end; ++data) {
        if ((static_cast<unsigned char>(*data) & 0x80) != 0)
            break;
    }
    return data - start;
}
