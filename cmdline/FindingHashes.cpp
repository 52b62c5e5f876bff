/*
 * Builds every finding's hash in one pass. The constructor first gives each distinct file one
 * place in m_files (placeOf), recording for each path the places it covers. hashFiles then sizes
 * m_fileHashes to match, and the calling thread and its helpers claim batches of places from a
 * shared atomic counter, each thread writing only its own places. Once the threads are joined,
 * unreadable files are logged and each finding's hash is built from its places, or the finding is
 * listed as unhashed.
 */
#include "cmdline/FindingHashes.h"

#include "base/FileMD5Hash.h"
#include "base/FileManagerExtensions.h"
#include "base/MD5Digest.h"
#include "base/SharedFilePass.h"
#include "base/StringExtensions.h"
#include "base/SystemLogger.h"
#include "base/Utility.h"
#include "platform/FileDescriptor.h"
#include "platform/FolderHandle.h"
#include "platform/MachineRoot.h"
#include "platform/ProductSettings.h"
#include "platform/RegularFile.h"

#include <QFile>

#include <algorithm>
#include <system_error>
#include <thread>

namespace {
// Files a thread takes at once: neighbours in a listing mostly share a folder, which the
// thread then opens once.
constexpr qsizetype filesPerClaim = 8;

// A year at most: any longer limit is none, and the sum stays within the clock's range.
FindingHashes::Clock::time_point deadlineAfter(double seconds)
{
    // 365 days is 31,536,000 seconds; a limit of 1e12 seconds is cut to that before the cast to
    // clock ticks.
    const std::chrono::duration<double> limit(std::min(seconds, 365.0 * 24 * 60 * 60));
    return FindingHashes::Clock::now()
        + std::chrono::duration_cast<FindingHashes::Clock::duration>(limit);
}
} // namespace

// One thread's reading state, kept from file to file.
struct FindingHashes::Reader
{
    // Reused for every file one thread reads, so no file allocates its own digest or buffer.
    MD5Digest digest;
    QByteArray buffer {FileMD5Hash::chunkSize, Qt::Uninitialized};
    FileDescriptor machineRoot;
    QString folderPath;
    FileDescriptor folder;

    // A file of the machine is opened through its folder's handle, no link followed on the way.
    RegularFile::Opened open(const QString &path)
    {
        const qsizetype slash = path.lastIndexOf(u'/');
        // A path with no slash, a file right under "/" such as "/a" (slash 0), or one
        // MachineRoot::holdsPath rejects is opened by its path.
        if (slash <= 0 || !MachineRoot::holdsPath(path))
            return RegularFile::openWithoutLink(path);
        const QString folderOfFile = path.left(slash);
        if (!folder.valid() || folderOfFile != folderPath) {
            folder = FolderHandle::openInMachine(QFile::encodeName(folderOfFile), machineRoot);
            folderPath = folderOfFile;
        }
        // A folder that cannot be opened makes each of its files unreadable; the test above
        // retries opening it for the next file.
        if (!folder.valid())
            return RegularFile::Opened();
        return RegularFile::openAt(folder.get(), QFile::encodeName(path.mid(slash + 1)), path);
    }
};

FindingHashes::FindingHashes(const QStringList &paths, int threads, double timeLimitSeconds)
    : m_timeLimitSeconds(timeLimitSeconds > 0 ? timeLimitSeconds : configuredTimeLimitSeconds())
    , m_deadline(deadlineAfter(m_timeLimitSeconds))
{
    QHash<QString, Finding> findings;
    QStringList order;
    for (const QString &path : paths) {
        if (findings.contains(path))
            continue;
        order.append(path);
        Finding finding;
        if (Utility::folderExists(path)) {
            finding.folder = true;
            // A file already placed by an earlier finding keeps its place, so it is read only
            // once.
            for (const QString &file : FileManagerExtensions::enumerateFilesAtPath(path, -1, 0))
                finding.files.push_back(placeOf(file));
        } else if (Utility::fileExists(path)) {
            finding.files.push_back(placeOf(path));
        }
        // A path that is neither folder nor file keeps an empty finding, which hashes to "".
        findings.insert(path, std::move(finding));
    }
    hashFiles(threads > 0 ? threads : SharedFilePass::configuredThreads());
    logUnhashedFiles();
    for (const QString &path : std::as_const(order)) {
        const Finding &finding = *findings.constFind(path);
        // One late file leaves the whole finding without a hash, never a partial folder hash.
        if (!isLate(finding)) {
            m_hashOfPath.insert(path, hashOfFinding(finding));
            continue;
        }
        m_unhashed.append(path);
        SystemLogger::instance().warn(
            "Not hashed within %s seconds (Scan/ResultsHashTimeLimit); its hash in the scan "
            "results is empty: %s",
            qUtf8Printable(QString::number(m_timeLimitSeconds)), qUtf8Printable(path));
    }
}

