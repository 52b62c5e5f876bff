#include "QuarantineZipArchive.h"

#include "platform/FileDescriptor.h"
#include "platform/SafeFileMove.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int chunkSize = 64 * 1024;
constexpr qint64 maxLinkTargetSize = 4096;
constexpr quint16 unixOwnerExtraId = 0x7875; // Info-ZIP "ux": version, uid and gid sizes and values
constexpr uLong madeByUnix = (3 << 8) | 30;

QString errnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// ---- minizip over a byte array ---------------------------------------------------------------

struct MemoryStream
{
    QByteArray *bytes;
    qint64 position = 0;
};

voidpf ZCALLBACK memoryOpen(voidpf opaque, const void *, int mode)
{
    auto *stream = static_cast<MemoryStream *>(opaque);
    if (mode & ZLIB_FILEFUNC_MODE_CREATE)
        stream->bytes->clear();
    stream->position = 0;
    return stream;
}

uLong ZCALLBACK memoryRead(voidpf, voidpf handle, void *buffer, uLong size)
{
    auto *stream = static_cast<MemoryStream *>(handle);
    const qint64 available = std::max<qint64>(0, stream->bytes->size() - stream->position);
    const qint64 count = std::min<qint64>(available, static_cast<qint64>(size));
    if (count > 0)
        std::memcpy(buffer, stream->bytes->constData() + stream->position, count);
    stream->position += count;
    return static_cast<uLong>(count);
}

uLong ZCALLBACK memoryWrite(voidpf, voidpf handle, const void *buffer, uLong size)
{
    auto *stream = static_cast<MemoryStream *>(handle);
    const qint64 end = stream->position + static_cast<qint64>(size);
    if (end > stream->bytes->size())
        stream->bytes->resize(end);
    std::memcpy(stream->bytes->data() + stream->position, buffer, size);
    stream->position = end;
    return size;
}

ZPOS64_T ZCALLBACK memoryTell(voidpf, voidpf handle)
{
    return static_cast<ZPOS64_T>(static_cast<MemoryStream *>(handle)->position);
}

long ZCALLBACK memorySeek(voidpf, voidpf handle, ZPOS64_T offset, int origin)
{
    auto *stream = static_cast<MemoryStream *>(handle);
    qint64 base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        base = stream->position;
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        base = stream->bytes->size();
    const qint64 target = base + static_cast<qint64>(offset);
    if (target < 0 || target > stream->bytes->size())
        return -1;
    stream->position = target;
    return 0;
}

int ZCALLBACK memoryClose(voidpf, voidpf)
{
    return 0;
}

int ZCALLBACK memoryError(voidpf, voidpf)
{
    return 0;
}

zlib_filefunc64_def memoryFunctions(MemoryStream *stream)
{
    zlib_filefunc64_def functions {};
    functions.zopen64_file = memoryOpen;
    functions.zread_file = memoryRead;
    functions.zwrite_file = memoryWrite;
    functions.ztell64_file = memoryTell;
    functions.zseek64_file = memorySeek;
    functions.zclose_file = memoryClose;
    functions.zerror_file = memoryError;
    functions.opaque = stream;
    return functions;
}

// ---- writing ---------------------------------------------------------------------------------

QByteArray ownerExtraField(uid_t uid, gid_t gid)
{
    QByteArray field;
    auto put16 = [&field](quint16 value) {
        field.append(char(value & 0xff));
        field.append(char(value >> 8));
    };
    auto put32 = [&field](quint32 value) {
        for (int shift = 0; shift < 32; shift += 8)
            field.append(char((value >> shift) & 0xff));
    };
    put16(unixOwnerExtraId);
    put16(11);
    field.append(char(1));
    field.append(char(4));
    put32(uid);
    field.append(char(4));
    put32(gid);
    return field;
}

zip_fileinfo entryInfo(const struct stat &info)
{
    zip_fileinfo zipInfo {};
    std::tm local {};
    const time_t modified = info.st_mtime;
    localtime_r(&modified, &local);
    zipInfo.tmz_date.tm_sec = local.tm_sec;
    zipInfo.tmz_date.tm_min = local.tm_min;
    zipInfo.tmz_date.tm_hour = local.tm_hour;
    zipInfo.tmz_date.tm_mday = local.tm_mday;
    zipInfo.tmz_date.tm_mon = local.tm_mon;
    zipInfo.tmz_date.tm_year = local.tm_year + 1900;
    zipInfo.external_fa = (uLong(info.st_mode & 0xffff) << 16) | (S_ISDIR(info.st_mode) ? 0x10 : 0);
    return zipInfo;
}

