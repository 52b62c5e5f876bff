/*
 * Adapts a quarantine archive's storage to minizip's 64-bit file functions. Each callback receives
 * the stream as its handle, reads or writes at the stream's own position, and moves that position
 * by the bytes done. A storage read or write that fails sets `failed`, which storageError reports,
 * so minizip sees a zero count followed by an error.
 */
#include "QuarantineZipStorageStream.h"

namespace {

using StorageStream = QuarantineZipStorageStream;

// The file name and mode are ignored: opening only rewinds to the start, and the stream itself
// becomes the handle that every later callback receives.
voidpf ZCALLBACK storageOpen(voidpf opaque, const void *, int)
{
    auto *stream = static_cast<StorageStream *>(opaque);
    stream->position = 0;
    return stream;
}

uLong ZCALLBACK storageRead(voidpf, voidpf handle, void *buffer, uLong size)
{
    auto *stream = static_cast<StorageStream *>(handle);
    const qint64 count
        = stream->storage->read(stream->position, static_cast<char *>(buffer), qint64(size));
    // A negative count is a storage failure: minizip gets 0 bytes, and the error callback reports
    // it afterwards.
    if (count < 0) {
        stream->failed = true;
        return 0;
    }
    stream->position += count;
    return static_cast<uLong>(count);
}

uLong ZCALLBACK storageWrite(voidpf, voidpf handle, const void *buffer, uLong size)
{
    auto *stream = static_cast<StorageStream *>(handle);
    if (!stream->storage->write(stream->position, static_cast<const char *>(buffer),
                                qint64(size))) {
        stream->failed = true;
        return 0;
    }
    stream->position += qint64(size);
    return size;
}

ZPOS64_T ZCALLBACK storageTell(voidpf, voidpf handle)
{
    return static_cast<ZPOS64_T>(static_cast<StorageStream *>(handle)->position);
}

// The target is counted from the start, the current position or the storage's size. A target
// before 0 or past the end returns -1 and leaves the position unchanged. For example, SEEK_END
// with offset 0 on 1,000 bytes lands at 1,000.
long ZCALLBACK storageSeek(voidpf, voidpf handle, ZPOS64_T offset, int origin)
{
    auto *stream = static_cast<StorageStream *>(handle);
    qint64 base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        base = stream->position;
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        base = stream->storage->size();
    const qint64 target = base + static_cast<qint64>(offset);
    if (target < 0 || target > stream->storage->size())
        return -1;
    stream->position = target;
    return 0;
}

// Closing releases nothing; the stream and its storage stay usable.
int ZCALLBACK storageClose(voidpf, voidpf)
{
    return 0;
}

int ZCALLBACK storageError(voidpf, voidpf handle)
{
    return static_cast<StorageStream *>(handle)->failed ? 1 : 0;
}

} // namespace

zlib_filefunc64_def QuarantineZipStorageStream::functions()
{
    zlib_filefunc64_def functions {};
    functions.zopen64_file = storageOpen;
    functions.zread_file = storageRead;
    functions.zwrite_file = storageWrite;
    functions.ztell64_file = storageTell;
    functions.zseek64_file = storageSeek;
    functions.zclose_file = storageClose;
    functions.zerror_file = storageError;
    // The opaque pointer reaches storageOpen, which hands it back as the handle.
    functions.opaque = this;
    return functions;
}
