/*
 * Stores each text in its folded form, so a QSet lookup finds texts that differ only in case.
 * Folding walks the UTF-16 units, joins each valid surrogate pair into one code point and applies
 * QChar's case folding to it.
 */
#include "base/CaseInsensitiveTexts.h"

bool CaseInsensitiveTexts::insert(const QString &text)
{
    const qsizetype before = m_folded.size();
    m_folded.insert(folded(text));
    // The size tells whether the folded text was new: inserting "ABC" after "abc" leaves the size
    // unchanged and returns false.
    return m_folded.size() != before;
}

QString CaseInsensitiveTexts::folded(const QString &text)
{
    QString folded;
    folded.reserve(text.size());
    for (qsizetype at = 0; at < text.size(); ++at) {
        char32_t codePoint = text.at(at).unicode();
        if (QChar::isHighSurrogate(codePoint) && at + 1 < text.size()
            && text.at(at + 1).isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(char16_t(codePoint), text.at(at + 1).unicode());
            ++at;
        }
        const char32_t foldedPoint = QChar::toCaseFolded(codePoint);
        // Each folded point is encoded again on its own, as two units when it lies beyond U+FFFF.
        if (QChar::requiresSurrogates(foldedPoint)) {
            folded += QChar(QChar::highSurrogate(foldedPoint));
            folded += QChar(QChar::lowSurrogate(foldedPoint));
        } else {
            folded += QChar(char16_t(foldedPoint));
        }
    }
    return folded;
}
