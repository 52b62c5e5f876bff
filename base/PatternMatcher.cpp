/*
 * Searches a text for a case-insensitive ICU regular expression and gives up at a deadline.
 * Compiled patterns come from a mutex-guarded cache keyed by pattern text, so copies and equal
 * patterns share one compiled object. Each search builds its own matcher. It takes its deadline
 * from the configured limit or from the current SearchBudget, and installs a callback that stops
 * the match once that deadline passes. A stopped search gives no value and is noted with ScanSkips
 * or logged. fileMatches asks the shared ContentScanPass first and reads the file itself only when
 * that gives no answer.
 */
#include "base/PatternMatcher.h"

#include "base/ContentScanPass.h"
#include "base/FileText.h"
#include "base/ScanSkips.h"
#include "base/SearchBudget.h"
#include "base/Utility.h"
#include "platform/ProductSettings.h"
#include "platform/RegularFile.h"

#include <QDebug>
#include <QHash>

#include <atomic>
#include <chrono>
#include <mutex>
#include <unicode/regex.h>

namespace {
// Setting read by timeLimitSeconds; its name is also quoted in the ScanSkips note of a stopped
// search.
const QString timeLimitKey = QStringLiteral("Scan/PatternTimeLimit");
// A negative value means the setting has not been read yet; reloadTimeLimit puts it back to -1 to
// force a fresh read.
std::atomic<double> configuredTimeLimit {-1.0};

using Clock = std::chrono::steady_clock;

// Compiled patterns by text (no value for one that does not compile), shared by every
// PatternMatcher of the process. Past `keptPatterns` the cache starts again, so a long-running
// service that sees many rule files keeps only the recent ones.
constexpr qsizetype keptPatterns = 4096;
// Held only around the lookup and the insert, never while compiling.
std::mutex compiledMutex;
QHash<QString, std::shared_ptr<const icu::RegexPattern>> compiledByText;

// Copies the UTF-16 of the QString into an ICU string and compiles it case-insensitively; any
// error status gives null, so the caller records the pattern as one that does not compile.
std::shared_ptr<const icu::RegexPattern> compileNow(const QString &pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError {};
    const icu::UnicodeString text(reinterpret_cast<const char16_t *>(pattern.utf16()),
                                  int32_t(pattern.size()));
    std::shared_ptr<const icu::RegexPattern> compiled(
        icu::RegexPattern::compile(text, UREGEX_CASE_INSENSITIVE, parseError, status));
    return U_SUCCESS(status) ? compiled : nullptr;
}

// Compiles outside the lock so a slow compile does not block other threads; two threads may
// compile the same text at once and the later insert replaces the earlier. A null result is cached
// too, so a bad pattern is not compiled again.
std::shared_ptr<const icu::RegexPattern> compiledPattern(const QString &pattern)
{
    {
        std::lock_guard lock(compiledMutex);
        const auto known = compiledByText.constFind(pattern);
        if (known != compiledByText.cend())
            return *known;
    }
    std::shared_ptr<const icu::RegexPattern> compiled = compileNow(pattern);
    std::lock_guard lock(compiledMutex);
    // Clearing drops only the cache's references; matchers already built keep their shared_ptr, so
    // their patterns stay alive.
    if (compiledByText.size() >= keptPatterns)
        compiledByText.clear();
    compiledByText.insert(pattern, compiled);
    return compiled;
}

// ICU calls this every few thousand steps of a match; false stops the match.
UBool withinDeadline(const void *context, int32_t) noexcept
{
    // `context` is the address of the deadline local in search, which outlives the find call that
    // triggers this callback.
    return Clock::now() < *static_cast<const Clock::time_point *>(context);
}
} // namespace

PatternMatcher::PatternMatcher(const QString &pattern)
    : m_text(pattern)
    , m_pattern(compiledPattern(pattern))
{
}

PatternMatcher::~PatternMatcher() = default;
PatternMatcher::PatternMatcher(const PatternMatcher &other) = default;
PatternMatcher &PatternMatcher::operator=(const PatternMatcher &other) = default;

