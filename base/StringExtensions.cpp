#include "base/StringExtensions.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcStrings, "tessaly.base.strings")

namespace {
qsizetype clamped(qint64 value, qsizetype size)
{
    return qsizetype(std::clamp<qint64>(value, 0, size));
}

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.constData() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        written += count;
    }
    return true;
}
} // namespace

QString StringExtensions::stringFromHex(const QString &hex)
{
    if (hex.size() < 2)
        return QStringLiteral("");
    QByteArray bytes;
    bytes.reserve(hex.size() / 2);
    for (qsizetype i = 0; i < hex.size() / 2; ++i) {
        // Same reading as the C library: blanks and a sign accepted, stops at a non-digit.
        const char pair[3]
            = {char(hex.at(2 * i).unicode() & 0xFF), char(hex.at(2 * i + 1).unicode() & 0xFF), 0};
        bytes.append(char(std::strtol(pair, nullptr, 16) & 0xFF));
    }
    return QString::fromLatin1(bytes);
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
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

QVariant StringExtensions::jsonDictionary(const QString &text)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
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
    if (encoder.hasError() || QString(decoder.decode(bytes)) != text) {
        qCWarning(lcStrings) << "text not representable in the encoding, not appended to" << path;
        return false;
    }
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        qCWarning(lcStrings) << "cannot open" << path << "to append:" << qt_error_string(errno);
        return false;
    }
    const bool written = writeAll(fd, bytes);
    if (!written)
        qCWarning(lcStrings) << "cannot append to" << path << ":" << qt_error_string(errno);
    ::close(fd);
    return written;
}

QString StringExtensions::cleanStringOfNonAlphanumeric(const QString &text)
{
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
    const auto needsEscape = [](QChar character) {
        const char16_t unit = character.unicode();
        return character.category() == QChar::Other_Control || unit == u'\u2028'
            || unit == u'\u2029';
    };
    if (std::none_of(text.begin(), text.end(), needsEscape))
        return text;
    QString escaped;
    escaped.reserve(text.size() + 8);
    for (const QChar character : text) {
        if (!needsEscape(character)) {
            escaped += character;
            continue;
        }
        switch (character.unicode()) {
        case u'\n':
            escaped += QLatin1String("\\n");
            break;
        case u'\r':
            escaped += QLatin1String("\\r");
            break;
        case u'\t':
            escaped += QLatin1String("\\t");
            break;
        default:
            escaped += character.unicode() < 0x100
                ? QStringLiteral("\\x%1").arg(character.unicode(), 2, 16, QLatin1Char('0'))
                : QStringLiteral("\\u%1").arg(character.unicode(), 4, 16, QLatin1Char('0'));
        }
    }
    return escaped;
}
