/*
 * Writes and reads an enciphered archive. A header of magic, version byte, big-endian four-byte
 * binding length, binding and random salt is followed by fixed-size records, each holding one
 * enciphered piece of pieceSize plain bytes; the last piece may be shorter. The key is derived
 * from the main key and the salt, and each record's associated data ties it to the header, its
 * index and a last-piece flag. create starts a writer that buffers the tail piece and may rewrite
 * earlier full pieces, and finish stores the tail as the last piece and syncs. open works out the
 * plain size from the file size, and read deciphers pieces through a small cache.
 */
#include "QuarantineSealedFile.h"

#include "base/AES256Cipher.h"
#include "base/RC4Encrypt.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray sealedMagic = QByteArrayLiteral("TQAS");
constexpr quint8 sealedVersion = 1;
// The binding is capped at 64 KiB, both when a header is written and when one is read.
constexpr qint64 maxBindingSize = 0x10000;
// Each record is one plain piece plus the cipher's fixed overhead; only the last record may be
// shorter.
constexpr qint64 recordSize = QuarantineSealedFile::pieceSize + AES256Cipher::pieceOverhead;

QString errnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

void appendBigEndian(QByteArray &bytes, quint64 value, int size)
{
    // For example, value 0x0102 with size 4 appends the bytes 00 00 01 02.
    for (int shift = (size - 1) * 8; shift >= 0; shift -= 8)
        bytes.append(char((value >> shift) & 0xff));
}

