#pragma once

#include "quarantine/QuarantineArchiveStorage.h"

#include <minizip/ioapi.h>

// minizip's file functions over a quarantine archive's storage: the ZIP writer and reader go
// through it, so an archive is never held whole in memory.
struct QuarantineZipStorageStream
{
    QuarantineArchiveStorage *storage;
    qint64 position = 0;
    bool failed = false;

    // The functions minizip calls, with this stream as their handle.
    zlib_filefunc64_def functions();
};
