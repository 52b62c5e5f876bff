#pragma once

#include "quarantine/QuarantineArchiveStorage.h"
#include "quarantine/QuarantineZipReader.h"

#include <QByteArray>

#include <memory>
#include <zlib.h>

struct QuarantineZipEntry;

// An entry's data read straight from the storage and inflated here, so sizes past 32 bits are
// taken from the entry, not from the library; close() says whether the size and check value
// came out as the entry says.
class QuarantineZipEntryStream
{
public:
    QuarantineZipEntryStream(const QuarantineZipReader &reader, const QuarantineZipEntry &entry);
    ~QuarantineZipEntryStream();
    QuarantineZipEntryStream(const QuarantineZipEntryStream &) = delete;
    QuarantineZipEntryStream &operator=(const QuarantineZipEntryStream &) = delete;

    int read(char *buffer, unsigned size);
    // Whether the data ran past the entry's stated size.
    bool longer() const { return m_longer; }
    bool close() const;

private:
    // Fills the input from the storage when it ran dry; false when it cannot.
    bool refill();
    int inflateSome(char *buffer, unsigned size);
    int copySome(char *buffer, unsigned size);

    const QuarantineZipReader &m_reader;
    QuarantineArchiveStorage &m_storage;
    const QuarantineZipEntry &m_entry;
    std::unique_ptr<QuarantineZipReader::StreamParts> m_parts;
    z_stream &m_zlib;
    QByteArray &m_input;
    qint64 m_position = 0;
    qint64 m_left = 0;
    quint64 m_total = 0;
    quint32 m_crc = 0;
    bool m_deflated = false;
    bool m_open = false;
    bool m_ended = false;
    bool m_failed = false;
    bool m_longer = false;
};
