#include "platform/EscapedText.h"

#include <algorithm>

namespace {
// XML 1.0 has no form for these, and a reader cannot tell them from a written escape otherwise.
// Format characters (U+200B, U+202E, U+FEFF...) are invisible or reorder what follows, so a
// name could hide or disguise its text.
bool needsEscape(char16_t unit)
{
    return QChar::category(unit) == QChar::Other_Control
        || QChar::category(unit) == QChar::Other_Format || unit == u'\\' || unit == u'\u2028'
        || unit == u'\u2029' || unit == u'\uFFFE' || unit == u'\uFFFF' || QChar::isSurrogate(unit);
}

QString escapeOf(char16_t unit)
{
    switch (unit) {
    case u'\\':
        return QStringLiteral("\\\\");
    case u'\n':
        return QStringLiteral("\\n");
    case u'\r':
        return QStringLiteral("\\r");
    case u'\t':
        return QStringLiteral("\\t");
    default:
        return unit < 0x100 ? QStringLiteral("\\x%1").arg(unit, 2, 16, QLatin1Char('0'))
                            : QStringLiteral("\\u%1").arg(unit, 4, 16, QLatin1Char('0'));
    }
}

// The length of the well-formed UTF-8 sequence at `at` (no overlong form, no surrogate, nothing
// past U+10FFFF), or 0 when the byte there starts none.
qsizetype utf8SequenceAt(const QByteArray &bytes, qsizetype at)
{
    const uchar lead = uchar(bytes.at(at));
    if (lead < 0x80)
        return 1;
    qsizetype length = 0;
    uchar low = 0x80;
    uchar high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (at + length > bytes.size())
        return 0;
    for (qsizetype i = 1; i < length; ++i) {
        const uchar next = uchar(bytes.at(at + i));
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF))
            return 0;
    }
    return length;
}
} // namespace

QString EscapedText::of(const QString &text)
{
    if (std::none_of(text.begin(), text.end(), [](QChar c) { return needsEscape(c.unicode()); }))
        return text;
    QString escaped;
    escaped.reserve(text.size() + 8);
    for (qsizetype at = 0; at < text.size(); ++at) {
        const char16_t unit = text.at(at).unicode();
        // A whole surrogate pair is one character beyond the first plane: kept as it is
        // unless it is an invisible format character (a tag).
        if (QChar::isHighSurrogate(unit) && at + 1 < text.size()
            && QChar::isLowSurrogate(text.at(at + 1).unicode())) {
            const char32_t character = QChar::surrogateToUcs4(unit, text.at(at + 1).unicode());
            escaped += QChar::category(character) == QChar::Other_Format
                ? QStringLiteral("\\U%1").arg(uint(character), 8, 16, QLatin1Char('0'))
                : text.mid(at, 2);
            ++at;
        } else if (needsEscape(unit)) {
            escaped += escapeOf(unit);
        } else {
            escaped += QChar(unit);
        }
    }
    return escaped;
}

QString EscapedText::ofBytes(const QByteArray &bytes)
{
    QString escaped;
    qsizetype runStart = 0;
    qsizetype at = 0;
    while (at < bytes.size()) {
        const qsizetype length = utf8SequenceAt(bytes, at);
        if (length > 0) {
            at += length;
            continue;
        }
        escaped += of(QString::fromUtf8(bytes.mid(runStart, at - runStart)));
        escaped += QStringLiteral("\\x%1").arg(uint(uchar(bytes.at(at))), 2, 16, QLatin1Char('0'));
        runStart = ++at;
    }
    escaped += of(QString::fromUtf8(bytes.mid(runStart)));
    return escaped;
}
