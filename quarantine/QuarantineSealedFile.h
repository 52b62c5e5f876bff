#pragma once

#include "quarantine/QuarantineArchiveStorage.h"

#include <QByteArray>
#include <QList>

#include <memory>

// An enciphered quarantine archive that is written and read in place, a piece at a time, so no
// archive is ever held whole in memory: "TQAS", version 1, the binding's length (4 bytes,
// big-endian), the binding (kept in the clear, so the archive can be deciphered without its
// catalog entry), a 16-byte salt, then pieces of 64 KiB of plain bytes (the last one shorter),
// each enciphered on its own with a random nonce and the header, its index and whether it is
// the last as associated data: a piece that is changed, moved, dropped or cut off, or a binding
// that is changed, fails its check. Writing keeps the last piece in memory and may rewrite an
// earlier one (the ZIP writer fills in sizes after the data).
class QuarantineSealedFile : public QuarantineArchiveStorage
{
public:
    static constexpr qint64 pieceSize = qint64(64) << 10;

    // A new sealed file on the empty, open file; none when no key can be made.
    static std::unique_ptr<QuarantineSealedFile> create(int fd, const QByteArray &binding,
                                                        QString *error);
    // The sealed file on the open file; none (with the reason) when it is not one or its
    // header is damaged. Pieces are checked as they are read.
    static std::unique_ptr<QuarantineSealedFile> open(int fd, QString *error);
    // Whether the bytes begin like a sealed file of this form.
    static bool isSealedFile(const QByteArray &head);

    QByteArray binding() const { return m_binding; }
    qint64 size() const override { return m_size; }
    qint64 read(qint64 at, char *data, qint64 size) override;
    bool write(qint64 at, const char *data, qint64 size) override;
    QString failure() const override { return m_failure; }
    // Reads every piece once and checks it: false (with failure()) for a damaged file.
    bool checkAll();
    // Enciphers the last piece and flushes the file to the disk; false (with failure()) when it
    // cannot.
    bool finish();

private:
    QuarantineSealedFile(int fd, QByteArray header, QByteArray binding, QByteArray key);
    QByteArray associatedData(qint64 index, bool last) const;
    qint64 recordOffset(qint64 index) const;
    bool loadPiece(qint64 index, qint64 count, bool last, QByteArray *plain);
    const QByteArray *cachedPiece(qint64 index, bool last);
    bool storePiece(qint64 index, const QByteArray &plain, bool last);
    bool fail(const QString &why);

    int m_fd;
    QByteArray m_header;
    QByteArray m_binding;
    QByteArray m_key;
    qint64 m_size = 0;
    bool m_writing = false;
    // Writing: the last piece, not yet enciphered.
    qint64 m_tailIndex = 0;
    QByteArray m_tail;
    // Reading: the pieces deciphered last (a ZIP is read at its directory and at its entries
    // by turns), the most recent first.
    struct Cached
    {
        qint64 index;
        QByteArray plain;
    };
    QList<Cached> m_cache;
    // A piece as stored (nonce, cipher text, tag) and a piece rewritten in place, kept from piece
    // to piece.
    QByteArray m_record;
    QByteArray m_rewritten;
    QString m_failure;
};
