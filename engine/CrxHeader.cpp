/*
 * Reads the fixed 4-byte little-endian fields at the start of a CRX package to find where its ZIP
 * payload begins, recording an error message instead of an offset for anything it cannot accept.
 * fieldAt assumes the size was checked first.
 */
#include "engine/CrxHeader.h"

#include <QtEndian>

namespace {
constexpr qint64 fieldSize = 4;

quint32 fieldAt(const QByteArray &bytes, qint64 offset)
{
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}
} // namespace

CrxHeader CrxHeader::parse(const QByteArray &package)
{
    CrxHeader header;
    const qint64 size = package.size();
    // Eight bytes cover the magic and the version read just after it.
    if (size < 2 * fieldSize || !package.startsWith("Cr24")) {
        header.m_error = QStringLiteral("not a CRX package (no \"Cr24\" magic)");
        return header;
    }
    header.m_version = fieldAt(package, fieldSize);
    qint64 offset = 0;
    if (header.m_version == 2) {
        if (size < 4 * fieldSize) {
            header.m_error = QStringLiteral("truncated CRX version 2 header");
            return header;
        }
        // A 294-byte key and a 256-byte signature give 16 + 294 + 256 = 566; widening to qint64
        // keeps two large lengths from wrapping.
        offset = 4 * fieldSize + qint64(fieldAt(package, 2 * fieldSize))
            + qint64(fieldAt(package, 3 * fieldSize));
    } else if (header.m_version == 3) {
        if (size < 3 * fieldSize) {
            header.m_error = QStringLiteral("truncated CRX version 3 header");
            return header;
        }
        // A 1000-byte signed header gives 12 + 1000 = 1012.
        offset = 3 * fieldSize + qint64(fieldAt(package, 2 * fieldSize));
    } else {
        header.m_error = QStringLiteral("unsupported CRX version %1").arg(header.m_version);
        return header;
    }
    // An offset equal to the size passes and leaves an empty payload.
    if (offset > size) {
        header.m_error = QStringLiteral("CRX header lengths exceed the package size (%1 > %2)")
                             .arg(offset)
                             .arg(size);
        return header;
    }
    header.m_payloadOffset = offset;
    return header;
}
