/*
 * Streams one entry's data straight from the archive storage. The library is used only to find
 * where the data starts; the stored bytes are then copied or inflated here, and size and CRC are
 * counted along the way. The zlib state and input buffer are borrowed from the reader's spare
 * parts and returned at destruction, so successive streams reuse one inflate state. read enforces
 * the entry's stated size, and close reports whether the stream reached its end with the stated
 * size and CRC.
 */
#include "QuarantineZipEntryStream.h"

#include "quarantine/QuarantineZipFormat.h"
#include "quarantine/QuarantineZipReader.h"

#include <algorithm>

using namespace QuarantineZipFormat;

QuarantineZipEntryStream::QuarantineZipEntryStream(const QuarantineZipReader &reader,
                                                   const QuarantineZipEntry &entry)
    : m_reader(reader)
    , m_storage(reader.storage())
    , m_entry(entry)
    , m_parts(reader.takeStreamParts())
    , m_zlib(m_parts->zlib)
    , m_input(m_parts->input)
{
    int method = 0;
    int level = 0;
    // Opened raw (last argument 1) only to learn the offset of the data past the local header. It
    // is closed at once; all reading uses the stream's own position and the compressed size from
    // the entry.
    if (unzOpenCurrentFile2(reader.handle(), &method, &level, 1) != UNZ_OK)
        return;
    m_position = qint64(unzGetCurrentFileZStreamPos64(reader.handle()));
    unzCloseCurrentFile(reader.handle());
    m_left = qint64(entry.compressedSize);
    m_deflated = entry.method == Z_DEFLATED;
    // Negative window bits select raw deflate, as ZIP stores it. Initialisation happens once per
    // parts object, and later streams only reset it. Any failure returns with m_open false, so
    // read gives -1 and close gives false.
    if (m_deflated && !m_parts->zlibReady) {
        if (inflateInit2(&m_zlib, -MAX_WBITS) != Z_OK)
            return;
        m_parts->zlibReady = true;
    } else if (m_deflated && inflateReset(&m_zlib) != Z_OK) {
        return;
    }
    m_zlib.next_in = nullptr;
    m_zlib.avail_in = 0;
    // Only stored (method 0) and deflated entries are readable, and only with a nonzero data
    // offset from the library.
    m_open = (m_deflated || entry.method == 0) && m_position > 0;
    m_input.resize(chunkSize);
}

QuarantineZipEntryStream::~QuarantineZipEntryStream()
{
    m_reader.giveBackStreamParts(std::move(m_parts));
}

int QuarantineZipEntryStream::read(char *buffer, unsigned size)
{
    if (!m_open || m_failed)
        return -1;
    // One byte past the stated size is asked for, to tell a longer entry at once: its data
    // never reaches the disk beyond what the entry states.
    const quint64 stated = m_entry.size - std::min(m_total, m_entry.size);
    // For an entry of 10 bytes with 8 already read: stated is 2 and want is min(size, 3).
    // Producing 3 bytes marks the entry as longer.
    const unsigned want = unsigned(std::min<quint64>(size, stated + 1));
    int produced = m_deflated ? inflateSome(buffer, want) : copySome(buffer, want);
    if (produced > 0 && quint64(produced) > stated) {
        m_failed = m_longer = true;
        return -1;
    }
    if (produced > 0) {
        m_crc = quint32(crc32(m_crc, reinterpret_cast<const Bytef *>(buffer), uInt(produced)));
        m_total += quint64(produced);
    }
    return produced;
}

bool QuarantineZipEntryStream::close() const
{
    return m_open && !m_failed && (!m_deflated || m_ended) && m_total == m_entry.size
        && m_crc == m_entry.crc;
}

bool QuarantineZipEntryStream::refill()
{
    // Reads nothing while unconsumed input remains or the compressed bytes are used up. A short or
    // failed storage read returns false.
    if (m_zlib.avail_in > 0 || m_left == 0)
        return true;
    const qint64 want = std::min<qint64>(m_left, m_input.size());
    const qint64 got = m_storage.read(m_position, m_input.data(), want);
    if (got <= 0)
        return false;
    m_position += got;
    m_left -= got;
    m_zlib.next_in = reinterpret_cast<Bytef *>(m_input.data());
    m_zlib.avail_in = uInt(got);
    return true;
}

int QuarantineZipEntryStream::inflateSome(char *buffer, unsigned size)
{
    m_zlib.next_out = reinterpret_cast<Bytef *>(buffer);
    m_zlib.avail_out = size;
    // Loops until some output appears or the deflate stream ends. Input exhausted before the end
    // means truncated data, which fails. Once ended, it returns 0 as end of data.
    while (!m_ended && m_zlib.avail_out == size) {
        if (!refill() || (m_zlib.avail_in == 0 && m_left == 0)) {
            m_failed = true;
            return -1;
        }
        const int result = inflate(&m_zlib, Z_NO_FLUSH);
        if (result == Z_STREAM_END)
            m_ended = true;
        else if (result != Z_OK) {
            m_failed = true;
            return -1;
        }
    }
    return int(size - m_zlib.avail_out);
}

int QuarantineZipEntryStream::copySome(char *buffer, unsigned size)
{
    // Returns 0 once the stated compressed bytes are all copied, which read passes on as end of
    // data.
    const qint64 want = std::min<qint64>(m_left, size);
    if (want == 0)
        return 0;
    const qint64 got = m_storage.read(m_position, buffer, want);
    if (got <= 0) {
        m_failed = true;
        return -1;
    }
    m_position += got;
    m_left -= got;
    return int(got);
}
