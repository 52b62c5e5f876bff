/*
 * Replaces a file's contents through a temporary file and a rename. replaceContents opens the
 * file's folder with FolderChain and hands that handle to replaceContentsAt. replaceContentsAt
 * checks what is already at the name, then creates a randomly named temporary file in the same
 * folder handle. It gives that file its owner and mode, writes it, and flushes it if asked.
 * Finally it renames the temporary file over the name. Any failure after the temporary file exists
 * unlinks it, so the old entry stays as it was.
 */
#include "platform/SafeFileWrite.h"

#include "platform/FileDescriptor.h"
#include "platform/FolderChain.h"
#include "platform/SafeFileMove.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Sets the reason and returns false, so a caller can return its result directly.
bool fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return false;
}

// Reads errno when called, so it must run before any other system call can change errno.
QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

QString SafeFileWrite::inResolvedFolder(const QString &path)
{
    const QFileInfo info(path);
    // canonicalFilePath() is empty when the folder does not exist, which makes the whole result
    // empty; only the folder is resolved, never the file name itself.
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + info.fileName();
}

bool SafeFileWrite::replaceContents(const QString &path, const QByteArray &data, QString *error)
{
    return replaceContents(path, data, Options(), error);
}

bool SafeFileWrite::replaceContents(const QString &path, const QByteArray &data,
                                    const Options &options, QString *error)
{
    const QFileInfo info(path);
    const QByteArray name = QFile::encodeName(info.fileName());
    QString why;
    FileDescriptor folder(FolderChain::open(info.absolutePath(), false, &why));
    if (!folder.valid()) {
        // A refused link or a file on the way is named; the system's own errors as it says them.
        const int cause = errno;
        return fail(error,
                    cause == ELOOP || cause == ENOTDIR
                        ? why
                        : SafeFileMove::unreachableFolderText(QStringLiteral("the folder"), cause));
    }
    return replaceContentsAt(folder.get(), name, data, options, error);
}

bool SafeFileWrite::replaceContentsAt(int folder, const QByteArray &name, const QByteArray &data,
                                      const Options &options, QString *error)
{
    // openat and renameat resolve the name relative to the folder handle, so it must be a single
    // path component.
    if (name.isEmpty() || name == "." || name == ".." || name.contains('/'))
        return fail(error, QStringLiteral("no file name"));
    struct stat old
    {
    };
    bool existed = ::fstatat(folder, name.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    // The rename replaces the link itself, never the file it points to.
    if (existed && S_ISLNK(old.st_mode) && options.replaceLink)
        existed = false;
    if (existed && !S_ISREG(old.st_mode))
        return fail(error, QStringLiteral("not a regular file (a link is never written through)"));

    QByteArray temporary;
    FileDescriptor out;
    // Up to 10 attempts, and only EEXIST retries. A name such as "config.json" becomes
    // ".config.json.tmp-<base 36 number>"; left(100) keeps that length bounded.
    for (int attempt = 0; attempt < 10 && !out.valid(); ++attempt) {
        temporary = "." + name.left(100) + ".tmp-"
            + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        out.reset(::openat(folder, temporary.constData(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out.valid() && errno != EEXIST)
            break;
    }
    if (!out.valid())
        return fail(error, QStringLiteral("temporary file: ") + errnoText());
    auto discard = [&](const QString &why) {
        ::unlinkat(folder, temporary.constData(), 0);
        return fail(error, why);
    };
    const bool keep = existed && options.keepExisting;
    // A failed fchown is accepted when the old file already belonged to the effective user.
    if (keep && ::fchown(out.get(), old.st_uid, old.st_gid) != 0 && old.st_uid != ::geteuid())
        return discard(QStringLiteral("cannot keep the owner: ") + errnoText());
    // After the owner, so set-user-ID bits are not cleared again.
    if (::fchmod(out.get(), keep ? (old.st_mode & 07777) : mode_t(options.mode)) != 0)
        return discard(errnoText());
    if (!writeAll(out.get(), data) || (options.flush && ::fsync(out.get()) != 0))
        return discard(errnoText());
    // Closed before the rename, so the new contents are fully written when they appear at the
    // name.
    out.reset();
    if (::renameat(folder, temporary.constData(), folder, name.constData()) != 0)
        return discard(errnoText());
    return true;
}
