/*
 * Answers the file tests of Utility for host paths by way of stat and lstat, realpath, inode flags
 * read through ioctl, and extended attributes. The helpers in the anonymous namespace first drop
 * one trailing "/" and encode the path, then each public test turns a system answer or a failure
 * into the neutral value. Entries whose flags are changed are opened relative to a folder handle
 * from FolderChain and never through a link. The alias test combines the Finder information
 * attribute with the bookmark bytes at the start of a regular file.
 */
#include "base/Utility.h"

#include "platform/FileDescriptor.h"
#include "platform/FolderChain.h"
#include "platform/RegularFile.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStringDecoder>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <linux/fs.h>
#include <optional>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

// Category under which failed flag and permission changes and unreadable text are logged.
Q_LOGGING_CATEGORY(lcFileTests, "tessaly.base.files")

// ---- File tests -------------------------------------------------------------------------------

namespace {
// "folder/" names the folder; "/" stays itself.
QString withoutTrailingSlash(const QString &path)
{
    // The size check keeps "/" whole, and only one slash is dropped: "a//" becomes "a/".
    if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        return path.chopped(1);
    return path;
}

QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(withoutTrailingSlash(path));
}

std::optional<struct stat> statFollowing(const QString &path)
{
    struct stat status
    {
    };
    // An empty path is refused before any system call; stat follows links, so a dangling link
    // answers nothing.
    if (path.isEmpty() || ::stat(nativePath(path).constData(), &status) != 0)
        return std::nullopt;
    return status;
}

std::optional<struct stat> statOfEntry(const QString &path)
{
    struct stat status
    {
    };
    // lstat describes the entry itself, so a link answers as a link whatever it points to.
    if (path.isEmpty() || ::lstat(nativePath(path).constData(), &status) != 0)
        return std::nullopt;
    return status;
}

// Resolved form of an existing path: links, "." and ".." resolved, absolute.
QString resolvedPath(const QString &path)
{
    // realpath needs a PATH_MAX buffer; a missing entry or a failed resolution gives a null text.
    char resolved[PATH_MAX];
    if (!::realpath(nativePath(path).constData(), resolved))
        return {};
    return QFile::decodeName(resolved);
}

// The path as written, made absolute: a trailing "/" stays, so "folder/" differs from its
// resolved form.
QString absolutePath(const QString &path)
{
    // Nothing is cleaned here: "a/../b" keeps its "..", so it can differ from the resolved form.
    return QDir::isAbsolutePath(path) ? path : QDir::currentPath() + u'/' + path;
}

// Opens the entry itself without blocking on pipes: its folder by the link rule of the folder
// chain, the entry never through a link, since its flags are changed through this handle.
FileDescriptor openEntry(const QString &path)
{
    // cleanPath collapses "." and "..", so the folder opened below is the real parent and the name
    // is the last component only.
    const QFileInfo info(QDir::cleanPath(absolutePath(withoutTrailingSlash(path))));
    const QByteArray name = QFile::encodeName(info.fileName());
    const FileDescriptor folder(FolderChain::open(info.absolutePath(), false));
    // A path such as "/" has no last component, so there is nothing to open.
    if (!folder.valid() || name.isEmpty())
        return FileDescriptor();
    // O_NOFOLLOW makes opening a link fail instead of reaching its target, and O_NONBLOCK keeps a
    // pipe from blocking the open.
    return FileDescriptor(
        ::openat(folder.get(), name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
}

std::optional<int> inodeFlags(const QString &path)
{
    const FileDescriptor fd = openEntry(path);
    int flags = 0;
    // A file system without inode flags fails the ioctl, which answers no flags rather than zero.
    if (!fd.valid() || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0)
        return std::nullopt;
    return flags;
}

bool clearImmutableFlag(const QString &path)
{
    const FileDescriptor fd = openEntry(path);
    int flags = 0;
    if (!fd.valid() || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0)
        return false;
    // Only the immutable bit is taken away; every other flag is written back as it was read.
    flags &= ~FS_IMMUTABLE_FL;
    if (::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) != 0) {
        qCWarning(lcFileTests) << "cannot clear the immutable flag of" << path << ":"
                               << qt_error_string(errno);
        return false;
    }
    return true;
}

// Bookmark data, which Finder alias files hold since OS X 10.6.
constexpr char bookmarkMagic[] = {'b', 'o', 'o', 'k', 0, 0, 0, 0, 'm', 'a', 'r', 'k', 0, 0, 0, 0};
constexpr quint16 finderAliasFlag = 0x8000;

bool holdsBookmarkData(int fd)
{
    struct stat status
    {
    };
    // Only regular files are read, so a pipe or a device is never touched; a closed or failed
    // handle (fd < 0) answers false.
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    char head[sizeof bookmarkMagic];
    // pread at offset 0 leaves the file position alone; a file shorter than the magic fails the
    // length check.
    return ::pread(fd, head, sizeof head, 0) == ssize_t(sizeof head)
        && std::equal(head, head + sizeof head, bookmarkMagic);
}

// The Finder information attribute as a mounted Mac disk or a copy tool exposes it.
bool finderInfoSaysAlias(const std::function<ssize_t(const char *, void *, size_t)> &read)
{
    // The two names are tried in order, and the first one that yields the full 32 bytes decides
    // the answer.
    for (const char *name : {"user.com.apple.FinderInfo", "com.apple.FinderInfo"}) {
        unsigned char info[32];
        // The flags word is big-endian at bytes 8 and 9: bytes 0x80, 0x00 give 0x8000, an alias;
        // 0x40, 0x00 give 0x4000, not one.
        if (read(name, info, sizeof info) == ssize_t(sizeof info))
            return ((info[8] << 8) | info[9]) & finderAliasFlag;
    }
    return false;
}
// Whether the open file's attributes may hold Finder information: one call where most files have
// no attribute at all. A list that cannot be read here leaves the question to the lookups.
bool mayHoldFinderInfo(int fd)
{
    char names[1024];
    // A list larger than 1024 bytes fails the call, which answers true so that the lookups still
    // run.
    const ssize_t size = ::flistxattr(fd, names, sizeof names);
    if (size < 0)
        return true;
    // The list holds names that each end in a NUL, one after another.
    for (const char *name = names; name < names + size; name += std::strlen(name) + 1) {
        if (std::strcmp(name, "user.com.apple.FinderInfo") == 0
            || std::strcmp(name, "com.apple.FinderInfo") == 0)
            return true;
    }
    return false;
}
} // namespace

