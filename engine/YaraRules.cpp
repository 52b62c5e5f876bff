/*
 * Wraps the YARA library's compiled rules. It initialises the library once per process, compiles
 * one or more rule texts under namespaces while collecting errors through a callback, and saves or
 * loads compiled rules through byte streams held in memory. fileMatches scans one regular file,
 * counting the matching and non-matching rules reported and stopping at the first miss. A Scanner
 * keeps one library scanner over the same rules and counts matches per namespace.
 * passingNamespaces compares those counts with each namespace's number of public rules, then
 * resets only the counters it touched. A scan error or timeout is logged and counts as no match.
 */
#include "YaraRules.h"

#include "platform/FileDescriptor.h"
#include "platform/ProductSettings.h"
#include "platform/RegularFile.h"

#include <QDebug>
#include <QFile>
#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <yara.h>

namespace {
// One kind per scanned file's outcome: a scan bounds the lines of each kind.
Q_LOGGING_CATEGORY(lcYaraScans, "tessaly.engine.yara.scans")

struct CompileLog
{
    QStringList errors;
};

// Errors go into the CompileLog passed as user data, and warnings only reach the debug log. Every
// exception is swallowed because the function is noexcept and runs inside the library's frames.
void recordCompilerMessage(int level, const char *file, int line, const YR_RULE *,
                           const char *message, void *userData) noexcept
{
    try {
        auto *log = static_cast<CompileLog *>(userData);
        const QString text
            = QStringLiteral("line %1: %2").arg(line).arg(QString::fromUtf8(message));
        if (level == YARA_ERROR_LEVEL_ERROR)
            log->errors.append(text);
        else
            qDebug().noquote() << "YARA warning," << text;
    } catch (...) {
    }
}

// Any value that is not a number, or is zero or negative, falls back to defaultTimeoutSeconds. For
// example, "0" or "abc" gives 10, and "30" gives 30.
int configuredTimeoutSeconds()
{
    bool ok = false;
    const int seconds = ProductSettings::value(QStringLiteral("Scan/YaraTimeout"),
                                               YaraRules::defaultTimeoutSeconds)
                            .toInt(&ok);
    return ok && seconds > 0 ? seconds : YaraRules::defaultTimeoutSeconds;
}

// A scan that ran out of time is no match; the log names the file.
void logScanFailure(int result, const QString &path, int timeoutSeconds)
{
    // A timeout and any other error get separate messages. ERROR_SUCCESS logs nothing, so callers
    // may pass every result here.
    if (result == ERROR_SCAN_TIMEOUT)
        qCWarning(lcYaraScans).noquote()
            << QStringLiteral("YARA scan of %1 stopped after %2 s; taken as no "
                              "match")
                   .arg(path)
                   .arg(timeoutSeconds);
    else if (result != ERROR_SUCCESS)
        qCWarning(lcYaraScans).noquote()
            << QStringLiteral("YARA scan of %1 failed (error %2); taken as no "
                              "match")
                   .arg(path)
                   .arg(result);
}

// The include callback returns null for every request, so any include directive in a rule text
// fails to compile.
const char *refuseInclude(const char *, const char *, const char *, void *) noexcept
{
    return nullptr;
}

// There is nothing to free, because refuseInclude never hands out a buffer.
void releaseInclude(const char *, void *) noexcept { }

// Byte streams in memory for the library's saving and loading of compiled rules.
struct ReadStream
{
    // This is held by reference, so the bytes must outlive the load that reads them.
    const QByteArray &bytes;
    qsizetype position = 0;
};

// It reads like fread and copies whole elements only. With 10 bytes left, size 4 and count 3, it
// copies min(3, 10/4 = 2) = 2 elements, which is 8 bytes, and advances the position by 8. A size
// of zero returns 0 before the division.
size_t readFromBytes(void *into, size_t size, size_t count, void *userData) noexcept
{
    auto *stream = static_cast<ReadStream *>(userData);
    if (size == 0)
        return 0;
    const size_t whole = std::min(count, size_t(stream->bytes.size() - stream->position) / size);
    std::memcpy(into, stream->bytes.constData() + stream->position, whole * size);
    stream->position += qsizetype(whole * size);
    return whole;
}

// It returns count when the append succeeds. It returns 0 when appending throws, which the library
// sees as a short write, so saving fails.
size_t writeToBytes(const void *from, size_t size, size_t count, void *userData) noexcept
{
    try {
        static_cast<QByteArray *>(userData)->append(static_cast<const char *>(from),
                                                    qsizetype(size * count));
        return count;
    } catch (...) {
        return 0;
    }
}

struct ScanOutcome
{
    int matched = 0;
    int missed = 0;
};

// The callback for fileMatches, with user data pointing at a ScanOutcome.
int scanCallback(YR_SCAN_CONTEXT *, int message, void *, void *userData) noexcept
{
    auto *outcome = static_cast<ScanOutcome *>(userData);
    switch (message) {
    case CALLBACK_MSG_RULE_MATCHING:
        ++outcome->matched;
        return CALLBACK_CONTINUE;
    case CALLBACK_MSG_RULE_NOT_MATCHING:
        ++outcome->missed;
        return CALLBACK_ABORT; // one public rule missed: the file cannot pass
    default:
        return CALLBACK_CONTINUE; // module imports, scan end, console lines
    }
}
} // namespace

