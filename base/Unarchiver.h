#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Unpacks an archive (ZIP, xar, tar and the other formats of the archive library) into a folder.
// Every entry becomes a regular file holding its data; folders appear when an entry lies inside
// them. Nothing is ever written outside the folder: entries that climb out with ".." are passed
// over, a leading "/" is kept below the folder, links are never followed, and an archive past the
// entry-count or size cap (product settings "Archive/MaxEntries", "Archive/MaxTotalBytes") stops
// the extraction.
class Unarchiver
{
public:
    // False when the archive file is missing or unreadable; otherwise unpackArchive's answer.
    static bool unzip(const QString &archivePath, const QString &folder);
    // The same as unzip: the format is recognised from the bytes.
    static bool unxar(const QString &archivePath, const QString &folder);
    // True when every entry was handled and the archive ended cleanly.
    static bool unpackArchive(const QByteArray &archive, const QString &folder);
    // The same, writing at most byteLimit bytes besides the caps (a budget shared by several
    // archives); bytesWritten receives what was written, also on failure.
    static bool unpackArchive(const QByteArray &archive, const QString &folder, qint64 byteLimit,
                              qint64 *bytesWritten);

    // Reads members of an archive into memory, writing nothing anywhere. `wanted` hears the
    // name of every member (its path below the archive's top, "." and ".." resolved; members
    // that climb out are passed over) and says whether to read it; each one read, up to
    // memberCap bytes, goes to `visit` until that answers false. A member over the cap is passed
    // over and logged. False (logged, with `subject` naming the archive) when the archive cannot
    // be read to its end, passes the entry cap or "Archive/MaxTotalBytes", or a member was
    // passed over for its size.
    using MemberFilter = std::function<bool(const QString &name)>;
    using MemberVisitor = std::function<bool(const QString &name, const QByteArray &data)>;
    static bool readMembers(const QByteArray &archive, const QString &subject, qint64 memberCap,
                            const MemberFilter &wanted, const MemberVisitor &visit);
};
