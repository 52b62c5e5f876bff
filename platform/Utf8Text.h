#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

// UTF-8 to QString keeping a leading U+FEFF, which QString::fromUtf8 drops as a byte-order
// mark: on a scanned disk it is part of a name, and "\uFEFF" alone must not become "".
class Utf8Text
{
public:
    // Every character as written, or nothing when the bytes are not UTF-8.
    static std::optional<QString> strictDecode(QByteArrayView bytes);
    // As strictDecode, with U+FFFD for each byte that is not UTF-8.
    static QString decode(QByteArrayView bytes);
};