bool readFully(int fd, char *data, qint64 size, qint64 at)
{
    while (size > 0) {
        // pread at an explicit offset leaves the file position alone. Short reads loop, EINTR
        // retries, and end of file (0) counts as failure.
        const ssize_t got = ::pread(fd, data, size_t(size), off_t(at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got;
        size -= got;
        at += got;
    }
    return true;
}

bool writeFully(int fd, const char *data, qint64 size, qint64 at)
{
    while (size > 0) {
        const ssize_t put = ::pwrite(fd, data, size_t(size), off_t(at));
        if (put < 0 && errno == EINTR)
            continue;
        // A write of zero bytes would loop forever, so it fails with errno set to ENOSPC, which
        // feeds the caller's message.
        if (put <= 0) {
            if (put == 0)
                errno = ENOSPC;
            return false;
        }
        data += put;
        size -= put;
        at += put;
    }
    return true;
}

} // namespace

QuarantineSealedFile::QuarantineSealedFile(int fd, QByteArray header, QByteArray binding,
                                           QByteArray key)
    : m_fd(fd)
    , m_header(std::move(header))
    , m_binding(std::move(binding))
    , m_key(std::move(key))
{
}

bool QuarantineSealedFile::isSealedFile(const QByteArray &head)
{
    return head.startsWith(sealedMagic);
}

std::unique_ptr<QuarantineSealedFile>
QuarantineSealedFile::create(int fd, const QByteArray &binding, QString *error)
{
    QByteArray salt(AES256Cipher::saltSize, Qt::Uninitialized);
    // An oversized binding or a failed random salt stops the writer before any key is derived.
    if (binding.size() > maxBindingSize
        || RAND_bytes(reinterpret_cast<unsigned char *>(salt.data()), int(salt.size())) != 1) {
        setError(error, QStringLiteral("could not start an enciphered archive"));
        return nullptr;
    }
    const std::optional<QByteArray> key = AES256Cipher::derivedKey(RC4Encrypt::mainKey(), salt);
    if (!key) {
        setError(error, QStringLiteral("could not start an enciphered archive"));
        return nullptr;
    }
    QByteArray header = sealedMagic;
    header.append(char(sealedVersion));
    // For example, a 3-byte binding gives the magic, 01, 00 00 00 03, the three binding bytes,
    // then the salt.
    appendBigEndian(header, quint64(binding.size()), 4);
    header.append(binding).append(salt);
    std::unique_ptr<QuarantineSealedFile> file(new QuarantineSealedFile(fd, header, binding, *key));
    file->m_writing = true;
    file->m_tail.reserve(pieceSize);
    return file;
}

std::unique_ptr<QuarantineSealedFile> QuarantineSealedFile::open(int fd, QString *error)
{
    struct stat info
    {
    };
    // The first nine bytes are the magic (4), the version (1) and the binding length (4).
    QByteArray start(9, Qt::Uninitialized);
    if (::fstat(fd, &info) != 0 || !readFully(fd, start.data(), start.size(), 0)
        || !isSealedFile(start) || quint8(start.at(4)) != sealedVersion) {
        setError(error, QStringLiteral("it is no enciphered archive of this program"));
        return nullptr;
    }
    quint64 bindingSize = 0;
    for (int i = 5; i < 9; ++i)
        bindingSize = (bindingSize << 8) | quint8(start.at(i));
    // For example, a binding length of 10 gives a header of 19 bytes plus the salt size.
    const qint64 headerSize = 9 + qint64(bindingSize) + AES256Cipher::saltSize;
    QByteArray header(headerSize, Qt::Uninitialized);
    if (qint64(bindingSize) > maxBindingSize || info.st_size < headerSize
        || !readFully(fd, header.data(), headerSize, 0)) {
        setError(error, QStringLiteral("its header is damaged"));
        return nullptr;
    }
    const qint64 body = info.st_size - headerSize;
    const qint64 fullRecords = body / recordSize;
    const qint64 rest = body % recordSize;
    // An empty body is refused because even an empty archive has one record of bare overhead. A
    // remainder shorter than the overhead cannot hold a record.
    if ((rest == 0 && fullRecords == 0) || (rest != 0 && rest < AES256Cipher::pieceOverhead)) {
        setError(error, QStringLiteral("it is cut short"));
        return nullptr;
    }
    const std::optional<QByteArray> key
        = AES256Cipher::derivedKey(RC4Encrypt::mainKey(), header.right(AES256Cipher::saltSize));
    if (!key) {
        setError(error, QStringLiteral("it cannot be deciphered"));
        return nullptr;
    }
    std::unique_ptr<QuarantineSealedFile> file(
        new QuarantineSealedFile(fd, header, header.mid(9, qsizetype(bindingSize)), *key));
    // For example, two full records and a remainder of overhead + 5 give 2 * pieceSize + 5 plain
    // bytes. With no remainder, the last record holds a full piece.
    file->m_size = rest == 0 ? fullRecords * pieceSize
                             : fullRecords * pieceSize + rest - AES256Cipher::pieceOverhead;
    return file;
}

QByteArray QuarantineSealedFile::associatedData(qint64 index, bool last) const
{
    // The whole header, salt included, goes into every record's associated data, followed by the
    // 8-byte big-endian index and 1 or 0 for the last piece.
    QByteArray data = m_header;
    appendBigEndian(data, quint64(index), 8);
    data.append(char(last ? 1 : 0));
    return data;
}

qint64 QuarantineSealedFile::recordOffset(qint64 index) const
{
    return m_header.size() + index * recordSize;
}

bool QuarantineSealedFile::fail(const QString &why)
{
    m_failure = why;
    return false;
}

bool QuarantineSealedFile::loadPiece(qint64 index, qint64 count, bool last, QByteArray *plain)
{
    // Reads exactly count plain bytes plus the overhead; a deciphered piece of any other size is
    // refused.
    m_record.resize(count + AES256Cipher::pieceOverhead);
    if (!readFully(m_fd, m_record.data(), m_record.size(), recordOffset(index)))
        return fail(QStringLiteral("could not read the archive: %1").arg(errnoText(errno)));
    if (!AES256Cipher::decryptPiece(m_key, associatedData(index, last), m_record.constData(),
                                    m_record.size(), plain)
        || plain->size() != count)
        return fail(QStringLiteral("the archive is damaged or belongs elsewhere"));
    return true;
}

bool QuarantineSealedFile::storePiece(qint64 index, const QByteArray &plain, bool last)
{
    // The header is written whenever piece 0 is stored, whether for the first time or as a
    // rewrite.
    if (index == 0 && !writeFully(m_fd, m_header.constData(), m_header.size(), 0))
        return fail(QStringLiteral("could not write the archive: %1").arg(errnoText(errno)));
    if (!AES256Cipher::encryptPiece(m_key, associatedData(index, last), plain.constData(),
                                    plain.size(), &m_record))
        return fail(QStringLiteral("could not encipher the archive"));
    if (!writeFully(m_fd, m_record.constData(), m_record.size(), recordOffset(index)))
        return fail(QStringLiteral("could not write the archive: %1").arg(errnoText(errno)));
    return true;
}

const QByteArray *QuarantineSealedFile::cachedPiece(qint64 index, bool last)
{
    // A hit moves the piece to the front, so the list stays ordered from most to least recently
    // used.
    for (qsizetype i = 0; i < m_cache.size(); ++i) {
        if (m_cache.at(i).index == index) {
            m_cache.move(i, 0);
            return &m_cache.first().plain;
        }
    }
    // The piece read longest ago gives its memory to the new one.
    constexpr qsizetype kept = 4;
    QByteArray plain;
    if (m_cache.size() == kept)
        plain = m_cache.takeLast().plain;
    // Only the last piece can be short. For example, m_size of pieceSize + 10 gives 10 bytes for
    // index 1.
    const qint64 count = last ? m_size - index * pieceSize : pieceSize;
    if (!loadPiece(index, count, last, &plain))
        return nullptr;
    m_cache.prepend({index, std::move(plain)});
    return &m_cache.first().plain;
}

qint64 QuarantineSealedFile::read(qint64 at, char *data, qint64 size)
{
    // A writer cannot read. Reading stops at m_size, so a read at or past the end returns 0.
    if (m_writing || at < 0)
        return -1;
    // lastIndex tells cachedPiece which piece to decipher with the last flag; an empty archive has
    // only piece 0.
    const qint64 lastIndex = m_size == 0 ? 0 : (m_size - 1) / pieceSize;
    qint64 done = 0;
    while (done < size && at < m_size) {
        const qint64 index = at / pieceSize;
        const QByteArray *plain = cachedPiece(index, index == lastIndex);
        if (!plain)
            return -1;
        const qint64 offset = at % pieceSize;
        // Copies up to the end of the current piece and then moves on, so one call may span
        // several pieces.
        const qint64 count = std::min(size - done, plain->size() - offset);
        std::memcpy(data + done, plain->constData() + offset, size_t(count));
        done += count;
        at += count;
    }
    return done;
}

bool QuarantineSealedFile::write(qint64 at, const char *data, qint64 size)
{
    // A write may only overwrite existing data or extend it at the end; a gap beyond m_size is
    // refused.
    if (!m_writing || at < 0 || at > m_size)
        return fail(QStringLiteral("could not write the archive"));
    while (size > 0) {
        const qint64 index = at / pieceSize;
        const qint64 offset = at % pieceSize;
        const qint64 count = std::min(size, pieceSize - offset);
        // The tail is stored as a non-last piece only once it is full and writing starts on the
        // next piece. A tail that ends the archive is thus left for finish to store with the last
        // flag.
        if (index == m_tailIndex + 1 && offset == 0 && m_tail.size() == pieceSize) {
            if (!storePiece(m_tailIndex, m_tail, false))
                return false;
            ++m_tailIndex;
            m_tail.resize(0); // its memory serves the next piece
        }
        // Bytes inside the tail piece are only buffered, even when they overwrite earlier ones.
        if (index == m_tailIndex) {
            if (m_tail.size() < offset + count)
                m_tail.resize(offset + count);
            std::memcpy(m_tail.data() + offset, data, size_t(count));
        } else if (index < m_tailIndex) {
            // A header filled in after its entry's data: that piece is enciphered anew.
            if (!loadPiece(index, pieceSize, false, &m_rewritten))
                return false;
            std::memcpy(m_rewritten.data() + offset, data, size_t(count));
            if (!storePiece(index, m_rewritten, false))
                return false;
        } else {
            return fail(QStringLiteral("could not write the archive"));
        }
        // m_size grows only when the write reaches past the current end.
        m_size = std::max(m_size, at + count);
        at += count;
        data += count;
        size -= count;
    }
    return true;
}

bool QuarantineSealedFile::checkAll()
{
    QByteArray buffer(int(pieceSize), Qt::Uninitialized);
    // Every piece is deciphered and size-checked once, so any damaged or misplaced record fails
    // the whole check.
    for (qint64 at = 0; at < m_size; at += pieceSize) {
        if (read(at, buffer.data(), pieceSize) <= 0)
            return false;
    }
    // An empty file has one empty piece, checked all the same.
    QByteArray empty;
    return m_size > 0 || loadPiece(0, 0, true, &empty);
}

bool QuarantineSealedFile::finish()
{
    if (!m_writing)
        return fail(QStringLiteral("the archive was not being written"));
    // The tail, even when empty, is stored with the last flag, so every finished archive has at
    // least one record.
    if (!storePiece(m_tailIndex, m_tail, true))
        return false;
    // The writer leaves write mode only after fsync succeeds.
    if (::fsync(m_fd) != 0)
        return fail(QStringLiteral("could not write the archive: %1").arg(errnoText(errno)));
    m_writing = false;
    // clear frees the tail buffer that resize(0) in write had kept.
    m_tail.clear();
    return true;
}
