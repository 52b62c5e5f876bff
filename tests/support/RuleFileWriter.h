#pragma once

#include <QByteArray>
#include <QString>

// Writes and reads rule files ("signatures.ref") so that tests state rules as readable XML.
// Stored form: every character of the document as two lower-case hex digits, enciphered with
// the program-wide key, one byte per enciphered character. Characters above U+00FF become XML
// character references first, so every character fits in two digits.
class RuleFileWriter
{
public:
    // The stored bytes of a document.
    static QByteArray encode(const QString &xml);
    // The document back from stored bytes ("" when they do not decipher to hex pairs).
    static QString decode(const QByteArray &stored);

    // Writes the rule file, creating its folder; throws std::runtime_error on failure.
    static void write(const QString &path, const QString &xml);
    // Reads a rule file back as its document; throws std::runtime_error when unreadable.
    static QString read(const QString &path);
    // The file's stored bytes; "(missing)" when it cannot be read.
    static QByteArray bytes(const QString &path);

    // A rule document (version 1.0.42) holding the given families.
    static QString document(const QString &families);
};
