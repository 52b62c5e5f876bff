#pragma once

#include <QString>
#include <QStringConverter>
#include <QStringList>
#include <QVariant>

// Text helpers: hex coding (the rule file's last deciphering step), MD5, JSON, substrings.
// Lengths and indexes count UTF-16 code units. Out-of-range counts and indexes are clamped.
class StringExtensions
{
public:
    // Pairs of hex digits to one character each (bytes above 0x7F as Latin-1); an odd last
    // digit is ignored; a pair that is no hex number gives what strtol reads of it (often 0).
    static QString stringFromHex(const QString &hex);
    // stringFromHex over bytes (each byte one digit), encoded as UTF-16LE after a byte-order
    // mark; built in the buffer of the hex text. Null for fewer than two digits.
    static QByteArray utf16FromHex(QByteArray hex);
    // Each UTF-16 code unit as "%x" (no padding, no separator): "AB" -> "4142", "\n" -> "a".
    static QString stringToHex(const QString &text);
    // MD5 of the UTF-8 bytes up to the first NUL, as 32 lower-case hex digits.
    static QString md5(const QString &text);
    // The text parsed as a JSON object (QVariantMap) or array (QVariantList); null on error.
    static QVariant jsonDictionary(const QString &text);
    static QString left(const QString &text, qint64 count);
    static QString right(const QString &text, qint64 count);
    static QString mid(const QString &text, qint64 index);
    static QString mid(const QString &text, qint64 index, qint64 count);
    static QString reverse(const QString &text);
    // Appends the text, encoded, to the file (created when missing). False on any failure,
    // including a character the encoding cannot represent.
    static bool appendToFile(const QString &text, const QString &path,
                             QStringConverter::Encoding encoding = QStringConverter::Utf8);
    // Removes each of the characters !@#$%^&*()_+|
    static QString cleanStringOfNonAlphanumeric(const QString &text);
    // The text with every control character, format character (U+200B, U+202E, U+FEFF, tags),
    // line or paragraph separator, code point that XML 1.0 does not allow (U+FFFE, U+FFFF, a
    // lone surrogate) and the backslash itself written as an escape ("\n", "\r", "\t", "\x1b",
    // "\u202e", "\U000e0041", "\\"), so a file name cannot add lines to a list or a log, steer
    // the terminal, reorder or hide what is shown, or spoil a document, and two names never read
    // the same. Other text is unchanged.
    static QString escapingControlCharacters(const QString &text);
    // The texts joined with ",", each escaped as escapingControlCharacters() escapes it and with
    // its own "," written "\x2c", so the list splits back into its texts at every ",".
    static QString joiningEscaped(const QStringList &texts);
    // The text cut to at most maximumBytes of UTF-8, at a character's start, and followed by
    // " [N more bytes cut]"; unchanged when it fits. For log lines that carry text another user
    // chose: no such text makes one line large.
    static QString cutForLog(const QString &text, qsizetype maximumBytes);
    // The same for a text the log escapes (escapingControlCharacters): cut at a character so
    // that its escaped form takes at most maximumBytes of UTF-8, never within an escape.
    static QString cutEscapedForLog(const QString &text, qsizetype maximumBytes);
};
