#include "base/FileText.h"

#include <QStringDecoder>

#include <algorithm>

namespace {
QString decodeStrict(const QByteArray &bytes, QStringConverter::Encoding encoding)
{
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    return decoder.hasError() ? QString() : text;
}
} // namespace

QString FileText::decode(const QByteArray &bytes, bool *latin1)
{
    if (latin1)
        *latin1 = false;
    if (bytes.isEmpty())
        return QStringLiteral("");
    if (isAscii(bytes))
        return QString::fromLatin1(bytes);
    QString text = decodeStrict(bytes, QStringConverter::Utf8);
    if (!text.isNull())
        return text;
    if (bytes.startsWith("\xFF\xFE"))
        text = decodeStrict(bytes, QStringConverter::Utf16LE);
    else if (bytes.startsWith("\xFE\xFF"))
        text = decodeStrict(bytes, QStringConverter::Utf16BE);
    if (!text.isNull())
        return text;
    if (latin1)
        *latin1 = true;
    return QString::fromLatin1(bytes);
}

bool FileText::isAscii(const QByteArray &bytes)
{
    return std::all_of(bytes.cbegin(), bytes.cend(),
                       [](char byte) { return (static_cast<unsigned char>(byte) & 0x80) == 0; });
}
