/*
 * Serves an archive's reads and writes from a byte array held in memory. Reads stop at the bytes
 * it holds, writes grow the array, and it never reports a failure.
 */
#pragma once

#include "quarantine/QuarantineArchiveStorage.h"

#include <QByteArray>

// An archive held in memory (archives of earlier versions are read whole).
class QuarantineMemoryStorage : public QuarantineArchiveStorage
{
public:
    explicit QuarantineMemoryStorage(QByteArray bytes = {})
        : m_bytes(std::move(bytes))
    {
    }
    qint64 size() const override { return m_bytes.size(); }
    qint64 read(qint64 at, char *data, qint64 size) override
    {
        // Copies at most size bytes and never reads past the end. With 10 bytes held, reading 8 at
        // offset 6 copies 4, and reading at 12 copies none and returns 0.
        const qint64 count = std::clamp<qint64>(m_bytes.size() - at, 0, size);
        if (count > 0)
            std::memcpy(data, m_bytes.constData() + at, size_t(count));
        return count;
    }
    bool write(qint64 at, const char *data, qint64 size) override
    {
        if (at + size > m_bytes.size())
            m_bytes.resize(at + size);
        std::memcpy(m_bytes.data() + at, data, size_t(size));
        return true;
    }
    QString failure() const override { return {}; }
    const QByteArray &bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};
