#pragma once

#include <QString>

// The random-access bytes a quarantine archive is written into or read from: an enciphered
// file in the quarantine folder, or (archives of earlier versions) a buffer in memory.
class QuarantineArchiveStorage
{
public:
    virtual ~QuarantineArchiveStorage() = default;
    virtual qint64 size() const = 0;
    // The bytes read (fewer at the end); -1 when they cannot be read or fail their check.
    virtual qint64 read(qint64 at, char *data, qint64 size) = 0;
    // Writes at the position, which lies at or before the end.
    virtual bool write(qint64 at, const char *data, qint64 size) = 0;
    // Why the last read or write failed, as the system gives it where it did.
    virtual QString failure() const = 0;
};
