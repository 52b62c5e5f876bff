#include "QuarantineItemArchive.h"

#include "base/AES256Cipher.h"
#include "base/RC4Encrypt.h"
#include "quarantine/QuarantineFiles.h"
#include "quarantine/QuarantineTrust.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using QuarantineFiles::errnoText;
using namespace QuarantineTrust;

namespace {

// A sealed archive: "TQAB", the binding's length (4 bytes, big-endian), the binding, then the
// enciphered ZIP with the binding as associated data. The binding is kept in the clear so the
// archive can still be deciphered when the catalog is lost; a changed binding fails the tag.
const QByteArray sealMagic = QByteArrayLiteral("TQAB");

// The binding of a sealed archive, unchecked; none when the bytes are not sealed or cut short.
std::optional<QByteArray> sealedBinding(const QByteArray &data)
{
    if (!data.startsWith(sealMagic) || data.size() < 8)
        return std::nullopt;
    quint32 size = 0;
    for (int i = 4; i < 8; ++i)
        size = (size << 8) | quint8(data.at(i));
    if (size > quint32(data.size() - 8))
        return std::nullopt;
    return data.mid(8, size);
}

// The ZIP of a sealed (or older, unbound) archive. With an expected binding, an archive bound to
// another entry is refused.
std::optional<QByteArray> unsealArchive(const QByteArray &data, const QByteArray *expected,
                                        QString *why = nullptr)
{
    if (!data.startsWith(sealMagic))
        return AES256Cipher::AES256DecryptWithKey(data, RC4Encrypt::mainKey());
    const std::optional<QByteArray> binding = sealedBinding(data);
    if (!binding)
        return std::nullopt;
    if (expected && *binding != *expected) {
        if (why)
            *why = QStringLiteral("the archive belongs to another catalog entry");
        return std::nullopt;
    }
    // A view of the enciphered part: an archive is held once more only as its plain ZIP.
    const qsizetype offset = 8 + binding->size();
    const QByteArray enciphered
        = QByteArray::fromRawData(data.constData() + offset, data.size() - offset);
    return AES256Cipher::decryptBound(enciphered, RC4Encrypt::mainKey(), *binding);
}

} // namespace

QByteArray QuarantineItemArchive::archiveBinding(const QuarantineItem &item)
{
    return item.uuid().toUtf8() + '\n' + item.filePath().toUtf8();
}

bool QuarantineItemArchive::open(const QString &path, QString *error)
{
    m_fd = openArchive(path, error);
    if (!m_fd.valid())
        return false;
    struct stat info
    {
    };
    if (::fstat(m_fd.get(), &info) != 0) {
        if (error)
            *error = QStringLiteral("unreadable: %1").arg(errnoText(errno));
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        if (error)
            *error = QStringLiteral("not a regular file");
        return false;
    }
    char head[4] = {};
    if (::pread(m_fd.get(), head, sizeof head, 0) == sizeof head
        && QuarantineSealedFile::isSealedFile(QByteArray(head, sizeof head))) {
        m_sealed = QuarantineSealedFile::open(m_fd.get(), error);
        return m_sealed != nullptr;
    }
    m_data = readOpenedArchive(m_fd.get(), path, error);
    return m_data.has_value();
}

std::optional<QByteArray> QuarantineItemArchive::binding() const
{
    if (m_sealed)
        return m_sealed->binding();
    return m_data ? sealedBinding(*m_data) : std::nullopt;
}

QString QuarantineItemArchive::originalPath() const
{
    const std::optional<QByteArray> bound = binding();
    const qsizetype newline = bound ? bound->indexOf('\n') : -1;
    return newline < 0 ? QString() : QString::fromUtf8(bound->mid(newline + 1));
}

bool QuarantineItemArchive::decipher(const QByteArray *expected, QString *why, bool plainToo)
{
    if (m_sealed) {
        if (expected && m_sealed->binding() != *expected) {
            if (why)
                *why = QStringLiteral("the archive belongs to another catalog entry");
            return false;
        }
        // Damage shows here, before anything is unpacked, as it does for older forms.
        return m_sealed->checkAll();
    }
    if (!m_data)
        return false;
    m_zip = unsealArchive(*m_data, expected, why);
    m_deciphered = m_zip.has_value();
    if (!m_zip && plainToo && (!why || why->isEmpty()))
        m_zip = m_data;
    m_data.reset();
    return m_zip.has_value();
}

std::optional<quint64> QuarantineItemArchive::statedDataSize(QString *error)
{
    return m_sealed ? QuarantineZipArchive::statedDataSize(*m_sealed, error)
                    : QuarantineZipArchive::statedDataSize(*m_zip, error);
}

std::optional<QStringList> QuarantineItemArchive::entryNames(QString *error)
{
    return m_sealed ? QuarantineZipArchive::entryNames(*m_sealed, error)
                    : QuarantineZipArchive::entryNames(*m_zip, error);
}

bool QuarantineItemArchive::unzip(const QString &folder, QStringList *notes, QString *error,
                                  const QuarantineZipArchive::ItemFinish &finish)
{
    return m_sealed ? QuarantineZipArchive::unzip(*m_sealed, folder, notes, error, finish)
                    : QuarantineZipArchive::unzipData(*m_zip, folder, error, notes, finish);
}

bool QuarantineItemArchive::writePlain(int out)
{
    if (!m_sealed)
        return m_zip && ::write(out, m_zip->constData(), size_t(m_zip->size())) == m_zip->size();
    QByteArray buffer(int(QuarantineSealedFile::pieceSize), Qt::Uninitialized);
    for (qint64 at = 0; at < m_sealed->size();) {
        const qint64 count = m_sealed->read(at, buffer.data(), buffer.size());
        if (count <= 0 || ::write(out, buffer.constData(), size_t(count)) != count)
            return false;
        at += count;
    }
    return true;
}
