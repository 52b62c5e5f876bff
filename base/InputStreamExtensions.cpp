/*
 * Reads once, at most one chunk, turning read errors, end of data and allocation failure into a
 * null array.
 */
#include "base/InputStreamExtensions.h"

#include <QLoggingCategory>

#include <algorithm>
#include <new>

Q_LOGGING_CATEGORY(lcInputStream, "tessaly.base.stream")

QByteArray InputStreamExtensions::readData(QIODevice &stream, qint64 maxBytes)
{
    if (maxBytes <= 0)
        return {};
    try {
        // Capped at maxChunk, so asking for 1 GiB allocates only 16 MiB; a failed allocation is
        // caught below.
        QByteArray buffer(qsizetype(std::min(maxBytes, maxChunk)), Qt::Uninitialized);
        const qint64 count = stream.read(buffer.data(), buffer.size());
        if (count < 0) {
            qCWarning(lcInputStream) << "read failed:" << stream.errorString();
            return {};
        }
        if (count == 0)
            return {};
        buffer.truncate(qsizetype(count));
        return buffer;
    } catch (const std::bad_alloc &) {
        qCWarning(lcInputStream) << "no memory for a read of" << maxBytes << "bytes";
        return {};
    }
}