bool Utility::fileExists(const QString &path)
{
    return statFollowing(path).has_value();
}

bool Utility::fileURLExists(const QUrl &url)
{
    if (url.isEmpty() || !url.isValid())
        return false;
    if (url.isLocalFile())
        return fileExists(url.toLocalFile());
    if (url.scheme().isEmpty())
        return fileExists(url.path(QUrl::FullyDecoded));
    return false;
}

bool Utility::folderExists(const QString &path)
{
    const auto status = statFollowing(path);
    return status && S_ISDIR(status->st_mode);
}

bool Utility::isFile(const QString &path)
{
    const auto status = statFollowing(path);
    // Anything that exists and is not a folder counts, pipes and sockets included.
    return status && !S_ISDIR(status->st_mode);
}

bool Utility::isSymbolicLink(const QString &path)
{
    // fileExists follows links, so a dangling link answers false here.
    if (!fileExists(path))
        return false;
    const auto entry = statOfEntry(path);
    if (entry && S_ISLNK(entry->st_mode))
        return true;
    const QString resolved = resolvedPath(path);
    // The comparison ignores case, so "/Home/a" resolving to "/home/a" is not taken as a link.
    return resolved.compare(absolutePath(path), Qt::CaseInsensitive) != 0;
}

bool Utility::isFIFOFile(const QString &path)
{
    const auto status = statFollowing(path);
    return status && S_ISFIFO(status->st_mode);
}

bool Utility::isSocketFile(const QString &path)
{
    const auto status = statFollowing(path);
    return status && S_ISSOCK(status->st_mode);
}

