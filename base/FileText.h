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
    // `latin1` (when given) tells whether the bytes were taken as ISO-8859-1.
    static QString decode(const QByteArray &bytes, bool *latin1 = nullptr);
    // True when every byte is below 0x80 (the text then equals the bytes).
    static bool isAscii(const QByteArray &bytes);
};
