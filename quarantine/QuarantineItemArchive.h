#pragma once

#include "platform/FileDescriptor.h"
#include "quarantine/QuarantineItem.h"
#include "quarantine/QuarantineSealedFile.h"
#include "quarantine/QuarantineZipArchive.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// An item's archive opened for reading, after the trust checks: today's sealed files are read
// in place a piece at a time; earlier forms (sealed whole, enciphered whole, plain ZIP) are
// read whole and deciphered in memory, as they always were.
class QuarantineItemArchive
{
public:
    // What binds an archive to its catalog entry: deciphering it under another entry fails.
    static QByteArray archiveBinding(const QuarantineItem &item);

    bool open(const QString &path, QString *error);

    // The binding the archive names, unchecked; none for archives that name none.
    std::optional<QByteArray> binding() const;
    QString originalPath() const;

    // Deciphers what must be deciphered whole; with an expected binding, an archive bound to
    // another entry is refused (why says so). Plain ZIP archives are taken as they are only
    // when `plainToo` says so.
    bool decipher(const QByteArray *expected, QString *why, bool plainToo = false);
    bool deciphered() const { return m_sealed || m_deciphered; }

    std::optional<quint64> statedDataSize(QString *error);
    std::optional<QStringList> entryNames(QString *error);
    bool unzip(const QString &folder, QStringList *notes, QString *error,
               const QuarantineZipArchive::ItemFinish &finish = {});

    // The plain ZIP written to the open file, a piece at a time.
    bool writePlain(int out);

private:
    FileDescriptor m_fd;
    std::unique_ptr<QuarantineSealedFile> m_sealed;
    std::optional<QByteArray> m_data;
    std::optional<QByteArray> m_zip;
    bool m_deciphered = false;
};
