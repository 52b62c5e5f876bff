/*
 * Both functions decode with a fresh stateless decoder that keeps an initial BOM as U+FEFF.
 * strictDecode gives nothing once the decoder has met any byte that is not UTF-8.
 */
#include "platform/Utf8Text.h"

#include <QStringDecoder>

namespace {
QStringDecoder bomKeepingDecoder()
{
    return QStringDecoder(QStringConverter::Utf8,
                          QStringConverter::Flag::ConvertInitialBom
                              | QStringConverter::Flag::Stateless);
}
} // namespace

std::optional<QString> Utf8Text::strictDecode(QByteArrayView bytes)
{
    QStringDecoder decoder = bomKeepingDecoder();
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString Utf8Text::decode(QByteArrayView bytes)
{
    QStringDecoder decoder = bomKeepingDecoder();
    return decoder.decode(bytes);
}