bool Utility::isFileAlias(const QString &path)
{
    // isFile and open both follow links, so a link to an alias is tested through its target.
    if (!isFile(path))
        return false;
    const QByteArray native = nativePath(path);
    const auto attribute = [&native](const char *name, void *value, size_t size) {
        return ::getxattr(native.constData(), name, value, size);
    };
    // When the open fails, holdsBookmarkData receives a negative handle and answers false, leaving
    // only the attribute test.
    const FileDescriptor fd(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    return finderInfoSaysAlias(attribute) || holdsBookmarkData(fd.get());
}

bool Utility::isFileAliasAt(int folder, const QByteArray &name)
{
    // O_NOCTTY keeps a terminal device from becoming the controlling terminal if the name is one.
    const FileDescriptor fd(::openat(folder, name.constData(),
                                     O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    return fd.valid() && isOpenFileAlias(fd.get());
}

bool Utility::isOpenFileAlias(int fd, const QByteArray *contents)
{
    const auto attribute = [fd](const char *attributeName, void *value, size_t size) {
        return ::fgetxattr(fd, attributeName, value, size);
    };
    // The cheap list check comes first, so most files cost one call rather than two failed
    // lookups.
    if (mayHoldFinderInfo(fd) && finderInfoSaysAlias(attribute))
        return true;
    if (!contents)
        return holdsBookmarkData(fd);
    // With given contents the prefix is compared in memory; contents shorter than the magic answer
    // false.
    return contents->startsWith(QByteArrayView(bookmarkMagic, sizeof bookmarkMagic));
}

qint64 Utility::fileSize(const QString &path)
{
    const auto entry = statOfEntry(path);
    // lstat gives a link's own size, not its target's.
    return entry ? qint64(entry->st_size) : 0;
}

QString Utility::getFilePathContents(const QString &path)
{
    // A missing path answers "", while a failed read or decode below answers null, so callers can
    // tell the two apart.
    if (!fileExists(path))
        return QStringLiteral("");
    const RegularFile::Contents contents = RegularFile::read(path);
    if (!contents.ok()) {
        qCWarning(lcFileTests) << "not read as text:" << path;
        return {};
    }
    const QByteArray &bytes = contents.data;
    // encodingForData recognises a byte-order mark; without one the bytes are decoded as UTF-8.
    const auto encoding = QStringConverter::encodingForData(bytes);
    QStringDecoder decoder(encoding.value_or(QStringConverter::Utf8));
    QString text = decoder.decode(bytes);
    // One invalid sequence anywhere rejects the whole file.
    if (decoder.hasError()) {
        qCWarning(lcFileTests) << "not text:" << path;
        return {};
    }
    // An empty file can decode to a null text; it is returned as "" so that null keeps meaning
    // failure.
    return text.isNull() ? QStringLiteral("") : text;
}

QString Utility::copyDirectory(const QString &source, const QString &destination)
{
    namespace fs = std::filesystem;
    // lstat is used, so even a dangling link already in the destination's place stops the copy.
    if (statOfEntry(destination))
        return QStringLiteral("\"%1\" already exists").arg(destination);
    std::error_code error;
    // copy_symlinks copies links as links instead of the files they point to, and recursive
    // descends into every sub-folder.
    fs::copy(fs::path(nativePath(source).toStdString()),
             fs::path(nativePath(destination).toStdString()),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error)
        return QStringLiteral("cannot copy \"%1\" to \"%2\": %3")
            .arg(source, destination, QString::fromStdString(error.message()));
    return {};
}

void Utility::ensureFolderPathExists(const QString &path)
{
    FolderChain::Options options;
    options.create = true;
    options.folderMode = 0777; // less the umask, as any folder the user makes
    QString why;
    // The walk is given the absolute path, and a valid folder handle at its end is the only sign
    // of success.
    if (!FolderChain::walk(QFileInfo(path).absoluteFilePath(), options, &why).folder.valid())
        qCWarning(lcFileTests).noquote() << "cannot create the folder" << path << ":" << why;
}

bool Utility::filePathContainsInvalidCharacters(const QString &path)
{
    // Built once on first use and then shared by every call.
    static const QString invalid = QStringLiteral("\\?%*|\"<>");
    return std::any_of(path.cbegin(), path.cend(),
                       [](QChar character) { return invalid.contains(character); });
}

bool Utility::isFileLocked(const QString &path)
{
    const auto flags = inodeFlags(path);
    return flags && (*flags & FS_IMMUTABLE_FL);
}

void Utility::unlockFile(const QString &path)
{
    // The result of clearing is not reported; a file that cannot be read as locked is left alone.
    if (isFileLocked(path))
        clearImmutableFlag(path);
}

bool Utility::setFileMutability(const QString &path)
{
    // The folder of "/a/b/c/" is "/a/b"; when that folder is locked, only its flag is cleared and
    // the item's own flag stays.
    const QString folder = QFileInfo(withoutTrailingSlash(path)).path();
    return clearImmutableFlag(isFileLocked(folder) ? folder : path);
}

quint64 Utility::filePermissions(const QString &path)
{
    const auto entry = statOfEntry(path);
    // Mode 0644 gives 0644 + 0x8000 = 0x81A4; a missing entry gives 0, which no existing entry can
    // give.
    return entry ? quint64(entry->st_mode & 07777) + 0x8000 : 0;
}

bool Utility::setFilePermissions(const QString &path, quint64 permissions)
{
    // Masking with 07777 strips the 0x8000 that filePermissions adds (0x81A4 becomes 0644), so its
    // value can be passed straight back; chmod follows links.
    if (path.isEmpty() || ::chmod(nativePath(path).constData(), mode_t(permissions & 07777)) != 0) {
        qCWarning(lcFileTests) << "cannot set the permissions of" << path << ":"
                               << qt_error_string(errno);
        return false;
    }
    return true;
}