// call_once makes concurrent first callers wait for one yr_initialize. A failure is remembered and
// never retried, and yr_finalize is registered at exit only after success.
bool YaraRules::initializeLibrary()
{
    static bool ready = false;
    static std::once_flag once;
    std::call_once(once, [] {
        ready = yr_initialize() == ERROR_SUCCESS;
        if (ready)
            std::atexit([] { yr_finalize(); });
        else
            qWarning() << "The YARA library could not be initialised";
    });
    return ready;
}

YaraRules::YaraRules()
    : m_timeoutSeconds(configuredTimeoutSeconds())
{
}

// A failed load leaves m_rules null, so the destructor frees nothing and the caller gets null.
std::unique_ptr<YaraRules> YaraRules::fromCompiled(const QByteArray &compiled)
{
    if (!initializeLibrary())
        return nullptr;
    std::unique_ptr<YaraRules> rules(new YaraRules());
    ReadStream source {compiled};
    YR_STREAM stream {&source, readFromBytes, nullptr};
    if (yr_rules_load_stream(&stream, &rules->m_rules) != ERROR_SUCCESS) {
        rules->m_rules = nullptr;
        return nullptr;
    }
    return rules;
}

QByteArray YaraRules::compiledBytes() const
{
    QByteArray bytes;
    // The stream has only a write function; writeToBytes appends every block to `bytes`.
    YR_STREAM stream {&bytes, nullptr, writeToBytes};
    if (!m_rules || yr_rules_save_stream(m_rules, &stream) != ERROR_SUCCESS)
        return {};
    return bytes;
}

YaraRules::YaraRules(const QString &ruleText, const QString &nameSpace)
    : m_timeoutSeconds(configuredTimeoutSeconds())
{
    compile({{ruleText, nameSpace}});
}

YaraRules::YaraRules(const QList<std::pair<QString, QString>> &textsByNamespace)
    : m_timeoutSeconds(configuredTimeoutSeconds())
{
    compile(textsByNamespace);
}

void YaraRules::compile(const QList<std::pair<QString, QString>> &textsByNamespace)
{
    if (!initializeLibrary()) {
        m_errors.append(QStringLiteral("library not initialised"));
        return;
    }
    YR_COMPILER *compiler = nullptr;
    if (yr_compiler_create(&compiler) != ERROR_SUCCESS) {
        m_errors.append(QStringLiteral("no compiler"));
        return;
    }
    CompileLog log;
    yr_compiler_set_callback(compiler, recordCompilerMessage, &log);
    yr_compiler_set_include_callback(compiler, refuseInclude, releaseInclude, nullptr);
    int errorCount = 0;
    for (const auto &[ruleText, nameSpace] : textsByNamespace) {
        const QByteArray text = ruleText.toUtf8();
        const QByteArray space = nameSpace.toUtf8();
        // The return value is the number of errors in this source. An empty namespace name passes
        // null, so the library uses its default namespace.
        errorCount = yr_compiler_add_string(compiler, text.constData(),
                                            space.isEmpty() ? nullptr : space.constData());
        // After an error the compiler takes no more sources.
        if (errorCount != 0 || !log.errors.isEmpty())
            break;
    }
    m_errors = log.errors;
    if (errorCount == 0 && m_errors.isEmpty()) {
        if (yr_compiler_get_rules(compiler, &m_rules) != ERROR_SUCCESS) {
            m_rules = nullptr;
            m_errors.append(QStringLiteral("rules could not be taken from the compiler"));
        }
    } else if (m_errors.isEmpty()) {
        m_errors.append(QStringLiteral("%1 compile errors").arg(errorCount));
    }
    // The compiler is destroyed on every path after it was created. Rules taken from it are kept
    // in m_rules and freed by the destructor.
    yr_compiler_destroy(compiler);
}

YaraRules::~YaraRules()
{
    if (m_rules)
        yr_rules_destroy(m_rules);
}

bool YaraRules::fileMatches(const QString &path) const
{
    if (!m_rules)
        return false;
    // Only regular files are scanned; a pipe or device is never opened for reading.
    const RegularFile::Opened file = RegularFile::open(path);
    if (!file.ok())
        return false;
    const FileDescriptor &fd = file.fd;
    ScanOutcome outcome;
    // The scan uses fast mode and m_timeoutSeconds, and the callback counts into `outcome`.
    const int result = yr_rules_scan_fd(m_rules, fd.get(), SCAN_FLAGS_FAST_MODE, scanCallback,
                                        &outcome, m_timeoutSeconds);
    logScanFailure(result, path, m_timeoutSeconds);
    // Passing needs a successful scan, no miss and at least one match. Rules whose scan reports
    // nothing, or a scan stopped by its timeout, give false.
    return result == ERROR_SUCCESS && outcome.missed == 0 && outcome.matched > 0;
}

