#pragma once

#include <QtGlobal>

// Memory figures in bytes.
struct MemInfo
{
    qint64 total = 0; // resident size of the calling process
    qint64 free = 0; // free pages x page size
    qint64 used = 0; // (free + inactive pages) x page size
    qint64 physMem = 0; // the machine's physical memory
};
