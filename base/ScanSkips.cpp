/*
 * Keeps the per-scan record of what could not be searched as one process-wide object. begin()
 * resets it and hooks RegularFile's too-large callback so oversized files are noted. note() counts
 * each subject once by a 128-bit BLAKE2s digest and names the first namedPerScan in the leveled
 * log. end() unhooks the callback and logs one line for the rest. summary() and summaryFor() build
 * the status line from the count and the current log file, and mountLines() builds the lines for
 * users' file systems inside a scanned disk. The mutex guards only the counters; logging happens
 * after it is released.
 */
#include "base/ScanSkips.h"

#include "base/StringExtensions.h"
#include "base/SystemLogger.h"
#include "platform/EscapedText.h"
#include "platform/RegularFile.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFile>

#include <algorithm>

namespace {
// Subjects remembered to count each once; past this many every further note counts.
constexpr qsizetype rememberedSubjects = 100000;

// A digest no two names share in practice, even names made to: a short hash let look-alike
// paths pass as one, and the later ones went uncounted.
QByteArray subjectKey(const QString &subject)
{
    // The digest is taken over the string's UTF-16 code units, so equal strings always give the
    // same key.
    const QByteArrayView units(reinterpret_cast<const char *>(subject.utf16()),
                               subject.size() * qsizetype(sizeof(char16_t)));
    return QCryptographicHash::hash(units, QCryptographicHash::Blake2s_128);
}
} // namespace

ScanSkips &ScanSkips::instance()
{
    static ScanSkips skips;
    return skips;
}

void ScanSkips::begin()
{
    {
        QMutexLocker lock(&m_lock);
        m_active = true;
        m_subjects.clear();
        m_count = 0;
    }
    // Installed after the counts are reset, so a size refusal in this scan counts against the
    // fresh set.
    RegularFile::setTooLargeObserver([](const QString &path, qint64 cap) {
        const QString why = QStringLiteral("larger than %1 bytes").arg(cap);
        // A file read just as the scan ends is still said.
        if (!ScanSkips::instance().note(path, why))
            qWarning().noquote() << QStringLiteral("Skipped %1: %2").arg(path, why);
    });
}

void ScanSkips::end()
{
    // Removed before the scan is marked over, so RegularFile stops reporting first.
    RegularFile::setTooLargeObserver(nullptr);
    qint64 unnamed = 0;
    {
        QMutexLocker lock(&m_lock);
        // A second end(), or one without begin(), returns here and logs nothing.
        if (!m_active)
            return;
        m_active = false;
        // Only the items past the named ones are summed. Example: 27 items noted with namedPerScan
        // 20 gives 7; 15 noted gives 0 and no line.
        unnamed = m_count - std::min(m_count, namedPerScan);
    }
    if (unnamed > 0)
        SystemLogger::instance().warn("Not searched: %lld more items, not named", unnamed);
}

bool ScanSkips::active() const
{
    QMutexLocker lock(&m_lock);
    return m_active;
}

bool ScanSkips::note(const QString &subject, const QString &why, const QString &line)
{
    const QByteArray key = subjectKey(subject);
    qint64 count = 0;
    {
        QMutexLocker lock(&m_lock);
        if (!m_active)
            return false;
        // A subject seen before in this scan is reported as handled but neither counted again nor
        // logged.
        if (m_subjects.contains(key))
            return true;
        // Past 100000 remembered digests, new subjects are still counted but not remembered, so a
        // repeat of one of them counts again.
        if (m_subjects.size() < rememberedSubjects)
            m_subjects.insert(key);
        // The count is taken under the lock, so each new subject gets its own position and only
        // one gets position namedPerScan.
        count = ++m_count;
    }
    // The leveled log escapes the whole line.
    if (count > namedPerScan)
        return true;
    const QString shown
        = line.isEmpty() ? QStringLiteral("Not searched: %1: %2").arg(subject, why) : line;
    // The line at position namedPerScan carries the notice that further items are only counted;
    // later positions log nothing.
    SystemLogger::instance().warn("%s%s", qUtf8Printable(shown),
                                  count == namedPerScan ? " (further items are counted, not named)"
                                                        : "");
    return true;
}

qint64 ScanSkips::count() const
{
    QMutexLocker lock(&m_lock);
    return m_count;
}

QString ScanSkips::summary() const
{
    return summaryFor(count(), SystemLogger::instance().currentLogFilePath());
}

QString ScanSkips::summaryFor(qint64 count, const QString &logFile)
{
    // Zero or a negative count gives an empty string. Example: 1 gives "1 item could not be
    // searched; see <log file>", 3 gives "3 items ...", with control characters in the path
    // escaped.
    if (count <= 0)
        return QString();
    return QStringLiteral("%1 %2 could not be searched; see %3")
        .arg(count)
        .arg(count == 1 ? QStringLiteral("item") : QStringLiteral("items"),
             StringExtensions::escapingControlCharacters(logFile));
}

QStringList ScanSkips::mountLines(const QList<UserMounts::Mount> &mounts, const QString &root)
{
    constexpr qsizetype named = 8;
    const QByteArray rootBytes = QFile::encodeName(root);
    // Comparing with a trailing slash keeps a mount at "/mnt/data2" from passing as inside
    // "/mnt/data", and a root of "/" stays "/".
    const QByteArray prefix = rootBytes.endsWith('/') ? rootBytes : rootBytes + '/';
    QStringList lines;
    qsizetype more = 0;
    for (const UserMounts::Mount &mount : mounts) {
        if (!mount.mountPoint.startsWith(prefix))
            continue; // not part of the scanned disk
        // Only the first eight mounts inside the disk get a line each; the rest go into the one
        // closing count.
        if (lines.size() == named) {
            ++more;
            continue;
        }
        // A mountedBy of uid_t(-1) is shown as an unknown user and 0 as root.
        const QString user = mount.mountedBy == uid_t(-1) ? QStringLiteral("an unknown user")
            : mount.mountedBy == 0                        ? QStringLiteral("root")
                                   : QStringLiteral("uid %1").arg(mount.mountedBy);
        lines.append(QStringLiteral("Not searched: %1: a file system that %2 mounted")
                         .arg(UserMounts::shownPoint(mount.mountPoint, mount.pointCut), user));
    }
    if (more > 0)
        lines.append(
            QStringLiteral("Not searched: %1 more file systems that users mounted").arg(more));
    return lines;
}
