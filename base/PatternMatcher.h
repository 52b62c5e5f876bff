#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

// An ICU regular expression compiled without regard to case and searched anywhere in a text.
// A pattern that does not compile matches nothing. Each pattern text is compiled once per
// process (a bounded cache); every search makes its own ICU matcher, so one PatternMatcher or
// its copies, which share the compiled pattern, may search on several threads at once. Every search
// stops after the time limit (product setting "Scan/PatternTimeLimit", seconds); a search stopped
// so is logged with its subject and counts as no match.
class PatternMatcher
{
public:
    explicit PatternMatcher(const QString &pattern);
    ~PatternMatcher();
    PatternMatcher(const PatternMatcher &other);
    PatternMatcher &operator=(const PatternMatcher &other);
    PatternMatcher(PatternMatcher &&) noexcept;
    PatternMatcher &operator=(PatternMatcher &&) noexcept;

    bool isValid() const { return m_pattern != nullptr; }
    const QString &pattern() const { return m_text; }
    // `subject` names the text in the log line of a search that ran out of time.
    bool matches(const QString &text, const QString &subject = QString()) const;
    // Whether the pattern occurs in the text; no value when the search ran out of time (logged).
    std::optional<bool> search(const QString &text, const QString &subject = QString()) const;
    // The regular file's text (FileText) matches; unreadable files do not.
    bool fileMatches(const QString &path) const;

    static constexpr double defaultTimeLimitSeconds = 1.0;
    // The configured limit, read once; reloadTimeLimit() reads the setting again (a new scan).
    static double timeLimitSeconds();
    static void reloadTimeLimit();

private:
    QString m_text;
    std::shared_ptr<const icu::RegexPattern> m_pattern;
};
