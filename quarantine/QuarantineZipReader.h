#pragma once

#include "quarantine/QuarantineArchiveStorage.h"
#include "quarantine/QuarantineZipFormat.h"
#include "quarantine/QuarantineZipStorageStream.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <ctime>
#include <memory>
#include <minizip/unzip.h>
#include <optional>
#include <sys/types.h>
#include <zlib.h>

// One entry of a quarantine archive as its header states it, after its name was checked.
struct QuarantineZipEntry
{
    enum class Kind { File, Folder, Link, Fifo, Socket };
    QByteArray name;
    QList<QByteArray> components;
    Kind kind = Kind::File;
    mode_t mode = 0;
    std::time_t modified = 0;
    bool wideTime = false;
    bool hasOwner = false;
    uid_t uid = 0;
    gid_t gid = 0;
    quint64 size = 0;
    quint64 compressedSize = 0;
    quint32 crc = 0;
    int method = 0;
    QByteArray linkTarget;
    QuarantineZipFormat::Extras extras;
    // For a hard link of an earlier entry: that entry's name split into components.
    QList<QByteArray> hardLinkComponents;

    bool folder() const { return kind == Kind::Folder; }
    // A file whose data is stored in this entry.
    bool holdsData() const { return kind == Kind::File && extras.hardLinkOf.isEmpty(); }
};

// How an item comes back, first step: the archive's entries read from its storage and checked
// as unpacking needs them (names that stay inside the target, hard links that name an earlier
// file), before anything is written.
class QuarantineZipReader
{
public:
    explicit QuarantineZipReader(QuarantineArchiveStorage &storage);
    ~QuarantineZipReader();
    QuarantineZipReader(const QuarantineZipReader &) = delete;
    QuarantineZipReader &operator=(const QuarantineZipReader &) = delete;

    bool valid() const { return m_zip != nullptr && m_count >= 0; }
    unzFile handle() const { return m_zip; }
    QuarantineArchiveStorage &storage() const { return *m_stream.storage; }
    // The directory's count (the ZIP64 one where there is one): entries are visited by count,
    // never by looking for the end, which a count of 65,535 makes ambiguous.
    qint64 count() const { return m_count; }
    bool goTo(qint64 index) const
    {
        return (index == 0 ? unzGoToFirstFile(m_zip) : unzGoToNextFile(m_zip)) == UNZ_OK;
    }

    // Reads the current entry's header (and a link's target) and checks its name; writes
    // nothing.
    static bool readEntryHeader(unzFile zip, QuarantineZipEntry *entry, QString *error);
    // The entry's name split into components; false for names that could leave the target.
    static bool splitName(const QByteArray &name, QList<QByteArray> *components);
    static QByteArray joined(const QList<QByteArray> &components);
    static QString damagedEntryText(const QuarantineZipEntry &entry, bool longer);
    // Checks every entry as unpacking would, in one pass that keeps only the names of the files
    // that hold data (a hard link must name an earlier one); with `withData`, every file's data
    // is read and checked too. The number of entries, or none.
    static std::optional<qint64> checkEntries(QuarantineZipReader &reader, bool withData,
                                              QString *error, quint64 *statedSize = nullptr);

    // What an entry's data is read through: its input buffer and inflate state, kept from entry
    // to entry so that no memory is taken and given back per entry. A stream takes them (or,
    // while another holds them, parts of its own) and gives them back.
    struct StreamParts
    {
        StreamParts() = default;
        ~StreamParts();
        StreamParts(const StreamParts &) = delete;
        StreamParts &operator=(const StreamParts &) = delete;
        QByteArray input;
        z_stream zlib {};
        bool zlibReady = false;
    };
    std::unique_ptr<StreamParts> takeStreamParts() const;
    void giveBackStreamParts(std::unique_ptr<StreamParts> parts) const;

private:
    QuarantineZipStorageStream m_stream;
    zlib_filefunc64_def m_functions {};
    unzFile m_zip = nullptr;
    qint64 m_count = -1;
    mutable std::unique_ptr<StreamParts> m_spareParts;
};
