#include "base/PatternMatcher.h"

#include "base/Utility.h"
#include "platform/RegularFile.h"

#include <QStringDecoder>

#include <unicode/regex.h>

PatternMatcher::PatternMatcher(const QString &pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError {};
    const icu::UnicodeString text(reinterpret_cast<const char16_t *>(pattern.utf16()),
                                  int32_t(pattern.size()));
    m_pattern.reset(icu::RegexPattern::compile(text, UREGEX_CASE_INSENSITIVE, parseError, status));
    if (U_FAILURE(status))
        m_pattern.reset();
}

PatternMatcher::~PatternMatcher() = default;
PatternMatcher::PatternMatcher(PatternMatcher &&) noexcept = default;
PatternMatcher &PatternMatcher::operator=(PatternMatcher &&) noexcept = default;

bool PatternMatcher::matches(const QString &text) const
{
    if (!m_pattern)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input(reinterpret_cast<const char16_t *>(text.utf16()),
                                   int32_t(text.size()));
    std::unique_ptr<icu::RegexMatcher> matcher(m_pattern->matcher(input, status));
    return U_SUCCESS(status) && matcher->find(status) && U_SUCCESS(status);
}

bool PatternMatcher::fileMatches(const QString &path) const
{
    if (!m_pattern)
        return false;
    const RegularFile::Contents contents = RegularFile::read(path);
    if (!contents.ok())
        return false;
    const QByteArray &bytes = contents.data;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    return !decoder.hasError() && matches(text);
}