class ZipWriter
{
public:
    ZipWriter()
    {
        m_functions = memoryFunctions(&m_stream);
        m_zip = zipOpen2_64("memory", APPEND_STATUS_CREATE, nullptr, &m_functions);
    }
    ~ZipWriter()
    {
        if (m_zip)
            zipClose(m_zip, nullptr);
    }

    bool valid() const { return m_zip != nullptr; }

    // Adds an entry whose data comes from the file descriptor (or the link target, or nothing).
    bool add(const QByteArray &name, const struct stat &info, int dataFd,
             const QByteArray &inlineData, QString *error)
    {
        const zip_fileinfo zipInfo = entryInfo(info);
        const QByteArray extra = ownerExtraField(info.st_uid, info.st_gid);
        const bool large = S_ISREG(info.st_mode) && info.st_size >= 0xffffffffLL;
        if (zipOpenNewFileInZip4_64(m_zip, name.constData(), &zipInfo, extra.constData(),
                                    uInt(extra.size()), extra.constData(), uInt(extra.size()),
                                    nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, 8,
                                    Z_DEFAULT_STRATEGY, nullptr, 0, madeByUnix, 0, large ? 1 : 0)
            != ZIP_OK) {
            setError(error,
                     QStringLiteral("could not add %1 to the archive")
                         .arg(QString::fromLocal8Bit(name)));
            return false;
        }
        bool ok = true;
        if (!inlineData.isEmpty())
            ok = zipWriteInFileInZip(m_zip, inlineData.constData(), unsigned(inlineData.size()))
                == ZIP_OK;
        if (dataFd >= 0) {
            QByteArray buffer(chunkSize, Qt::Uninitialized);
            for (;;) {
                const ssize_t count = ::read(dataFd, buffer.data(), buffer.size());
                if (count < 0 && errno == EINTR)
                    continue;
                if (count < 0) {
                    setError(error,
                             QStringLiteral("could not read %1: %2")
                                 .arg(QString::fromLocal8Bit(name), errnoText(errno)));
                    ok = false;
                    break;
                }
                if (count == 0)
                    break;
                if (zipWriteInFileInZip(m_zip, buffer.constData(), unsigned(count)) != ZIP_OK) {
                    setError(error,
                             QStringLiteral("could not write %1 to the archive")
                                 .arg(QString::fromLocal8Bit(name)));
                    ok = false;
                    break;
                }
            }
        }
        if (zipCloseFileInZip(m_zip) != ZIP_OK && ok) {
            setError(error,
                     QStringLiteral("could not finish %1 in the archive")
                         .arg(QString::fromLocal8Bit(name)));
            ok = false;
        }
        return ok;
    }

    std::optional<QByteArray> finish(QString *error)
    {
        const int result = zipClose(m_zip, nullptr);
        m_zip = nullptr;
        if (result != ZIP_OK) {
            setError(error, QStringLiteral("could not finish the archive"));
            return std::nullopt;
        }
        return m_bytes;
    }

private:
    QByteArray m_bytes;
    MemoryStream m_stream {&m_bytes};
    zlib_filefunc64_def m_functions {};
    zipFile m_zip = nullptr;
};

// Opens a regular file for reading; follows a final link only when asked.
FileDescriptor openRegularFile(const QByteArray &path, bool followLink, struct stat *info,
                               QString *error)
{
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    FileDescriptor fd(::open(path.constData(), flags));
    if (!fd.valid()) {
        setError(
            error,
            QStringLiteral("could not open %1: %2").arg(QFile::decodeName(path), errnoText(errno)));
        return FileDescriptor();
    }
    if (::fstat(fd.get(), info) != 0 || !S_ISREG(info->st_mode)) {
        setError(error, QStringLiteral("%1 is not a regular file").arg(QFile::decodeName(path)));
        return FileDescriptor();
    }
    return fd;
}

