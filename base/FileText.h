#pragma once

#include <QByteArray>
#include <QString>

// The text that content patterns see in a file's bytes: the UTF-8 decoding when the bytes are
// valid UTF-8; else UTF-16 when they start with a byte-order mark (and decode as such); else
// each byte as one character (ISO-8859-1). It never fails and is the same on every run, so ASCII
// text between binary noise stays visible, as it does to `grep -a` and YARA.
class FileText
{
public:
    enum class Encoding { Ascii, Utf8, Utf16LE, Utf16BE, Latin1 };

    // How the bytes are read as text, told without building the text (only bytes that start
    // with a UTF-16 byte-order mark are decoded to tell).
    static Encoding encodingOf(const QByteArray &bytes);
    // The same for bytes whose first `asciiPrefix` bytes are known to be ASCII.
    static Encoding encodingOf(const QByteArray &bytes, qsizetype asciiPrefix);
    // The text of bytes whose encoding encodingOf() told.
    static QString decode(const QByteArray &bytes, Encoding encoding);
    // `latin1` (when given) tells whether the bytes were taken as ISO-8859-1.
    static QString decode(const QByteArray &bytes, bool *latin1 = nullptr);
    // True when every byte is below 0x80 (the text then equals the bytes).
    static bool isAscii(const QByteArray &bytes);
    // How many bytes from the start are below 0x80.
    static qsizetype asciiPrefixLength(const QByteArray &bytes);
};