PatternMatcher::PatternMatcher(PatternMatcher &&) noexcept = default;
PatternMatcher &PatternMatcher::operator=(PatternMatcher &&) noexcept = default;

double PatternMatcher::timeLimitSeconds()
{
    // Two threads may both see -1 and both read the setting; the later store wins.
    double limit = configuredTimeLimit.load();
    if (limit < 0) {
        limit = ProductSettings::positiveSeconds(timeLimitKey, defaultTimeLimitSeconds);
        configuredTimeLimit = limit;
    }
    return limit;
}

void PatternMatcher::reloadTimeLimit()
{
    configuredTimeLimit = -1.0;
}

bool PatternMatcher::matches(const QString &text, const QString &subject) const
{
    // A search that ran out of time counts as no match here.
    return search(text, subject).value_or(false);
}

std::optional<bool> PatternMatcher::search(const QString &text, const QString &subject) const
{
    // A pattern that did not compile is a plain no-match, not a timeout.
    if (!m_pattern)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    // The read-only aliasing constructor uses the QString's buffer without copying; `text`
    // outlives the matcher, which is destroyed when this function returns.
    const icu::UnicodeString input(false, reinterpret_cast<const char16_t *>(text.utf16()),
                                   int32_t(text.size()));
    std::unique_ptr<icu::RegexMatcher> matcher(m_pattern->matcher(input, status));
    if (U_FAILURE(status))
        return false;
    const double limit = timeLimitSeconds();
    // The rule item's budget, when one is in effect, bounds all its searches together.
    SearchBudget *const budget = SearchBudget::current();
    const Clock::time_point start = Clock::now();
    // For example, a limit of 1.0 gives a deadline one second after `start`.
    Clock::time_point deadline
        = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit));
    if (budget) {
        // No value means the budget has nothing left, so the search is not run at all.
        const std::optional<Clock::time_point> left = budget->deadline(limit);
        if (!left)
            return std::nullopt;
        deadline = *left;
    }
    matcher->setMatchCallback(withinDeadline, &deadline, status);
    const bool found = matcher->find(status);
    // The elapsed time is charged whether or not the search found anything or was stopped.
    if (budget)
        budget->charge(Clock::now() - start);
    if (status == U_REGEX_STOPPED_BY_CALLER || status == U_REGEX_TIME_OUT) {
        const QString shown = subject.isEmpty() ? QStringLiteral("a text") : subject;
        // When the budget itself is exhausted, the stop is recorded once on the budget instead of
        // once per pattern.
        if (budget && budget->spent()) {
            budget->noteSpent();
            return std::nullopt;
        }
        // A warning is logged only when ScanSkips::note returns false.
        if (!ScanSkips::instance().note(shown,
                                        QStringLiteral("the search for \"%1\" stopped after %2 s "
                                                       "(Scan/PatternTimeLimit)")
                                            .arg(m_text)
                                            .arg(limit)))
            qWarning().noquote() << QStringLiteral("Pattern \"%1\" stopped after %2 s on %3; "
                                                   "taken as no match")
                                        .arg(m_text)
                                        .arg(limit)
                                        .arg(shown);
        return std::nullopt;
    }
    // Any other ICU error counts as no match.
    return U_SUCCESS(status) && found;
}

bool PatternMatcher::fileMatches(const QString &path) const
{
    if (!m_pattern)
        return false;
    // Within a scan the shared content pass answers from its one read of the file.
    if (const std::optional<bool> shared = ContentScanPass::instance().fileMatches(m_text, path))
        return *shared;
    // At most Utility::searchReadCap bytes are read, so only that much of the file is searched.
    const RegularFile::Contents contents = RegularFile::read(path, Utility::searchReadCap);
    if (!contents.ok())
        return false;
    // The path serves as the subject in the log line of a stopped search.
    return matches(FileText::decode(contents.data), path);
}
