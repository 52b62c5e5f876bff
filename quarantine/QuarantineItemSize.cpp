/*
 * Measures an item before any of it is archived and returns why it may not be, or an empty string
 * when it may. The item's folder is opened without following links and the item is examined there
 * by its own name, then walked level by level through FolderDescent. Regular file sizes are
 * summed, with a hard-linked file counted once by device and inode; listed entries and the bytes
 * of their names below the item are counted too. The walk stops at the first limit passed or the
 * first failure, whose text is kept in the Walk. The limits live in file-level statics that every
 * call reads.
 */
#include "QuarantineItemSize.h"

#include "platform/FileDescriptor.h"
#include "platform/FolderDescent.h"
#include "platform/SafeFileMove.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

qint64 s_fileDataLimit = QuarantineItemSize::defaultFileDataLimit;
qint64 s_entryLimit = QuarantineItemSize::defaultEntryLimit;
qint64 s_nameLimit = QuarantineItemSize::defaultNameLimit;

QString sizeText(qint64 bytes)
{
    constexpr qint64 gibibyte = qint64(1) << 30;
    // Only an exact multiple of a gibibyte is shown in GiB: 4<<30 gives "4 GiB", 1.5 GiB gives
    // "1536 MiB", and 32<<20 gives "32 MiB"; the MiB figure rounds down.
    if (bytes >= gibibyte && bytes % gibibyte == 0)
        return QStringLiteral("%1 GiB").arg(bytes / gibibyte);
    return QStringLiteral("%1 MiB").arg(bytes >> 20);
}

QString errnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

struct Walk
{
    qint64 fileData = 0;
    qint64 entries = 0;
    qint64 nameBytes = 0;
    // Files with other hard links already counted (device, inode).
    QSet<std::pair<quint64, quint64>> linkedFiles;
    QString refusal;
};

bool countFileData(Walk &walk, const struct stat &info)
{
    // Only files with more than one link are remembered, so the set grows with linked files alone;
    // a later sight of the same device and inode adds nothing.
    if (info.st_nlink > 1) {
        const auto key = std::make_pair(quint64(info.st_dev), quint64(info.st_ino));
        if (walk.linkedFiles.contains(key))
            return true;
        walk.linkedFiles.insert(key);
    }
    // Written as a subtraction so that adding a huge st_size cannot overflow; fileData never
    // passes the limit, so the difference stays non-negative. With a 4 GiB limit and 3 GiB
    // counted, a 1 GiB file is still accepted.
    if (info.st_size > s_fileDataLimit - walk.fileData) {
        walk.refusal = QStringLiteral("its files hold more than the quarantine keeps (%1)")
                           .arg(sizeText(s_fileDataLimit));
        return false;
    }
    walk.fileData += info.st_size;
    return true;
}

// Walks the item without recursion, one open handle per level on the way down. Links, pipes,
// sockets and devices hold no data the archive would read.
bool measureItem(Walk &walk, int parentFd, const QByteArray &itemName, const QString &itemPath)
{
    FolderDescent descent;
    const auto measure = [&](int folderFd, const QByteArray &name, const QByteArray &below) {
        const QString path
            = below.isEmpty() ? itemPath : itemPath + QLatin1Char('/') + QFile::decodeName(below);
        struct stat info
        {
        };
        // The entry itself is examined, so a link to a large file adds no data.
        if (::fstatat(folderFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            walk.refusal = QStringLiteral("could not read %1: %2").arg(path, errnoText(errno));
            return false;
        }
        if (S_ISREG(info.st_mode))
            return countFileData(walk, info);
        if (!S_ISDIR(info.st_mode))
            return true;
        // O_NOFOLLOW means a link put in the folder's place after the fstatat makes the open fail
        // instead of leading elsewhere.
        FileDescriptor folder(
            ::openat(folderFd, name.constData(),
                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!folder.valid()) {
            walk.refusal = QStringLiteral("could not open %1: %2").arg(path, errnoText(errno));
            return false;
        }
        if (!descent.enter(std::move(folder), below)) {
            walk.refusal = QStringLiteral("could not list %1: %2").arg(path, errnoText(errno));
            return false;
        }
        // Entries are counted as each folder is entered, before any of them is measured, so a file
        // item counts none.
        walk.entries += descent.namesOfDeepest();
        if (walk.entries > s_entryLimit) {
            walk.refusal = QStringLiteral("it holds more entries than the quarantine keeps (%1)")
                               .arg(s_entryLimit);
            return false;
        }
        return true;
    };
    if (!measure(parentFd, itemName, {}))
        return false;
    while (const std::optional<FolderDescent::Entry> entry = descent.next()) {
        // Archiving holds every entry's name in memory until the archive is finished.
        walk.nameBytes += entry->path.size();
        if (walk.nameBytes > s_nameLimit) {
            walk.refusal = QStringLiteral("the names of its entries hold more than the quarantine "
                                          "keeps (%1)")
                               .arg(sizeText(s_nameLimit));
            return false;
        }
        if (!measure(entry->folder, entry->name, entry->path))
            return false;
    }
    return true;
}

} // namespace

qint64 QuarantineItemSize::fileDataLimit()
{
    return s_fileDataLimit;
}

void QuarantineItemSize::setFileDataLimit(qint64 bytes)
{
    // Negative values become 0 and values above the default become the default; with 0, any file
    // holding a byte is refused.
    s_fileDataLimit = std::clamp<qint64>(bytes, 0, defaultFileDataLimit);
}

qint64 QuarantineItemSize::entryLimit()
{
    return s_entryLimit;
}

void QuarantineItemSize::setEntryLimit(qint64 entries)
{
    s_entryLimit = std::clamp<qint64>(entries, 0, defaultEntryLimit);
}

qint64 QuarantineItemSize::nameLimit()
{
    return s_nameLimit;
}

void QuarantineItemSize::setNameLimit(qint64 bytes)
{
    s_nameLimit = std::clamp<qint64>(bytes, 0, defaultNameLimit);
}

QString QuarantineItemSize::refusal(const QString &path)
{
    // A folder named with a trailing slash is measured by its own name.
    const QFileInfo item(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    FileDescriptor parent(SafeFileMove::openFolderNoFollow(item.absolutePath()));
    if (!parent.valid())
        return SafeFileMove::unreachableFolderText(QStringLiteral("the folder of %1").arg(path),
                                                   errno);
    Walk walk;
    // The result is not needed: every stop sets refusal, so it is empty exactly when the walk ran
    // to its end.
    measureItem(walk, parent.get(), QFile::encodeName(item.fileName()), path);
    return walk.refusal;
}

QString QuarantineItemSize::grewText()
{
    // Reads the limit in force now, the same one the measurement used unless a setter ran in
    // between.
    return QStringLiteral(
               "it changed while it was archived: its files came to more than the quarantine "
               "keeps (%1)")
        .arg(sizeText(s_fileDataLimit));
}
