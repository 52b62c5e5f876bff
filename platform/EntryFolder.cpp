#include "platform/EntryFolder.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace {
constexpr int folderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The part of the path before its last name; "" for a bare name in the working folder.
QByteArray folderPart(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return {};
    return slash == 0 ? QByteArray("/") : path.left(slash);
}

// ".." is the parent of the folder opened so far, never a name resolved by text, so it
// cannot lead through a link either.
FileDescriptor openComponent(int folder, const QByteArray &name, bool create)
{
    FileDescriptor next(::openat(folder, name.constData(), folderFlags));
    if (next.valid() || errno != ENOENT || !create || name == "..")
        return next;
    if (::mkdirat(folder, name.constData(), 0755) != 0 && errno != EEXIST)
        return next;
    next.reset(::openat(folder, name.constData(), folderFlags));
    return next;
}
} // namespace

FileDescriptor EntryFolder::open(const QString &path, bool create)
{
    const QByteArray encoded = QFile::encodeName(path);
    if (encoded.isEmpty()) {
        errno = ENOENT;
        return FileDescriptor();
    }
    const QByteArray folder = folderPart(encoded);
    FileDescriptor current(::open(encoded.startsWith('/') ? "/" : ".", folderFlags));
    for (const QByteArray &part : folder.split('/')) {
        if (!current.valid())
            return current;
        if (part.isEmpty() || part == ".")
            continue;
        current = openComponent(current.get(), part, create);
    }
    return current;
}

QByteArray EntryFolder::name(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    const QByteArray last = encoded.mid(encoded.lastIndexOf('/') + 1);
    return last == "." || last == ".." ? QByteArray() : last;
}

QString EntryFolder::failure(const QString &path, int error)
{
    const QString folder = QFileInfo(path).path();
    if (error == ELOOP || error == ENOTDIR)
        return QStringLiteral("the folder %1 cannot be reached without following a link (or a "
                              "file stands in its path)")
            .arg(folder);
    return QStringLiteral("the folder %1 cannot be opened: %2")
        .arg(folder, QString::fromLocal8Bit(std::strerror(error)));
}