namespace {
// Only matching rules are reported: a namespace passes when all its public rules were.
int namespaceCallback(YR_SCAN_CONTEXT *, int message, void *messageData, void *userData) noexcept
{
    // Only matches are counted; the flags in scanFlags ask the library to report nothing else.
    if (message != CALLBACK_MSG_RULE_MATCHING)
        return CALLBACK_CONTINUE;
    auto *outcome = static_cast<YaraRules::Scanner::Outcome *>(userData);
    const auto *rule = static_cast<const YR_RULE *>(messageData);
    const uint32_t index = rule->ns->idx;
    // An index beyond the counters aborts the scan with an error, so the write below stays in
    // bounds.
    if (index >= outcome->matchedRules.size())
        return CALLBACK_ERROR; // not a rule of these rules
    quint32 &matched = outcome->matchedRules[index];
    // On a namespace's first match in this scan, its index is recorded in `touched`. The reset
    // then walks only those namespaces instead of all of them.
    if (matched++ == 0)
        outcome->touched.push_back(int(index)); // within the capacity reserved up front
    return CALLBACK_CONTINUE;
}

// The matching-only flag is added so the callback is not called for the rules that miss.
constexpr int scanFlags = SCAN_FLAGS_FAST_MODE | SCAN_FLAGS_REPORT_RULES_MATCHING;

// This is the larger of num_namespaces and the highest index plus one, so indexing by
// rule->ns->idx stays in range even if the two disagree.
uint32_t namespaceCount(const YR_RULES *rules)
{
    uint32_t count = rules->num_namespaces;
    const YR_RULE *rule = nullptr;
    yr_rules_foreach(rules, rule)
    {
        count = std::max(count, rule->ns->idx + 1);
    }
    return count;
}
} // namespace

QStringList YaraRules::namespaceNames() const
{
    if (!m_rules)
        return {};
    // One slot per index; a slot that no rule names stays an empty string.
    QStringList names(qsizetype(namespaceCount(m_rules)));
    const YR_RULE *rule = nullptr;
    yr_rules_foreach(m_rules, rule)
    {
        names[rule->ns->idx] = QString::fromUtf8(rule->ns->name);
    }
    return names;
}

YaraRules::Scanner::Scanner(const YaraRules &rules)
    : m_timeoutSeconds(rules.m_timeoutSeconds)
{
    // When creation fails, m_scanner stays null and every scan answers with an empty list.
    if (!rules.m_rules || yr_scanner_create(rules.m_rules, &m_scanner) != ERROR_SUCCESS) {
        m_scanner = nullptr;
        return;
    }
    const size_t count = namespaceCount(rules.m_rules);
    m_publicRules.assign(count, 0);
    const YR_RULE *rule = nullptr;
    yr_rules_foreach(rules.m_rules, rule)
    {
        // Only public rules make up a namespace's target. A namespace holding only private rules
        // has a target of 0 and never appears in `touched`.
        if (!RULE_IS_PRIVATE(rule))
            ++m_publicRules[rule->ns->idx];
    }
    m_outcome.matchedRules.assign(count, 0);
    // These reservations let the callback and passingNamespaces push without allocating, which
    // backs the header's promise for files that match nothing.
    m_outcome.touched.reserve(count);
    m_passing.reserve(count);
    yr_scanner_set_callback(m_scanner, namespaceCallback, &m_outcome);
    yr_scanner_set_flags(m_scanner, scanFlags);
    yr_scanner_set_timeout(m_scanner, m_timeoutSeconds);
}

YaraRules::Scanner::~Scanner()
{
    if (m_scanner)
        yr_scanner_destroy(m_scanner);
}

const std::vector<int> &YaraRules::Scanner::passingNamespaces(const QByteArray *bytes, int fd,
                                                              const QString &path)
{
    m_passing.clear();
    if (!m_scanner)
        return m_passing;
    // Bytes in our own memory cannot fault the way a mapped file that shrinks can, so they need
    // no signal handlers (which cost a dozen system calls a file).
    yr_scanner_set_flags(m_scanner, scanFlags | (bytes ? SCAN_FLAGS_NO_TRYCATCH : 0));
    const int result = bytes
        ? yr_scanner_scan_mem(m_scanner, reinterpret_cast<const uint8_t *>(bytes->constData()),
                              size_t(bytes->size()))
        : yr_scanner_scan_fd(m_scanner, fd);
    for (const int index : m_outcome.touched) {
        quint32 &matched = m_outcome.matchedRules[size_t(index)];
        // Namespace 2 with 3 public rules passes only when all 3 matched; 2 of 3 does not. On a
        // failed scan nothing passes, but the counters are still zeroed for the next file.
        if (result == ERROR_SUCCESS && matched == m_publicRules[size_t(index)])
            m_passing.push_back(index);
        matched = 0;
    }
    m_outcome.touched.clear();
    if (result != ERROR_SUCCESS)
        logScanFailure(result, path, m_timeoutSeconds);
    // `touched` is in first-match order, so the result is sorted to give the ascending order the
    // header promises.
    std::sort(m_passing.begin(), m_passing.end());
    return m_passing;
}
