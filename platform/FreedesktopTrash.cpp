/*
 * Writes the ".trashinfo" file that makes an entry already sitting in a Trash's "files" folder
 * visible to file managers. writeInfo opens the Trash folder without following links and checks
 * that "files" is a real folder, taking its owner. It then makes or opens "info" beside it,
 * creates the info file exclusively and fills it from infoText. Each failure comes back through
 * fail as false, with a message ending in strerror of the errno at that step.
 */
#include "platform/FreedesktopTrash.h"

#include "platform/FileDescriptor.h"
#include "platform/SafeFileMove.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return false;
}

// The info folder beside "files", made like it (mode 0700, the same owner) when missing.
FileDescriptor openInfoFolder(int trash, const struct stat &files)
{
    // An existing "info" (EEXIST) is accepted here; the O_NOFOLLOW | O_DIRECTORY open below then
    // refuses it if it is a link or not a folder.
    if (::mkdirat(trash, "info", 0700) == 0) {
        // Only a root process changes the owner, giving the new folder to the owner of "files"; a
        // process running as that user already owns what it makes.
        if (::geteuid() == 0
            && ::fchownat(trash, "info", files.st_uid, files.st_gid, AT_SYMLINK_NOFOLLOW) != 0)
            return FileDescriptor();
    } else if (errno != EEXIST) {
        return FileDescriptor();
    }
    return FileDescriptor(::openat(trash, "info", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

} // namespace

bool FreedesktopTrash::isFilesFolder(const QString &folder)
{
    const QFileInfo files(folder);
    return files.fileName() == QLatin1String("files")
        && QFileInfo(files.path()).fileName() == QLatin1String("Trash");
}

QByteArray FreedesktopTrash::infoText(const QString &originalPath, const QDateTime &deleted)
{
    // "/" stays readable while other bytes are percent-encoded, e.g. "/home/u/a b" gives
    // "Path=/home/u/a%20b"; the date is local time with no zone.
    return "[Trash Info]\nPath=" + QUrl::toPercentEncoding(originalPath, "/") + "\nDeletionDate="
        + deleted.toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1() + "\n";
}

bool FreedesktopTrash::writeInfo(const QString &filesFolder, const QString &name,
                                 const QString &originalPath, QString *error)
{
    const FileDescriptor trash(SafeFileMove::openFolderNoFollow(QFileInfo(filesFolder).path()));
    struct stat files
    {
    };
    if (!trash.valid() || ::fstatat(trash.get(), "files", &files, AT_SYMLINK_NOFOLLOW) != 0
        || !S_ISDIR(files.st_mode))
        return fail(error, QStringLiteral("the Trash cannot be reached: ") + errnoText());
    const FileDescriptor info = openInfoFolder(trash.get(), files);
    if (!info.valid())
        return fail(error, QStringLiteral("the Trash's info folder: ") + errnoText());
    const QByteArray infoName = QFile::encodeName(name) + ".trashinfo";
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    FileDescriptor file(::openat(info.get(), infoName.constData(), flags, 0600));
    // O_EXCL makes a leftover info file fail with EEXIST; it is unlinked and the create is tried
    // once more, so even a link left in its place is removed rather than written through.
    if (!file.valid() && errno == EEXIST && ::unlinkat(info.get(), infoName.constData(), 0) == 0)
        file.reset(::openat(info.get(), infoName.constData(), flags, 0600));
    if (!file.valid())
        return fail(error, QStringLiteral("cannot create its info file: ") + errnoText());
    // fchown acts on the handle just created, so it cannot be redirected to another file by a name
    // swapped meanwhile.
    if (::geteuid() == 0 && ::fchown(file.get(), files.st_uid, files.st_gid) != 0)
        return fail(error,
                    QStringLiteral("cannot give its info file to the Trash's owner: ")
                        + errnoText());
    if (!writeAll(file.get(), infoText(originalPath, QDateTime::currentDateTime())))
        return fail(error, QStringLiteral("cannot write its info file: ") + errnoText());
    return true;
}
