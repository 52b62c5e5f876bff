#pragma once

#include "base/MD5Digest.h"
#include "quarantine/QuarantineArchiveStorage.h"
#include "quarantine/QuarantineZipArchive.h"
#include "quarantine/QuarantineZipFormat.h"
#include "quarantine/QuarantineZipStorageStream.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QHash>
#include <QString>

#include <minizip/zip.h>
#include <sys/stat.h>
#include <zlib.h>

class FileDescriptor;

// How an item is written: the entries of a folder handle, walked without following anything,
// each stored with its mode, owner, times, extended attributes and immutable flag (a link as a
// link, a FIFO or socket as an entry of its kind, a file with its bytes, a hard link's data
// once).
class QuarantineZipWriter
{
public:
    // At most `readBudget` bytes of file data (and a piece) are read, however the files grow.
    QuarantineZipWriter(QuarantineArchiveStorage &out, QuarantineZipArchive::Taken *taken,
                        qint64 readBudget);
    ~QuarantineZipWriter();
    QuarantineZipWriter(const QuarantineZipWriter &) = delete;
    QuarantineZipWriter &operator=(const QuarantineZipWriter &) = delete;

    bool valid() const { return m_zip != nullptr; }
    // Why writing the archive failed (a full disk), when it did.
    QString storageFailure() const;

    // The entry that first stored the data of this file when it has other hard links; none the
    // first time (the entry name is then kept for the next links).
    QByteArray earlierHardLink(const struct stat &info, const QByteArray &entryName);
    // Adds an entry whose data comes from the file descriptor (or the link target, or nothing).
    bool add(const QByteArray &name, const struct stat &info, int dataFd,
             const QByteArray &inlineData, const QuarantineZipFormat::Extras &extras,
             QString *error);
    bool finish(QString *error);

    // Adds one entry found in the folder handle: folders (whose handle is given back to walk),
    // links as links, FIFOs and sockets as entries of their kind, regular files with their
    // bytes; nothing is followed.
    static bool addEntryAt(QuarantineZipWriter &writer, int folderFd, const QByteArray &name,
                           const QByteArray &entryName, FileDescriptor *folder, QString *error);
    // Adds the entries below the folder handle depth first, in listing order, without
    // recursion: one open handle and a batch of its listing per level on the way down.
    static bool addFolderEntries(QuarantineZipWriter &writer, FileDescriptor root, QString *error);

    // The MD5 of the last regular file added, and of the item's files' MD5s one after the other
    // (in the archive's order, the listing's, aliases left out), as a folder's fingerprint.
    QString fileFingerprint() const { return m_fileFingerprint; }
    QString folderFingerprint() const;

private:
    struct Written
    {
        quint32 crc = 0;
        quint64 size = 0;
    };
    struct LinkedFile
    {
        QByteArray entryName;
        QByteArray md5;
        bool alias = false;
    };

    qint64 readPiece(const QByteArray &name, int dataFd, QString *error);
    bool firstPieceCompresses(qint64 size);
    bool writeOut(const char *data, qint64 size);
    static void account(const char *data, qint64 size, Written *written);
    bool deflateOut(qint64 size, int flush);
    bool copyData(const QByteArray &name, int dataFd, qint64 first, bool deflated, Written *written,
                  QString *error);
    void noteFileFingerprint(const QByteArray &entryName, const struct stat &info, int dataFd);

    QuarantineZipStorageStream m_stream;
    zlib_filefunc64_def m_functions {};
    zipFile m_zip = nullptr;
    QuarantineZipArchive::Taken *m_taken;
    QHash<std::pair<quint64, quint64>, LinkedFile> m_hardLinks;
    qint64 m_readBudget = 0;
    // Kept for the whole item: one piece of file data, its deflated form, the deflate state and
    // the buffers extended attributes are read into, so nothing is allocated per piece or entry.
    QByteArray m_buffer;
    QByteArray m_packed;
    qsizetype m_packedSize = 0;
    bool m_fileIsAlias = false;
    z_stream m_deflate {};
    bool m_deflateReady = false;
    QByteArray m_xattrNames;
    QByteArray m_xattrValue;
    MD5Digest m_fileDigest;
    QCryptographicHash m_folderDigest {QCryptographicHash::Md5};
    QString m_fileFingerprint;
};
