/*
 * Turns a readable rule document into stored bytes and back. encode() passes the document through
 * withCharacterReferences(), spells each character as two hex digits, and enciphers that text with
 * RC4Encrypt under mainKey(). decode() reverses the last two steps and leaves character references
 * as they are. write(), read() and bytes() wrap these steps in file handling.
 */
#include "RuleFileWriter.h"

#include "base/RC4Encrypt.h"
#include "base/StringExtensions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace {
QString withCharacterReferences(const QString &xml)
{
    QString escaped;
    escaped.reserve(xml.size());
    // Works on code points, so a character outside the BMP becomes a single reference: U+20AC
    // gives "&#x20ac;" and U+1F600 gives "&#x1f600;", while é (0xE9) stays as it is.
    for (const char32_t codePoint : xml.toUcs4()) {
        if (codePoint > 0xFF)
            escaped += QStringLiteral("&#x%1;").arg(uint(codePoint), 0, 16);
        else
            escaped += QChar(char16_t(codePoint));
    }
    return escaped;
}
} // namespace

QByteArray RuleFileWriter::encode(const QString &xml)
{
    QString hex;
    const QString document = withCharacterReferences(xml);
    hex.reserve(document.size() * 2);
    for (const QChar c : document)
        hex += QString::asprintf("%02x", c.unicode());
    const std::optional<QString> enciphered = RC4Encrypt().encrypt(hex, RC4Encrypt::mainKey());
    if (!enciphered)
        throw std::runtime_error("RuleFileWriter: the cipher refused the document");
    return enciphered->toLatin1();
}

QString RuleFileWriter::decode(const QByteArray &stored)
{
    const std::optional<QString> hex
        = RC4Encrypt().decrypt(QString::fromLatin1(stored), RC4Encrypt::mainKey());
    return hex ? StringExtensions::stringFromHex(*hex) : QString();
}

void RuleFileWriter::write(const QString &path, const QString &xml)
{
    // The folder is made first; if that fails, the failure shows up as the open failing below.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    const QByteArray stored = encode(xml);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(stored) != stored.size())
        throw std::runtime_error("RuleFileWriter: cannot write " + path.toStdString());
}

QString RuleFileWriter::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("RuleFileWriter: cannot read " + path.toStdString());
    return decode(file.readAll());
}

QByteArray RuleFileWriter::bytes(const QString &path)
{
    QFile file(path);
    // Never throws, so the result can go straight into a failure message.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

QString RuleFileWriter::document(const QString &families)
{
    return QStringLiteral("<?xml version=\"1.0\"?>\n"
                          "<zelkmsigs version=\"1.0.42\" modified=\"Nov 30\">%1</zelkmsigs>")
        .arg(families);
}