// Adds the entries below folder (relative name prefix) depth first; links are stored as links.
bool addFolderEntries(ZipWriter &writer, const QByteArray &folder, const QByteArray &prefix,
                      QString *error)
{
    DIR *dir = ::opendir(folder.constData());
    if (!dir) {
        setError(error,
                 QStringLiteral("could not list %1: %2")
                     .arg(QFile::decodeName(folder), errnoText(errno)));
        return false;
    }
    QList<QByteArray> names;
    while (dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());

    for (const QByteArray &name : names) {
        const QByteArray path = folder + '/' + name;
        const QByteArray entryName = prefix + name;
        struct stat info
        {
        };
        if (::lstat(path.constData(), &info) != 0) {
            setError(error,
                     QStringLiteral("could not read %1: %2")
                         .arg(QFile::decodeName(path), errnoText(errno)));
            return false;
        }
        if (S_ISDIR(info.st_mode)) {
            if (!writer.add(entryName + '/', info, -1, {}, error)
                || !addFolderEntries(writer, path, entryName + '/', error))
                return false;
        } else if (S_ISLNK(info.st_mode)) {
            QByteArray target(maxLinkTargetSize, Qt::Uninitialized);
            const ssize_t length = ::readlink(path.constData(), target.data(), target.size());
            if (length < 0 || length >= target.size()) {
                setError(error,
                         QStringLiteral("could not read the link %1").arg(QFile::decodeName(path)));
                return false;
            }
            target.truncate(length);
            if (!writer.add(entryName, info, -1, target, error))
                return false;
        } else if (S_ISREG(info.st_mode)) {
            struct stat opened
            {
            };
            FileDescriptor fd = openRegularFile(path, false, &opened, error);
            if (!fd.valid() || !writer.add(entryName, opened, fd.get(), {}, error))
                return false;
        } else {
            // Pipes, sockets and devices hold no content to keep; the archive cannot carry them.
            setError(error,
                     QStringLiteral("%1 is a special file and cannot be archived")
                         .arg(QFile::decodeName(path)));
            return false;
        }
    }
    return true;
}

// ---- reading ---------------------------------------------------------------------------------

struct Entry
{
    QByteArray name;
    QList<QByteArray> components;
    bool folder = false;
    bool link = false;
    mode_t mode = 0;
    std::time_t modified = 0;
    bool hasOwner = false;
    uid_t uid = 0;
    gid_t gid = 0;
    QByteArray linkTarget;
};

class ZipReader
{
public:
    explicit ZipReader(const QByteArray &zip)
        : m_bytes(zip)
    {
        m_functions = memoryFunctions(&m_stream);
        m_zip = unzOpen2_64("memory", &m_functions);
    }
    ~ZipReader()
    {
        if (m_zip)
            unzClose(m_zip);
    }
    bool valid() const { return m_zip != nullptr; }
    unzFile handle() const { return m_zip; }

private:
    QByteArray m_bytes;
    MemoryStream m_stream {&m_bytes};
    zlib_filefunc64_def m_functions {};
    unzFile m_zip = nullptr;
};

void readOwner(const QByteArray &extra, Entry *entry)
{
    qsizetype offset = 0;
    auto byteAt = [&extra](qsizetype i) { return quint32(quint8(extra.at(i))); };
    while (offset + 4 <= extra.size()) {
        const quint16 id = quint16(byteAt(offset) | (byteAt(offset + 1) << 8));
        const quint16 size = quint16(byteAt(offset + 2) | (byteAt(offset + 3) << 8));
        const qsizetype data = offset + 4;
        if (data + size > extra.size())
            return;
        if (id == unixOwnerExtraId && size == 11 && byteAt(data) == 1 && byteAt(data + 1) == 4
            && byteAt(data + 6) == 4) {
            auto word = [&](qsizetype at) {
                return byteAt(at) | (byteAt(at + 1) << 8) | (byteAt(at + 2) << 16)
                    | (byteAt(at + 3) << 24);
            };
            entry->uid = word(data + 2);
            entry->gid = word(data + 7);
            entry->hasOwner = true;
        }
        offset = data + size;
    }
}

// The entry's name split into components; false for names that could leave the target.
bool splitName(const QByteArray &name, QList<QByteArray> *components)
{
    if (name.isEmpty() || name.startsWith('/') || name.contains('\0'))
        return false;
    for (const QByteArray &part : name.split('/')) {
        if (part == "..")
            return false;
        if (!part.isEmpty() && part != ".")
            components->append(part);
    }
    return !components->isEmpty();
}

// A relative link target that, resolved from the link's own folder, stays inside the target.
bool linkStaysInside(const Entry &entry)
{
    if (entry.linkTarget.isEmpty() || entry.linkTarget.startsWith('/'))
        return false;
    qsizetype depth = entry.components.size() - 1;
    for (const QByteArray &part : entry.linkTarget.split('/')) {
        if (part == "..") {
            if (--depth < 0)
                return false;
        } else if (!part.isEmpty() && part != ".") {
            ++depth;
        }
    }
    return true;
}

