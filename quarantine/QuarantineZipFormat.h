#pragma once

#include <QByteArray>
#include <QList>

#include <minizip/zip.h>
#include <utility>

// The fields a quarantine archive adds to plain ZIP, shared by writing and reading: archives
// already written are read by these numbers, so none of them may change.
namespace QuarantineZipFormat {

constexpr int chunkSize = 64 * 1024;
constexpr qint64 maxLinkTargetSize = 4096;
constexpr quint16 unixOwnerExtraId = 0x7875; // Info-ZIP "ux": version, uid and gid sizes and values
constexpr quint16 timeExtraId = 0x5455; // Info-ZIP "UT": flags, then the modification time
// Ours: version 1, then the modification time in seconds as a signed 64-bit number (the "UT"
// field has 32 bits only, and is written besides it only where the time fits).
constexpr quint16 wideTimeExtraId = 0x544d;
// Ours: version 1, flags (bit 0: immutable), then count-prefixed extended attributes.
constexpr quint16 attributesExtraId = 0x4154;
constexpr quint8 immutableBit = 1;
// Ours: version 1, then the name of the earlier entry holding the data this one shares.
constexpr quint16 hardLinkExtraId = 0x4c48;
constexpr qsizetype maxHardLinkNameSize = 0x4000;
constexpr qsizetype maxExtraSize = 0xfff0;
constexpr uLong madeByUnix = (3 << 8) | 30;

// What an entry keeps besides its bytes: extended attributes and the immutable flag.
struct Extras
{
    QList<std::pair<QByteArray, QByteArray>> xattrs;
    bool immutable = false;
    // The earlier entry this file is a hard link of; its data is stored there only.
    QByteArray hardLinkOf;
};

} // namespace QuarantineZipFormat
