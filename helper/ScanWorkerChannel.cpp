/*
 * Frames messages for the worker pipe and reads them back. frame() writes a 4-byte big-endian
 * length and then the map's QDataStream bytes. append() gathers incoming bytes and keeps a running
 * total, and next() takes one whole message off the front of the buffer. The first error sticks:
 * afterwards append() returns false and next() returns nothing.
 */
#include "helper/ScanWorkerChannel.h"

#include <QDataStream>
#include <QIODevice>
#include <QtEndian>

namespace {
// Both ends set this version, so the bytes one side writes decode the same way on the other.
constexpr auto streamVersion = QDataStream::Qt_6_4;
} // namespace

QByteArray ScanWorkerChannel::frame(const QVariantMap &message)
{
    QByteArray payload;
    QDataStream stream(&payload, QIODevice::WriteOnly);
    stream.setVersion(streamVersion);
    stream << message;
    QByteArray framed(lengthBytes, Qt::Uninitialized);
    qToBigEndian(quint32(payload.size()), framed.data());
    return framed + payload;
}

bool ScanWorkerChannel::append(const QByteArray &bytes)
{
    if (!m_error.isEmpty())
        return false;
    m_total += bytes.size();
    // The total counts every byte ever appended, not just the bytes still buffered, so even
    // consumed messages use up the 1 GiB bound.
    if (m_total > maximumTotalBytes) {
        m_error = QStringLiteral("more than %1 bytes in all").arg(maximumTotalBytes);
        return false;
    }
    m_buffer += bytes;
    return true;
}

std::optional<QVariantMap> ScanWorkerChannel::next()
{
    if (!m_error.isEmpty() || m_buffer.size() < lengthBytes)
        return std::nullopt;
    const qint64 length = qFromBigEndian<quint32>(m_buffer.constData());
    // The length is checked before the body arrives, so a large declared length fails at once
    // instead of being buffered.
    if (length > maximumMessageBytes) {
        m_error = QStringLiteral("a message of %1 bytes").arg(length);
        return std::nullopt;
    }
    if (m_buffer.size() < lengthBytes + length)
        return std::nullopt;
    QDataStream stream(m_buffer.mid(lengthBytes, length));
    stream.setVersion(streamVersion);
    QVariantMap message;
    stream >> message;
    m_buffer.remove(0, lengthBytes + length);
    // atEnd() requires the body to hold exactly one map; bytes left after it count as an error.
    if (stream.status() != QDataStream::Ok || !stream.atEnd()) {
        m_error = QStringLiteral("a message that does not decode");
        return std::nullopt;
    }
    return message;
}