bool readCurrentData(unzFile zip, QByteArray *data, qint64 cap)
{
    if (unzOpenCurrentFile(zip) != UNZ_OK)
        return false;
    QByteArray buffer(chunkSize, Qt::Uninitialized);
    int count = 0;
    while ((count = unzReadCurrentFile(zip, buffer.data(), unsigned(buffer.size()))) > 0) {
        data->append(buffer.constData(), count);
        if (data->size() > cap) {
            unzCloseCurrentFile(zip);
            return false;
        }
    }
    return unzCloseCurrentFile(zip) == UNZ_OK && count == 0;
}

// Reads every entry's header (and each link's target) and checks it; writes nothing.
bool readEntries(unzFile zip, QList<Entry> *entries, QString *error)
{
    int status = unzGoToFirstFile(zip);
    if (status == UNZ_END_OF_LIST_OF_FILE)
        return true;
    while (status == UNZ_OK) {
        unz_file_info64 info {};
        if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
            setError(error, QStringLiteral("the archive's directory is damaged"));
            return false;
        }
        QByteArray name(qsizetype(info.size_filename), Qt::Uninitialized);
        QByteArray extra(qsizetype(info.size_file_extra), Qt::Uninitialized);
        if (unzGetCurrentFileInfo64(zip, &info, name.data(), uLong(name.size()), extra.data(),
                                    uLong(extra.size()), nullptr, 0)
            != UNZ_OK) {
            setError(error, QStringLiteral("the archive's directory is damaged"));
            return false;
        }
        Entry entry;
        entry.name = name;
        if (!splitName(name, &entry.components)) {
            setError(error,
                     QStringLiteral("refused the entry \"%1\": it leaves the target folder")
                         .arg(QString::fromLocal8Bit(name)));
            return false;
        }
        const bool unixEntry = (info.version >> 8) == 3;
        const mode_t mode = unixEntry ? mode_t(info.external_fa >> 16) : 0;
        entry.folder = name.endsWith('/') || S_ISDIR(mode) || (info.external_fa & 0x10);
        entry.link = !entry.folder && S_ISLNK(mode);
        entry.mode = mode ? (mode & 07777) : (entry.folder ? 0755 : 0644);
        std::tm local {};
        local.tm_sec = int(info.tmu_date.tm_sec);
        local.tm_min = int(info.tmu_date.tm_min);
        local.tm_hour = int(info.tmu_date.tm_hour);
        local.tm_mday = int(info.tmu_date.tm_mday);
        local.tm_mon = int(info.tmu_date.tm_mon);
        local.tm_year = int(info.tmu_date.tm_year) - 1900;
        local.tm_isdst = -1;
        entry.modified = std::mktime(&local);
        readOwner(extra, &entry);
        if (entry.link) {
            if (!readCurrentData(zip, &entry.linkTarget, maxLinkTargetSize)) {
                setError(error,
                         QStringLiteral("the link entry \"%1\" is damaged")
                             .arg(QString::fromLocal8Bit(name)));
                return false;
            }
            if (!linkStaysInside(entry)) {
                setError(error,
                         QStringLiteral("refused the link \"%1\": it leads out of the "
                                        "target folder")
                             .arg(QString::fromLocal8Bit(name)));
                return false;
            }
        }
        entries->append(entry);
        status = unzGoToNextFile(zip);
    }
    if (status != UNZ_END_OF_LIST_OF_FILE) {
        setError(error, QStringLiteral("the archive's directory is damaged"));
        return false;
    }
    return true;
}

