/*
 * Mounts a tmpfs of the given size over a folder with the mount program, but only when running as
 * root. The destructor unmounts it only if the mount succeeded. fill() appends to a hidden file in
 * ever smaller chunks until each size is refused, then confirms the disk is full by failing to
 * write one byte to a fresh file.
 */
#include "SmallTmpfs.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {
// Writes chunks of the size until the disk refuses one; true when it refused for lack of space.
bool writeUntilFull(int fd, qsizetype chunk)
{
    const QByteArray bytes(chunk, 'f');
    for (;;) {
        const ssize_t written = ::write(fd, bytes.constData(), size_t(bytes.size()));
        // An interrupted write is retried rather than taken for a full disk; any other error ends
        // the loop.
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno == ENOSPC;
    }
}

bool oneByteFits(const QByteArray &folder)
{
    const QByteArray probe = folder + "/.probe";
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // A new file needs room of its own, so failing to create it also counts as no byte fitting.
    if (fd < 0)
        return false;
    const bool fits = ::write(fd, "x", 1) == 1;
    ::close(fd);
    ::unlink(probe.constData());
    return fits;
}
} // namespace

SmallTmpfs::SmallTmpfs(const QString &folder, const QString &size)
    : m_folder(folder)
{
    if (::geteuid() != 0)
        return;
    m_mounted
        = QProcess::execute(QStringLiteral("mount"),
                            {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                             QStringLiteral("size=") + size, QStringLiteral("tmpfs"), folder})
        == 0;
}

SmallTmpfs::~SmallTmpfs()
{
    if (m_mounted)
        QProcess::execute(QStringLiteral("umount"), {m_folder});
}

bool SmallTmpfs::fill() const
{
    const QByteArray folder = QFile::encodeName(m_folder);
    const int fd = ::open((folder + "/.filler").constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool full = true;
    // Chunks shrink so that space left below 65536 bytes is still taken, down to single bytes.
    // writeUntilFull is called before && so every pass runs even after an earlier one failed.
    for (const qsizetype chunk : {qsizetype(65536), qsizetype(4096), qsizetype(1)})
        full = writeUntilFull(fd, chunk) && full;
    ::close(fd);
    return full && !oneByteFits(folder);
}