double FindingHashes::configuredTimeLimitSeconds()
{
    return ProductSettings::positiveSeconds(QStringLiteral("Scan/ResultsHashTimeLimit"),
                                            defaultTimeLimitSeconds);
}

// A hash left empty, or a folder's hash without it, is never a silent gap; a file the time
// limit kept from being read is told with its finding.
void FindingHashes::logUnhashedFiles() const
{
    for (qsizetype place = 0; place < m_files.size(); ++place) {
        const FileHash &file = m_fileHashes[size_t(place)];
        // Late files are named with their finding in the constructor, so only unreadable ones are
        // logged here.
        if (!file.md5 && !file.late)
            SystemLogger::instance().warn("Cannot hash %s for the scan results",
                                          qUtf8Printable(m_files.at(place)));
    }
}

bool FindingHashes::isLate(const Finding &finding) const
{
    return std::any_of(finding.files.cbegin(), finding.files.cend(),
                       [this](qsizetype place) { return m_fileHashes[size_t(place)].late; });
}

QString FindingHashes::hashOf(const QString &path) const
{
    return m_hashOfPath.value(path, QStringLiteral(""));
}

QString FindingHashes::hashOfFinding(const Finding &finding) const
{
    if (!finding.folder) {
        if (finding.files.empty())
            return QStringLiteral("");
        return m_fileHashes[size_t(finding.files.front())].md5.value_or(QStringLiteral(""));
    }
    QString hashes;
    // An unreadable file adds no text: files hashing to A, none and C give the MD5 of "AC".
    for (const qsizetype place : finding.files)
        hashes += m_fileHashes[size_t(place)].md5.value_or(QString());
    return StringExtensions::md5(hashes);
}

qsizetype FindingHashes::placeOf(const QString &file)
{
    const auto known = m_placeOfFile.constFind(file);
    if (known != m_placeOfFile.cend())
        return *known;
    m_files.append(file);
    m_placeOfFile.insert(file, m_files.size() - 1);
    return m_files.size() - 1;
}

void FindingHashes::hashFiles(int threads)
{
    // Sized before any thread starts, so each thread writes its own slots without reallocation.
    m_fileHashes.assign(size_t(m_files.size()), FileHash());
    if (m_files.isEmpty())
        return;
    // Rounded up: 20 files make 3 claims, so at most 3 threads run even if 8 are asked for.
    const qsizetype claims = (m_files.size() + filesPerClaim - 1) / filesPerClaim;
    const int count = int(std::clamp<qsizetype>(claims, 1, threads));
    std::atomic<qsizetype> next {0};
    std::vector<std::thread> helpers;
    for (int i = 1; i < count; ++i) {
        try {
            helpers.emplace_back([this, &next] { hashClaims(next); });
        } catch (const std::system_error &error) {
            // Fewer threads only take longer.
            SystemLogger::instance().warn("Hashing the findings on fewer threads: %s",
                                          error.what());
            break;
        }
    }
    hashClaims(next);
    for (std::thread &helper : helpers)
        helper.join();
}

FindingHashes::FileHash FindingHashes::hash(Reader &reader, const QString &path)
{
    FileHash result;
    // Past the deadline the remaining files are marked late without being opened, so the pass ends
    // soon.
    if (!inTime()) {
        result.late = true;
        return result;
    }
    const RegularFile::Opened file = reader.open(path);
    if (!file.ok())
        return result;
    ++m_filesRead;
    // The callback lets a long read stop mid-file, setting late.
    result.md5 = FileMD5Hash::openedFileMD5(
        file, reader.digest, reader.buffer, [this] { return inTime(); }, &result.late);
    return result;
}

// Each place is written by the one thread that claimed it.
void FindingHashes::hashClaims(std::atomic<qsizetype> &next)
{
    Reader reader;
    for (;;) {
        // The counter may pass the end: with 20 files the claims start at 0, 8 and 16, the last
        // ending at 20, and any later claim returns.
        const qsizetype first = next.fetch_add(filesPerClaim);
        if (first >= m_files.size())
            return;
        const qsizetype end = std::min(first + filesPerClaim, m_files.size());
        for (qsizetype place = first; place < end; ++place)
            m_fileHashes[size_t(place)] = hash(reader, m_files.at(place));
    }
}
