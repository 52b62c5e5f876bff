/*
 * An spdlog sink that appends lines to log files named by an identifier and the UTC minute each
 * file was created. It rolls to a new file when the current one reaches maximumFileSize or
 * outlives rollingPeriod. Before each line it closes a file that is due and, if no file is open,
 * prefers to continue the newest existing one over creating another. New files are created
 * exclusively, with a sequence suffix when the name is taken, and set-up and every creation prune
 * the oldest files beyond the count and total-size limits. The folder is walked again from "/" for
 * each file opened, and entries are opened, listed and deleted relative to that descriptor without
 * following links.
 */
#include "base/RollingFileSink.h"

#include "platform/FileDescriptor.h"
#include "platform/FolderChain.h"
#include "platform/FolderHandle.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Minute precision: files begun in the same minute differ only by their sequence suffix.
const QString nameTimeFormat = QStringLiteral("yyyy-MM-dd HH-mm");

qint64 toMSecs(RollingFileSink::TimePoint time)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

RollingFileSink::TimePoint fromMSecs(qint64 msecs)
{
    return RollingFileSink::TimePoint(std::chrono::milliseconds(msecs));
}

[[noreturn]] void raise(const QString &what, int error)
{
    // spdlog reports sink failures as spdlog_ex, carrying errno.
    throw spdlog::spdlog_ex(what.toStdString(), error);
}

// The log folder walked from "/" now, by the one link rule: a link a user swaps in later is
// caught at the next file opened, listed or deleted.
FileDescriptor openLogFolder(const QString &folder, bool create, QString *why)
{
    FolderChain::Options options;
    options.create = create;
    options.folderMode = 0777; // less the umask, as any folder the user makes
    return std::move(FolderChain::walk(folder, options, why).folder);
}

} // namespace

RollingFileSink::RollingFileSink(const QString &folder, const QString &identifier,
                                 RollingFileRules rules, Clock clock)
    : m_folder(folder)
    , m_identifier(identifier)
    , m_rules(rules)
    , m_clock(std::move(clock))
{
    // The file count is applied once at set-up, before the first line.
    QString why;
    // create is false: set-up only prunes an existing folder and never makes one.
    const FileDescriptor logFolder = openLogFolder(m_folder, false, &why);
    if (logFolder.valid())
        deleteOldFiles(logFolder.get());
}

RollingFileSink::~RollingFileSink()
{
    closeFile();
}

QString RollingFileSink::currentFilePath()
{
    // mutex_ is the lock spdlog's base sink holds around sink_it_, so this read never sees a path
    // half-way through a roll.
    std::lock_guard lock(mutex_);
    return m_path;
}

QString RollingFileSink::fileNameFor(const QString &identifier, TimePoint creation)
{
    // UTC keeps names identical whatever the local zone, and logFilesOldestFirst parses them back
    // as UTC.
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(toMSecs(creation), QTimeZone::utc());
    return identifier + QLatin1Char(' ') + utc.toString(nameTimeFormat) + QStringLiteral(".log");
}

QByteArray RollingFileSink::formatLine(TimePoint time, std::string_view message)
{
    // Line time stamps use local time and millisecond precision, unlike file names.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(toMSecs(time));
    QByteArray line = local.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss:zzz")).toUtf8();
    line += "  ";
    line.append(message.data(), qsizetype(message.size()));
    line += '\n';
    return line;
}

void RollingFileSink::sink_it_(const spdlog::details::log_msg &message)
{
    const TimePoint now = m_clock();
    // Due files are checked only when a line arrives, so a period that ends while nothing is
    // logged takes effect at the next line.
    if (m_fd >= 0 && currentFileIsDue(now))
        closeFile();
    if (m_fd < 0)
        openFile(now);
    const QByteArray line
        = formatLine(message.time, {message.payload.data(), message.payload.size()});
    // One write per line (O_APPEND), so lines of several writers never interleave.
    if (!writeAll(m_fd, line))
        raise(QStringLiteral("cannot write to ") + m_path, errno);
    // m_size starts from the file's size when continuing, so it counts earlier writers' bytes as
    // well as this sink's.
    m_size += line.size();
    // A full file is archived at once; the next line goes to a new one.
    if (m_size >= m_rules.maximumFileSize) {
        closeFile();
        // continueNewestFile refuses the file just filled, because its size is at the limit, so a
        // new file is begun.
        openFile(now);
    }
}

bool RollingFileSink::currentFileIsDue(TimePoint now) const
{
    // With a one-hour period, a file created at 10:00 is due from 11:00; if the clock goes back,
    // the difference is negative and only size can make it due.
    return m_size >= m_rules.maximumFileSize || now - m_creation >= m_rules.rollingPeriod;
}

void RollingFileSink::openFile(TimePoint now)
{
    QString why;
    const FileDescriptor folder = openLogFolder(m_folder, true, &why);
    if (!folder.valid())
        raise(QStringLiteral("cannot open the log folder %1: %2").arg(m_folder, why), errno);
    if (!continueNewestFile(folder.get(), now))
        beginNewFile(folder.get(), now);
}

