#pragma once

#include <QByteArray>
#include <QIODevice>

// One bounded read from an open stream.
class InputStreamExtensions
{
public:
    // At most maxBytes bytes in one read (no loop: fewer may come while more remain); a null
    // array when nothing was read, on error, or for maxBytes <= 0. One read never takes more
    // than maxChunk bytes, so a length read from a hostile file cannot exhaust memory.
    static QByteArray readData(QIODevice &stream, qint64 maxBytes);

    static constexpr qint64 maxChunk = 16 * 1024 * 1024;
};
