#pragma once

#include <QString>

#include <memory>
#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

// An ICU regular expression compiled without regard to case and searched anywhere in a text.
// A pattern that does not compile matches nothing.
class PatternMatcher
{
public:
    explicit PatternMatcher(const QString &pattern);
    ~PatternMatcher();
    PatternMatcher(PatternMatcher &&) noexcept;
    PatternMatcher &operator=(PatternMatcher &&) noexcept;

    bool isValid() const { return m_pattern != nullptr; }
    bool matches(const QString &text) const;
    // The regular file's UTF-8 text matches; unreadable or undecodable files do not.
    bool fileMatches(const QString &path) const;

private:
    std::unique_ptr<icu::RegexPattern> m_pattern;
};
