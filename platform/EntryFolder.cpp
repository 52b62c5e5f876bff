#include "platform/EntryFolder.h"

#include "platform/FolderChain.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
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

void append(std::deque<QByteArray> &names, const QByteArray &path, bool atFront)
{
    QList<QByteArray> parts = path.split('/');
    parts.removeAll(QByteArray());
    if (atFront)
        names.insert(names.begin(), parts.begin(), parts.end());
    else
        names.insert(names.end(), parts.begin(), parts.end());
}

// The text of the link `name` in `holder` when it may be followed; errno ELOOP otherwise. The
// link is opened itself first, so the text read is the one whose owner was checked.
bool trustedLinkText(int holder, const QByteArray &name, const QString &path, QByteArray *text,
                     QString *why)
{
    const FileDescriptor link(::openat(holder, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info
    {
    };
    if (!link.valid() || ::fstat(link.get(), &info) != 0)
        return false;
    if (!S_ISLNK(info.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    char buffer[PATH_MAX];
    const ssize_t length = ::readlinkat(link.get(), "", buffer, sizeof buffer);
    const bool trusted = FolderChain::mayFollowLink(holder, info, path, why);
    if (!trusted || length <= 0 || size_t(length) >= sizeof buffer) {
        errno = ELOOP;
        return false;
    }
    *text = QByteArray(buffer, length);
    return true;
}

// One folder below `folder`, made when missing and asked for. ".." is the parent of the folder
// opened so far, never a name resolved by text.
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

FileDescriptor EntryFolder::open(const QString &path, bool create, QString *why)
{
    const QByteArray encoded = QFile::encodeName(path);
    if (encoded.isEmpty()) {
        errno = ENOENT;
        return FileDescriptor();
    }
    std::deque<QByteArray> names;
    append(names, folderPart(encoded), false);
    FileDescriptor current(::open(encoded.startsWith('/') ? "/" : ".", folderFlags));
    int links = 0;
    // The path walked so far, as the links followed made it: it names a refused link.
    QByteArray walked = encoded.startsWith('/') ? QByteArray() : QByteArray(".");
    while (current.valid() && !names.empty()) {
        const QByteArray name = names.front();
        names.pop_front();
        if (name == ".")
            continue;
        const QByteArray here = walked + '/' + name;
        FileDescriptor next = openComponent(current.get(), name, create);
        if (next.valid() || (errno != ENOTDIR && errno != ELOOP)) {
            current = std::move(next);
            walked = here;
            continue;
        }
        QByteArray target;
        if (++links > FolderChain::maxLinks) {
            if (why)
                *why = QStringLiteral("%1 leads through more than %2 links")
                           .arg(path)
                           .arg(FolderChain::maxLinks);
            errno = ELOOP;
            return FileDescriptor();
        }
        if (!trustedLinkText(current.get(), name, QFile::decodeName(here), &target, why))
            return FileDescriptor();
        append(names, target, true);
        if (target.startsWith('/')) {
            current.reset(::open("/", folderFlags));
            walked.clear();
        }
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
    if (error == ELOOP)
        return QStringLiteral("the folder %1 cannot be reached without following a link that "
                              "someone other than root or this user may change")
            .arg(folder);
    if (error == ENOTDIR)
        return QStringLiteral("the folder %1 cannot be reached: a file stands in its path")
            .arg(folder);
    return QStringLiteral("the folder %1 cannot be opened: %2")
        .arg(folder, QString::fromLocal8Bit(std::strerror(error)));
}