bool RollingFileSink::continueNewestFile(int folder, TimePoint now)
{
    const QList<LogFile> files = logFilesOldestFirst(folder);
    if (files.isEmpty())
        return false;
    const LogFile &newest = files.last();
    // A file dated after now, for instance after the clock went back, is not continued.
    if (newest.size >= m_rules.maximumFileSize || now - newest.creation >= m_rules.rollingPeriod
        || now < newest.creation)
        return false;
    // O_NOFOLLOW refuses a link swapped in under the name, and O_NONBLOCK keeps a FIFO from
    // blocking the open; the fstat check then rejects anything that is not a regular file.
    FileDescriptor fd(::openat(folder, QFile::encodeName(newest.name).constData(),
                               O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status;
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    m_fd = fd.release();
    m_path = m_folder + QLatin1Char('/') + newest.name;
    // The creation time comes from the name's minute, so the period is measured from the start of
    // that minute.
    m_creation = newest.creation;
    m_size = status.st_size;
    return true;
}

void RollingFileSink::beginNewFile(int folder, TimePoint now)
{
    const QString baseName = fileNameFor(m_identifier, now);
    const QString stem = baseName.chopped(4);
    // Sequence 1 is the bare name; later ones insert " 2", " 3" and so on before ".log", matching
    // the optional group the listing parses.
    for (int sequence = 1; sequence < 10000; ++sequence) {
        const QString name = sequence == 1
            ? baseName
            : stem + QLatin1Char(' ') + QString::number(sequence) + QStringLiteral(".log");
        const QString path = m_folder + QLatin1Char('/') + name;
        const int fd
            = ::openat(folder, QFile::encodeName(name).constData(),
                       O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            raise(QStringLiteral("cannot create ") + path, errno);
        m_fd = fd;
        m_path = path;
        m_creation = now;
        m_size = 0;
        // Pruning runs after m_path is set, so the new file counts toward the limits but is
        // spared.
        deleteOldFiles(folder);
        return;
    }
    // Sequences 1 to 9999 for this minute are all taken.
    raise(QStringLiteral("no free log file name in ") + m_folder, EEXIST);
}

void RollingFileSink::closeFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Reset even when already closed, so a second call, such as the destructor's, does nothing.
    m_fd = -1;
}

QList<RollingFileSink::LogFile> RollingFileSink::logFilesOldestFirst(int folder) const
{
    static const QRegularExpression tail(
        QStringLiteral("^ (\\d{4}-\\d{2}-\\d{2} \\d{2}-\\d{2})(?: (\\d+))?\\.log$"));
    QList<LogFile> files;
    const std::optional<QList<QByteArray>> names = FolderHandle::entryNames(folder);
    // A folder that cannot be listed yields no files, so nothing is continued or deleted.
    for (const QByteArray &encoded : names.value_or(QList<QByteArray>())) {
        const QString name = QFile::decodeName(encoded);
        if (!name.startsWith(m_identifier))
            continue;
        const QRegularExpressionMatch match = tail.match(name.mid(m_identifier.size()));
        if (!match.hasMatch())
            continue;
        struct stat status
        {
        };
        // Links and other non-regular entries never count as log files, so they are neither
        // continued nor deleted.
        if (::fstatat(folder, encoded.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(status.st_mode))
            continue;
        QDateTime created = QDateTime::fromString(match.captured(1), nameTimeFormat);
        // The name's time is parsed without a zone and then marked UTC, matching how fileNameFor
        // wrote it.
        created.setTimeZone(QTimeZone::utc());
        // An impossible field such as minute 61 fails to parse, and the entry is skipped.
        if (!created.isValid())
            continue;
        // A name without a suffix is sequence 1, the first file of its minute.
        const int sequence = match.hasCaptured(2) ? match.captured(2).toInt() : 1;
        files.append(
            {name, fromMSecs(created.toMSecsSinceEpoch()), sequence, qint64(status.st_size)});
    }
    std::sort(files.begin(), files.end(), [](const LogFile &a, const LogFile &b) {
        // Same-minute files sort by numeric sequence, so " 10" comes after " 9".
        return a.creation != b.creation ? a.creation < b.creation : a.sequence < b.sequence;
    });
    return files;
}

void RollingFileSink::deleteOldFiles(int folder)
{
    QList<LogFile> others = logFilesOldestFirst(folder);
    qsizetype count = others.size();
    // count and total include the file in use: with a limit of 5 files and six present, the oldest
    // one that is not in use is removed.
    qint64 total = 0;
    for (const LogFile &file : others)
        total += file.size;
    // The file in use counts towards the limits but is never deleted.
    others.removeIf(
        [this](const LogFile &file) { return m_folder + QLatin1Char('/') + file.name == m_path; });
    // Deletes oldest first until both limits hold or only the file in use is left, so the folder
    // can stay over quota when that file alone exceeds it.
    while (!others.isEmpty()
           && (count > m_rules.maximumNumberOfFiles || total > m_rules.totalSizeQuota)) {
        const LogFile oldest = others.takeFirst();
        // A file that cannot be deleted still counts; the next roll tries again.
        if (::unlinkat(folder, QFile::encodeName(oldest.name).constData(), 0) != 0
            && errno != ENOENT)
            continue;
        --count;
        total -= oldest.size;
    }
}