// Opens (creating or replacing links with folders) the folders of components below rootFd.
FileDescriptor openFolders(int rootFd, const QList<QByteArray> &components, QString *error)
{
    FileDescriptor current(::fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
    for (const QByteArray &part : components) {
        const int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        FileDescriptor next(::openat(current.get(), part.constData(), flags));
        if (!next.valid()) {
            struct stat info
            {
            };
            const bool exists
                = ::fstatat(current.get(), part.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0;
            if (exists && S_ISLNK(info.st_mode)) {
                if (::unlinkat(current.get(), part.constData(), 0) != 0) {
                    setError(error,
                             QStringLiteral("could not replace the link %1: %2")
                                 .arg(QString::fromLocal8Bit(part), errnoText(errno)));
                    return FileDescriptor();
                }
            } else if (exists) {
                setError(error,
                         QStringLiteral("%1 is in the way of a folder")
                             .arg(QString::fromLocal8Bit(part)));
                return FileDescriptor();
            }
            if (::mkdirat(current.get(), part.constData(), 0700) != 0 && errno != EEXIST) {
                setError(error,
                         QStringLiteral("could not create %1: %2")
                             .arg(QString::fromLocal8Bit(part), errnoText(errno)));
                return FileDescriptor();
            }
            next = FileDescriptor(::openat(current.get(), part.constData(), flags));
            if (!next.valid()) {
                setError(error,
                         QStringLiteral("could not open %1: %2")
                             .arg(QString::fromLocal8Bit(part), errnoText(errno)));
                return FileDescriptor();
            }
        }
        current = std::move(next);
    }
    return current;
}

QByteArray temporaryName(const QByteArray &name)
{
    return "." + name.left(100) + ".restore-"
        + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
}

// Owners are given back only when we may; otherwise the running user keeps them. A null name
// means the descriptor itself.
void applyOwner(int fd, const char *name, const Entry &entry)
{
    if (!entry.hasOwner || ::geteuid() != 0)
        return;
    if (name)
        ::fchownat(fd, name, entry.uid, entry.gid, AT_SYMLINK_NOFOLLOW);
    else
        ::fchown(fd, entry.uid, entry.gid);
}

void applyTimes(int fd, const char *name, const Entry &entry)
{
    const struct timespec times[2] = {{entry.modified, 0}, {entry.modified, 0}};
    ::utimensat(fd, name, times, AT_SYMLINK_NOFOLLOW);
}

bool writeFileEntry(unzFile zip, int folderFd, const Entry &entry, QString *error)
{
    const QByteArray &name = entry.components.last();
    const QByteArray temporary = temporaryName(name);
    FileDescriptor out(::openat(folderFd, temporary.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) {
        setError(error,
                 QStringLiteral("could not create %1: %2")
                     .arg(QString::fromLocal8Bit(entry.name), errnoText(errno)));
        return false;
    }
    bool ok = unzOpenCurrentFile(zip) == UNZ_OK;
    QByteArray buffer(chunkSize, Qt::Uninitialized);
    int count = 0;
    while (ok && (count = unzReadCurrentFile(zip, buffer.data(), unsigned(buffer.size()))) > 0) {
        const char *data = buffer.constData();
        qsizetype left = count;
        while (left > 0) {
            const ssize_t written = ::write(out.get(), data, size_t(left));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                ok = false;
                break;
            }
            data += written;
            left -= written;
        }
    }
    if (count < 0)
        ok = false;
    if (unzCloseCurrentFile(zip) != UNZ_OK)
        ok = false;
    if (ok) {
        ::fchmod(out.get(), entry.mode);
        applyOwner(out.get(), nullptr, entry);
        const struct timespec times[2] = {{entry.modified, 0}, {entry.modified, 0}};
        ::futimens(out.get(), times);
        ok = ::fsync(out.get()) == 0;
    }
    out.reset();
    if (ok && ::renameat(folderFd, temporary.constData(), folderFd, name.constData()) == 0)
        return true;
    const int saved = errno;
    ::unlinkat(folderFd, temporary.constData(), 0);
    setError(
        error,
        ok ? QStringLiteral("could not put %1 in place: %2")
                 .arg(QString::fromLocal8Bit(entry.name), errnoText(saved))
           : QStringLiteral("the entry \"%1\" is damaged").arg(QString::fromLocal8Bit(entry.name)));
    return false;
}

bool writeLinkEntry(int folderFd, const Entry &entry, QString *error)
{
    const QByteArray &name = entry.components.last();
    const QByteArray temporary = temporaryName(name);
    if (::symlinkat(entry.linkTarget.constData(), folderFd, temporary.constData()) != 0) {
        setError(error,
                 QStringLiteral("could not create the link %1: %2")
                     .arg(QString::fromLocal8Bit(entry.name), errnoText(errno)));
        return false;
    }
    applyOwner(folderFd, temporary.constData(), entry);
    applyTimes(folderFd, temporary.constData(), entry);
    if (::renameat(folderFd, temporary.constData(), folderFd, name.constData()) == 0)
        return true;
    setError(error,
             QStringLiteral("could not put the link %1 in place: %2")
                 .arg(QString::fromLocal8Bit(entry.name), errnoText(errno)));
    ::unlinkat(folderFd, temporary.constData(), 0);
    return false;
}

void finishFolder(int rootFd, const Entry &entry)
{
    QList<QByteArray> parents = entry.components;
    const QByteArray last = parents.takeLast();
    QString ignored;
    FileDescriptor parent = openFolders(rootFd, parents, &ignored);
    if (!parent.valid())
        return;
    FileDescriptor folder(
        ::openat(parent.get(), last.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid())
        return;
    ::fchmod(folder.get(), entry.mode);
    applyOwner(folder.get(), nullptr, entry);
    const struct timespec times[2] = {{entry.modified, 0}, {entry.modified, 0}};
    ::futimens(folder.get(), times);
}

// The target folder, created when missing; never reached through a link.
FileDescriptor openTarget(const QString &folder, QString *error)
{
    const QString absolute = QFileInfo(folder).absoluteFilePath();
    if (!SafeFileMove::entryExists(absolute) && !QDir().mkpath(absolute)) {
        setError(error, QStringLiteral("could not create the folder %1").arg(absolute));
        return FileDescriptor();
    }
    FileDescriptor fd(SafeFileMove::openFolderNoFollow(absolute));
    if (!fd.valid())
        setError(error,
                 QStringLiteral("the folder %1 cannot be reached without following a link "
                                "or is no folder: %2")
                     .arg(absolute, errnoText(errno)));
    return fd;
}

} // namespace

std::optional<QByteArray> QuarantineZipArchive::zipFolderContents(const QString &folder,
                                                                  QString *error)
{
    ZipWriter writer;
    if (!writer.valid()) {
        setError(error, QStringLiteral("could not start an archive"));
        return std::nullopt;
    }
    if (!addFolderEntries(writer, QFile::encodeName(folder), {}, error))
        return std::nullopt;
    return writer.finish(error);
}

std::optional<QByteArray> QuarantineZipArchive::zipFile(const QString &file, QString *error)
{
    ZipWriter writer;
    if (!writer.valid()) {
        setError(error, QStringLiteral("could not start an archive"));
        return std::nullopt;
    }
    struct stat info
    {
    };
    FileDescriptor fd = openRegularFile(QFile::encodeName(file), true, &info, error);
    if (!fd.valid())
        return std::nullopt;
    if (!writer.add(QFile::encodeName(QFileInfo(file).fileName()), info, fd.get(), {}, error))
        return std::nullopt;
    return writer.finish(error);
}

std::optional<QStringList> QuarantineZipArchive::entryNames(const QByteArray &zip, QString *error)
{
    ZipReader reader(zip);
    if (!reader.valid()) {
        setError(error, QStringLiteral("the data is no ZIP archive"));
        return std::nullopt;
    }
    QList<Entry> entries;
    if (!readEntries(reader.handle(), &entries, error))
        return std::nullopt;
    QStringList names;
    for (const Entry &entry : entries)
        names.append(QFile::decodeName(entry.name));
    return names;
}

bool QuarantineZipArchive::unzipData(const QByteArray &zip, const QString &folder, QString *error)
{
    ZipReader reader(zip);
    if (!reader.valid()) {
        setError(error, QStringLiteral("the data is no ZIP archive"));
        return false;
    }
    QList<Entry> entries;
    if (!readEntries(reader.handle(), &entries, error))
        return false;
    FileDescriptor root = openTarget(folder, error);
    if (!root.valid())
        return false;

    if (unzGoToFirstFile(reader.handle()) != UNZ_OK && !entries.isEmpty()) {
        setError(error, QStringLiteral("the archive's directory is damaged"));
        return false;
    }
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const Entry &entry = entries.at(i);
        if (i > 0 && unzGoToNextFile(reader.handle()) != UNZ_OK) {
            setError(error, QStringLiteral("the archive's directory is damaged"));
            return false;
        }
        QList<QByteArray> parents = entry.components;
        if (!entry.folder)
            parents.removeLast();
        FileDescriptor parent = openFolders(root.get(), parents, error);
        if (!parent.valid())
            return false;
        if (entry.folder)
            continue;
        if (entry.link ? !writeLinkEntry(parent.get(), entry, error)
                       : !writeFileEntry(reader.handle(), parent.get(), entry, error))
            return false;
    }
    // Folder modes and times last, deepest first, so read-only folders do not block their
    // contents and writing the contents does not change the times again.
    for (qsizetype i = entries.size() - 1; i >= 0; --i) {
        if (entries.at(i).folder)
            finishFolder(root.get(), entries.at(i));
    }
    return true;
}
