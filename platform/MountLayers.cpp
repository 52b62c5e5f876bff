/*
 * Reads the calling thread's mount table line by line, cutting each line at a byte bound, and
 * records every mount id it lists. It keeps the mounts that need attention: idmapped ones,
 * overlays together with their layer folders, and any whose line could not be read whole, with the
 * reason in untold. If the table cannot be read completely, the result holds only the error.
 */
#include "platform/MountLayers.h"

#include "platform/FileDescriptor.h"
#include "platform/MountTableStream.h"
#include "platform/UserMounts.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Every folder an overlay's super options name; none when it names no lower layer.
QList<QByteArray> overlayLayers(const QByteArray &options)
{
    // Lower layers come first and upper, work and data folders after them; these others are
    // returned only when a lower layer was named.
    QList<QByteArray> lower;
    QList<QByteArray> others;
    for (const QByteArray &option : options.split(',')) {
        const qsizetype equals = option.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray key = option.left(equals);
        // Values are decoded from the table's escaping before use.
        const QByteArray value = UserMounts::decodedField(option.mid(equals + 1));
        if (key == "lowerdir")
            lower += MountLayers::splitLowerLayers(value);
        else if (key == "lowerdir+")
            lower.append(value);
        else if (key == "datadir+" || key == "upperdir" || key == "workdir")
            others.append(value);
    }
    return lower.isEmpty() ? QList<QByteArray>() : lower + others;
}

} // namespace

MountLayers MountLayers::current()
{
    QString error;
    const FileDescriptor table = MountTableStream::openThreadTable(&error);
    if (!table.valid()) {
        MountLayers none;
        none.m_error = error;
        return none;
    }
    return read(table.get());
}

MountLayers MountLayers::read(int fd, qsizetype maxLineBytes)
{
    MountLayers result;
    QByteArray line;
    bool cut = false;
    const QString error = MountTableStream::read(
        fd, UserMounts::defaultMaximumTableBytes, [&](const char *bytes, qsizetype size) {
            const char *at = bytes;
            const char *const end = bytes + size;
            while (at < end) {
                const char *newline = static_cast<const char *>(std::memchr(at, '\n', end - at));
                const char *stop = newline ? newline : end;
                // Past the bound the rest of the line is dropped as it comes, never kept.
                const qsizetype take = std::min<qsizetype>(maxLineBytes - line.size(), stop - at);
                line.append(at, take);
                // Once a line is cut it stays cut across later chunks until its newline is
                // reached.
                cut = cut || take < stop - at;
                if (!newline)
                    break;
                result.addLine(line, cut, maxLineBytes);
                line.clear();
                cut = false;
                at = newline + 1;
            }
        });
    if (!error.isEmpty()) {
        // Part of a table is no table: a mount left unread would pass as an ordinary one.
        MountLayers none;
        none.m_error = error;
        return none;
    }
    // A final line that has no newline is still parsed.
    if (!line.isEmpty() || cut)
        result.addLine(line, cut, maxLineBytes);
    return result;
}

MountLayers MountLayers::fromMountInfo(const QByteArray &text, qsizetype maxLineBytes)
{
    MountLayers result;
    // A trailing newline yields an empty line, which addLine skips because it has no id.
    for (const QByteArray &line : text.split('\n'))
        result.addLine(line.left(maxLineBytes), line.size() > maxLineBytes, maxLineBytes);
    return result;
}

const MountLayers::Mount *MountLayers::shown(int mountId) const
{
    const auto found = m_shown.constFind(mountId);
    return found == m_shown.cend() ? nullptr : &*found;
}

QList<QByteArray> MountLayers::splitLowerLayers(const QByteArray &value)
{
    QList<QByteArray> layers;
    QByteArray layer;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value.at(i);
        // A backslash keeps the next byte literally, so "/a\:b:/c" gives ["/a:b", "/c"]; empty
        // pieces are dropped.
        if (c == '\\' && i + 1 < value.size()) {
            layer.append(value.at(++i));
        } else if (c == ':') {
            if (!layer.isEmpty())
                layers.append(layer);
            layer.clear();
        } else {
            layer.append(c);
        }
    }
    if (!layer.isEmpty())
        layers.append(layer);
    return layers;
}

// "46 28 254:0 /her /view rw,relatime,idmapped - ext4 /dev/vda rw" or
// "49 28 0:41 / /ov rw - overlay overlay rw,lowerdir=/a:/b,upperdir=/u,workdir=/w"
void MountLayers::addLine(const QByteArray &line, bool cut, qsizetype maxLineBytes)
{
    const qsizetype firstSpace = line.indexOf(' ');
    bool idOk = false;
    const int mountId = line.left(firstSpace).toInt(&idOk);
    // Lines without a numeric id are ignored entirely and are not added to m_listed.
    if (firstSpace <= 0 || !idOk)
        return;
    m_listed.insert(mountId);
    const qsizetype separator = line.indexOf(" - ");
    const QList<QByteArray> head = line.left(separator < 0 ? line.size() : separator).split(' ');
    const QList<QByteArray> tail
        = separator < 0 ? QList<QByteArray>() : line.mid(separator + 3).split(' ');
    // A field is whole when another follows it, or when the line was not cut.
    const bool optionsWhole = separator >= 0 ? head.size() >= 6 : (cut && head.size() >= 7);
    // The tail holds the filesystem type, the source and the super options; the type is whole if
    // the source follows it, or if the line was not cut.
    const bool typeWhole = tail.size() >= 2 || (!cut && !tail.isEmpty());
    const QString unread = cut
        ? QStringLiteral("its line in the mount table is longer than %1 bytes").arg(maxLineBytes)
        : QStringLiteral("its line in the mount table cannot be read");
    Mount mount;
    if (optionsWhole)
        mount.idmapped = head.at(5).split(',').contains("idmapped");
    if (!optionsWhole || !typeWhole) {
        mount.untold = unread;
    } else if (tail.at(0) == "overlay") {
        mount.overlay = true;
        // In a cut line some layers may be missing, so the overlay is reported as untold instead
        // of with a partial list.
        if (cut || tail.size() < 3)
            mount.untold = unread;
        else if (mount.layers = overlayLayers(tail.at(2)); mount.layers.isEmpty())
            mount.untold = QStringLiteral("its line in the mount table names no lower layer");
    }
    // Ordinary mounts are not stored, so shown() returns null for them.
    if (mount.idmapped || mount.overlay || !mount.untold.isEmpty())
        m_shown.insert(mountId, mount);
}
