#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <optional>

// The messages between the helper and its scan worker: each one a QVariantMap in QDataStream
// form after its length (4 bytes, big-endian). The reader takes bytes as they come and bounds
// both one message and all it reads, so a worker gone wrong cannot make the helper hold
// without end.
class ScanWorkerChannel
{
public:
    // The length before each message.
    static constexpr qsizetype lengthBytes = 4;
    static constexpr qint64 maximumMessageBytes = 64 * 1024 * 1024;
    static constexpr qint64 maximumTotalBytes = 1024LL * 1024 * 1024;

    static QByteArray frame(const QVariantMap &message);

    // Adds bytes read; false (with error()) once they break a bound.
    bool append(const QByteArray &bytes);
    // The next whole message; nothing while it is incomplete or once the bytes are broken
    // (then error() says why).
    std::optional<QVariantMap> next();
    QString error() const { return m_error; }

private:
    QByteArray m_buffer;
    qint64 m_total = 0;
    QString m_error;
};
