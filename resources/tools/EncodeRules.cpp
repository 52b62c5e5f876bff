// Enciphers a readable rule document into the stored rule-file form: every character as two
// hex digits, enciphered with the program-wide key (the "cipher/key" setting of the settings
// file in effect, else the shipped key), one byte per enciphered character.
//
//   tessaly-encode-rules <document.xml> <signatures.ref>

#include "base/RC4Encrypt.h"
#include "base/Utility.h"
#include "platform/SafeFileWrite.h"

#include <QFile>
#include <QString>

#include <cstdio>

namespace {
int fail(const QString &message)
{
    std::fprintf(stderr, "tessaly-encode-rules: %s\n", qUtf8Printable(message));
    return 1;
}

// Characters above U+00FF become character references, so each fits in two hex digits.
QString hexPairs(const QString &document)
{
    QString hex;
    hex.reserve(document.size() * 2);
    for (const char32_t codePoint : document.toUcs4()) {
        if (codePoint > 0xFF) {
            for (const QChar c : QStringLiteral("&#x%1;").arg(uint(codePoint), 0, 16))
                hex += QString::asprintf("%02x", c.unicode());
        } else {
            hex += QString::asprintf("%02x", uint(codePoint));
        }
    }
    return hex;
}
} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3)
        return fail(QStringLiteral("usage: tessaly-encode-rules <document.xml> <signatures.ref>"));
    const QString source = QString::fromLocal8Bit(argv[1]);
    const QString target = QString::fromLocal8Bit(argv[2]);
    if (!Utility::isValidXMLFile(source))
        return fail(source + QStringLiteral(" is not a well-formed XML document"));
    QFile input(source);
    if (!input.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read ") + source);
    const QString document = QString::fromUtf8(input.readAll());
    const std::optional<QString> enciphered
        = RC4Encrypt().encrypt(hexPairs(document), RC4Encrypt::mainKey());
    if (!enciphered)
        return fail(QStringLiteral("the cipher refused the document"));
    // The build folder may lie behind a link (a build tool is no root process over others'
    // folders): only the file itself is written without following one.
    const QString resolved = SafeFileWrite::inResolvedFolder(target);
    QString error = QStringLiteral("its folder does not exist");
    if (resolved.isEmpty()
        || !SafeFileWrite::replaceContents(resolved, enciphered->toLatin1(), &error))
        return fail(QStringLiteral("cannot write %1: %2").arg(target, error));
    return 0;
}
