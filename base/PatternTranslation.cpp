/*
 * Translates an ICU regular expression into three vectorscan expressions in one recursive-descent
 * pass. Translator first splits the pattern into code points. Then sequence, atom, quantifier,
 * group, escape and set walk it, and each step appends to all three outputs through emit. A
 * construct with no exact ASCII rendering clears m_exact, and then run leaves asciiExact out.
 * Syntax the parser does not accept makes run return a translation with no expressions. Literals
 * are case-folded with ICU full folding, and the ISO-8859-1 form maps each folded code point back
 * to the bytes that yield it, using a 256-entry folding table built once.
 */
#include "base/PatternTranslation.h"

#include <QList>

#include <array>
#include <set>
#include <string>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace {
// One character of the text, folded: one to three code points.
const QByteArray anyFoldedCharacter = "(?:.{1,3})";
// ICU's "." on ASCII text: anything but its line terminators.
const QByteArray asciiDot = "[^\\n\\x0b\\x0c\\r]";
// One character of ISO-8859-1 text: one byte.
const QByteArray anyLatin1Character = ".";
// Matches the empty string; stands in for anchors, assertions, comments and look-arounds in the
// prefilters.
const QByteArray nothing = "(?:)";

bool isAsciiAlnum(char32_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAsciiPunct(char32_t c)
{
    // Printable ASCII other than letters and digits; space (0x20) is excluded.
    return c > 0x20 && c < 0x7f && !isAsciiAlnum(c);
}

// A code point as a vectorscan literal: punctuation escaped, controls and the rest as \x{...}.
QByteArray literal(char32_t c)
{
    if (isAsciiAlnum(c))
        return QByteArray(1, char(c));
    if (isAsciiPunct(c))
        return QByteArray("\\") + char(c);
    // For example 'é' (0xe9) gives "\x{e9}", and a space gives "\x{20}" because it is not counted
    // as punctuation.
    return "\\x{" + QByteArray::number(quint32(c), 16) + "}";
}

std::u32string fullFolding(char32_t c)
{
    // Full folding may turn one code point into several, such as "ß" into "ss".
    icu::UnicodeString text {UChar32(c)};
    text.foldCase(U_FOLD_CASE_DEFAULT);
    std::u32string out;
    // moveIndex32 steps over surrogate pairs, so each iteration yields one code point.
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1))
        out += char32_t(text.char32At(i));
    return out;
}

// A pattern literal as one unit per code point of its full folding, grouped when there are
// several.
QByteArray foldingOf(char32_t c, QByteArray (*unit)(char32_t))
{
    const std::u32string folding = fullFolding(c);
    QByteArray out;
    for (const char32_t folded : folding)
        out += unit(folded);
    // For example 'A' with literal gives "a", while 'ß' gives "(?:ss)" so that a following
    // quantifier applies to the whole folding.
    return folding.size() == 1 ? out : "(?:" + out + ")";
}

QByteArray foldedLiteral(char32_t c)
{
    return foldingOf(c, literal);
}

const std::array<std::u32string, 256> &latin1Foldings()
{
    // Built on first use; a function-local static is initialised once, even when several threads
    // call this.
    static const std::array<std::u32string, 256> foldings = [] {
        std::array<std::u32string, 256> table;
        for (char32_t c = 0; c < 256; ++c)
            table[c] = fullFolding(c);
        return table;
    }();
    return foldings;
}

QByteArray byteLiteral(char32_t byte)
{
    // Always two hex digits: 0xe9 gives "\xe9", 0x5 gives "\x05".
    return "\\x" + QByteArray::number(quint32(byte), 16).rightJustified(2, '0');
}

// A class of bytes; one that holds none never matches.
QByteArray byteClass(const std::set<char32_t> &bytes)
{
    // Excludes every byte value, so this class never matches.
    if (bytes.empty())
        return "[^\\x00-\\xff]";
    QByteArray out;
    for (const char32_t byte : bytes)
        out += byteLiteral(byte);
    // A single byte needs no brackets.
    return bytes.size() == 1 ? out : "[" + out + "]";
}

// The ISO-8859-1 characters that give one code point of a folded pattern literal: those that
// fold to it alone, and those whose folding it is only a part of ("ß" folds to "ss"). One of
// the latter may stand for the neighbouring code point too, so that code point may then take
// no byte at all. (Simple case folding, which ICU uses for single characters, equates no
// ISO-8859-1 characters that full folding keeps apart.)
QByteArray latin1Unit(char32_t folded)
{
    // Example for 's': `alike` holds 'S' and 's' (0x53, 0x73), and `part` holds 'ß' (0xdf, folding
    // "ss"). The result is "(?:[\x53\x73]|\xdf|)", whose empty last alternative lets this 's' take
    // no byte when 'ß' already covered it.
    std::set<char32_t> alike;
    std::set<char32_t> part;
    for (char32_t byte = 0; byte < 256; ++byte) {
        const std::u32string &folding = latin1Foldings()[byte];
        if (folding.size() == 1 && folding[0] == folded)
            alike.insert(byte);
        else if (folding.size() > 1 && folding.find(folded) != std::u32string::npos)
            part.insert(byte);
    }
    if (part.empty())
        return byteClass(alike);
    return "(?:" + (alike.empty() ? QByteArray() : byteClass(alike) + "|") + byteClass(part) + "|)";
}

// A pattern literal on ISO-8859-1 text, without regard to case: the characters of its full
// folding.
QByteArray latin1Literal(char32_t c)
{
    return foldingOf(c, latin1Unit);
}

class Translator
{
public:
    explicit Translator(const QString &pattern)
    {
        // A high surrogate with no following unit, and any low surrogate, is kept as its own code
        // point.
        for (int i = 0; i < pattern.size();) {
            const char32_t c = pattern.at(i).isHighSurrogate() && i + 1 < pattern.size()
                ? QChar::surrogateToUcs4(pattern.at(i), pattern.at(i + 1))
                : pattern.at(i).unicode();
            m_chars.append(c);
            i += c > 0xffff ? 2 : 1;
        }
    }

    PatternTranslation run()
    {
        PatternTranslation result;
        // Any refusal from the parser leaves all three expressions absent.
        if (!sequence(0) || m_pos != m_chars.size())
            return result;
        result.folded = m_folded;
        result.latin1 = m_latin1;
        if (m_exact)
            result.asciiExact = m_ascii;
        return result;
    }

private:
    bool atEnd() const { return m_pos >= m_chars.size(); }
    char32_t peek(int ahead = 0) const
    {
        // Past the end this gives 0, which none of the parsing checks treats as syntax.
        return m_pos + ahead < m_chars.size() ? m_chars[m_pos + ahead] : 0;
    }

    // Syntax that reads the same in every form.
    void emit(const QByteArray &same) { emit(same, same, same); }
    void emit(const QByteArray &folded, const QByteArray &ascii, const QByteArray &latin1)
    {
        m_folded += folded;
        m_ascii += ascii;
        m_latin1 += latin1;
    }
    // The ASCII output is not extended here, and m_exact is cleared so that the incomplete ASCII
    // form is never returned.
    void emitInexact(const QByteArray &folded, const QByteArray &latin1)
    {
        m_folded += folded;
        m_latin1 += latin1;
        m_exact = false;
    }
    void emitAnyCharacter() { emitInexact(anyFoldedCharacter, anyLatin1Character); }
    void emitNothing() { emitInexact(nothing, nothing); }
    void emitInexactLiteral(char32_t c) { emitInexact(foldedLiteral(c), latin1Literal(c)); }

    // Alternatives up to a ")" at this depth or the end.
    bool sequence(int depth)
    {
        while (!atEnd()) {
            const char32_t c = peek();
            if (c == ')') {
                if (depth == 0)
                    return false;
                return true;
            }
            if (c == '|') {
                ++m_pos;
                // Alternation reads the same in every form, so exactness is kept.
                emit("|");
                continue;
            }
            if (!atom(depth) || !quantifier())
                return false;
        }
        return depth == 0;
    }

    bool atom(int depth)
    {
        const char32_t c = peek();
        switch (c) {
        case '(':
            return group(depth);
        case '[':
            return set();
        case '\\':
            return escape();
        case '.':
            ++m_pos;
            // In the folded text one character may be up to three code points; the exact ASCII
            // form copies ICU's dot, and the ISO-8859-1 form takes any byte because DOTALL is set.
            emit(anyFoldedCharacter, asciiDot, anyLatin1Character);
            return true;
        case '^':
            ++m_pos;
            // "^" survives only in the exact ASCII form; both prefilters drop it and may match
            // anywhere.
            emit(nothing, "^", nothing);
            return true;
        case '$':
            ++m_pos;
            // "$" is dropped from all three forms, and exactness is lost.
            emitNothing();
            return true;
        case '*':
        case '+':
        case '?':
        case '{':
        case '}':
        case ']':
            return false; // misplaced: ICU refuses or reads it its own way
        default:
            ++m_pos;
            plainLiteral(c);
            return true;
        }
    }

    void plainLiteral(char32_t c)
    {
        // Printable ASCII and space translate exactly, for example 'k'; non-ASCII characters and
        // controls make the translation inexact.
        if (c < 0x80 && (isAsciiAlnum(c) || isAsciiPunct(c) || c == ' '))
            emit(foldedLiteral(c), literal(c), latin1Literal(c));
        else
            emitInexactLiteral(c);
    }

    // Accepts "*", "+", "?", "{n}", "{n,}" and "{n,m}"; "{2,5}" is copied as it stands, while
    // "{,5}", "{2,3,4}" and an unclosed "{" are refused. No quantifier at all is fine.
    bool quantifier()
    {
        const char32_t c = peek();
        QByteArray q;
        if (c == '*' || c == '+' || c == '?') {
            ++m_pos;
            q = QByteArray(1, char(c));
        } else if (c == '{') {
            int end = m_pos + 1;
            QByteArray body;
            while (end < m_chars.size()
                   && (m_chars[end] == ',' || (m_chars[end] >= '0' && m_chars[end] <= '9'))) {
                body += char(m_chars[end]);
                ++end;
            }
            if (end >= m_chars.size() || m_chars[end] != '}' || body.isEmpty() || body[0] == ','
                || body.count(',') > 1)
                return false;
            m_pos = end + 1;
            q = "{" + body + "}";
        } else {
            return true;
        }
        // All three syntaxes share the same quantifier notation, so the text is copied unchanged.
        emit(q);
        if (peek() == '?') {
            ++m_pos; // lazy: the same matches exist
        } else if (peek() == '+') {
            ++m_pos; // possessive: a subset of the greedy matches
            m_exact = false;
        }
        // A stacked quantifier such as "a**" or "a+*" is refused.
        if (peek() == '*' || peek() == '+' || peek() == '?' || peek() == '{')
            return false;
        return true;
    }

    bool group(int depth)
    {
        ++m_pos; // "("
        bool keep = true;
        if (peek() == '?') {
            ++m_pos;
            const char32_t kind = peek();
            if (kind == ':') {
                ++m_pos;
            } else if (kind == '=' || kind == '!') {
                ++m_pos;
                keep = false;
            } else if (kind == '<' && (peek(1) == '=' || peek(1) == '!')) {
                m_pos += 2;
                keep = false;
            } else if (kind == '>') {
                ++m_pos;
                m_exact = false;
            } else if (kind == '<') {
                // Named group: the name is skipped, and the group is then translated like a plain
                // one.
                while (!atEnd() && peek() != '>')
                    ++m_pos;
                if (atEnd())
                    return false;
                ++m_pos;
            } else if (kind == '#') {
                // The comment is skipped up to the first ")", so a comment cannot contain one.
                while (!atEnd() && peek() != ')')
                    ++m_pos;
                if (atEnd())
                    return false;
                ++m_pos;
                emitNothing();
                return true;
            } else {
                // Flags: "(?ims-x)" or "(?i:...)". Comments mode changes the syntax itself.
                m_exact = false;
                while (!atEnd() && QByteArray("imswx-").contains(char(peek()))) {
                    if (peek() == 'x')
                        return false;
                    ++m_pos;
                }
                // "(?i)" alone changes flags for the rest and matches nothing; "(?i:" goes on as a
                // group.
                if (peek() == ')') {
                    ++m_pos;
                    emitNothing();
                    return true;
                }
                if (peek() != ':')
                    return false;
                ++m_pos;
            }
        }
        if (!keep) {
            // A look-around matches no text: it is left out of the prefilter.
            Translator inner = *this;
            inner.m_folded.clear();
            inner.m_ascii.clear();
            inner.m_latin1.clear();
            // inner.sequence stops at the closing ")" without consuming it, hence the check and
            // the +1 below.
            if (!inner.sequence(depth + 1) || inner.peek() != ')')
                return false;
            m_pos = inner.m_pos + 1;
            emitNothing();
            return true;
        }
        // Every kept group becomes non-capturing "(?:" in all three forms.
        emit("(?:");
        if (!sequence(depth + 1) || peek() != ')')
            return false;
        ++m_pos;
        emit(")");
        return true;
    }

    // "\p{...}", "\N{...}", "\x{...}": skips the braces; false when unclosed.
    bool skipBraces()
    {
        // Without a "{" nothing is skipped, which still counts as success.
        if (peek() != '{')
            return true;
        while (!atEnd() && peek() != '}')
            ++m_pos;
        if (atEnd())
            return false;
        ++m_pos;
        return true;
    }

    static int hexValue(char32_t c)
    {
        if (c >= '0' && c <= '9')
            return int(c - '0');
        if (c >= 'a' && c <= 'f')
            return int(c - 'a' + 10);
        if (c >= 'A' && c <= 'F')
            return int(c - 'A' + 10);
        return -1;
    }

    // Hex digits: exactly `count` of them, or any number in braces when count < 0.
    std::optional<char32_t> hexCodePoint(int count)
    {
        quint32 value = 0;
        if (count < 0) {
            if (peek() != '{')
                return std::nullopt;
            ++m_pos;
            int digits = 0;
            while (!atEnd() && peek() != '}') {
                const int v = hexValue(peek());
                if (v < 0 || ++digits > 8)
                    return std::nullopt;
                value = value * 16 + quint32(v);
                ++m_pos;
            }
            if (atEnd() || digits == 0)
                return std::nullopt;
            ++m_pos;
        } else {
            for (int i = 0; i < count; ++i) {
                const int v = hexValue(peek());
                if (v < 0)
                    return std::nullopt;
                value = value * 16 + quint32(v);
                ++m_pos;
            }
        }
        if (value > 0x10ffff)
            return std::nullopt;
        return char32_t(value);
    }

    bool escape()
    {
        ++m_pos; // "\"
        if (atEnd())
            return false;
        const char32_t c = peek();
        ++m_pos;
        switch (c) {
        case 'Q': {
            // An unterminated "\Q" quotes everything to the end of the pattern; each quoted
            // character goes through plainLiteral, so plain ASCII stays exact.
            while (!atEnd() && !(peek() == '\\' && peek(1) == 'E')) {
                plainLiteral(peek());
                ++m_pos;
            }
            if (!atEnd())
                m_pos += 2;
            return true;
        }
        case 'x': {
            const auto code = peek() == '{' ? hexCodePoint(-1) : hexCodePoint(2);
            if (!code)
                return false;
            // Code points written as escapes are always inexact, even ASCII ones such as "\x41".
            emitInexactLiteral(*code);
            return true;
        }
        case 'u':
        case 'U': {
            const auto code = hexCodePoint(c == 'u' ? 4 : 8);
            if (!code)
                return false;
            emitInexactLiteral(*code);
            return true;
        }
        case 't':
            emitInexactLiteral('\t');
            return true;
        case 'n':
            emitInexactLiteral('\n');
            return true;
        case 'r':
            emitInexactLiteral('\r');
            return true;
        case 'f':
            emitInexactLiteral('\f');
            return true;
        case 'a':
            emitInexactLiteral('\a');
            return true;
        case 'e':
            emitInexactLiteral(0x1b);
            return true;
        case 'w':
        case 'W':
        case 'd':
        case 'D':
        case 's':
        case 'S':
        case 'h':
        case 'H':
        case 'v':
        case 'V':
        case 'c':
        case '0':
            // "\c" takes one following character; "\0" takes up to three octal digits; every
            // escape in this group then matches any one character.
            if (c == 'c') {
                if (atEnd())
                    return false;
                ++m_pos;
            } else if (c == '0') {
                for (int i = 0; i < 3 && peek() >= '0' && peek() <= '7'; ++i)
                    ++m_pos;
            }
            emitAnyCharacter();
            return true;
        case 'p':
        case 'P':
        case 'N':
            if (peek() != '{') {
                // "\p" and "\P" may take a single letter without braces, as in "\pL"; "\N" needs
                // braces.
                if (c == 'N' || atEnd())
                    return false;
                ++m_pos; // "\pL"
            } else if (!skipBraces()) {
                return false;
            }
            emitAnyCharacter();
            return true;
        case 'R':
            // "\R" may match "\r\n", two characters: up to six code points folded, one or two
            // bytes in ISO-8859-1.
            emitInexact("(?:.{1,6})", "(?:.{1,2})");
            return true;
        case 'X':
            // "\X" becomes a run of one or more characters.
            emitInexact("(?:.+)", "(?:.+)");
            return true;
        case 'b':
        case 'B':
        case 'A':
        case 'z':
        case 'Z':
        case 'G':
            // Zero-width assertions consume nothing and are dropped from every form.
            emitNothing();
            return true;
        case 'k':
            // "\k<name>" back-reference: stands for any run, the empty one included.
            if (peek() != '<')
                return false;
            while (!atEnd() && peek() != '>')
                ++m_pos;
            if (atEnd())
                return false;
            ++m_pos;
            emitInexact("(?:.*)", "(?:.*)");
            return true;
        default:
            // Numbered back-reference: all following digits are taken as part of its number.
            if (c >= '1' && c <= '9') {
                while (peek() >= '0' && peek() <= '9')
                    ++m_pos;
                emitInexact("(?:.*)", "(?:.*)");
                return true;
            }
            if (isAsciiAlnum(c))
                return false; // an escape ICU gives its own meaning (or refuses)
            // Escaped ASCII punctuation such as "\." stays exact; any other escaped character is
            // inexact.
            if (isAsciiPunct(c))
                emit(foldedLiteral(c), literal(c), latin1Literal(c));
            else
                emitInexactLiteral(c);
            return true;
        }
    }

    // A class matches one character. A plain one (ASCII letters, digits and ranges of them,
    // escaped punctuation, a few plain marks) is kept; any other matches any character.
    bool set()
    {
        // Walks to the matching "]", counting nested "[". An escape skips two characters plus any
        // braces, so "\]" does not close the class.
        const int start = ++m_pos; // after "["
        int depth = 1;
        if (peek() == '^')
            ++m_pos;
        if (peek() == ']')
            return false; // ICU and vectorscan read a leading "]" differently
        while (!atEnd() && depth > 0) {
            const char32_t c = peek();
            if (c == '\\') {
                m_pos += 2;
                if (!skipBraces())
                    return false;
                continue;
            }
            if (c == '[')
                ++depth;
            else if (c == ']')
                --depth;
            ++m_pos;
        }
        if (depth != 0)
            return false;
        // The body lies between the brackets and includes any leading "^": "[a-z_]" gives "a-z_".
        const QList<char32_t> body = m_chars.mid(start, m_pos - 1 - start);
        const std::optional<QByteArray> plain = plainSet(body);
        // A plain class is copied to all three forms; anything else becomes "any character" and
        // loses exactness.
        if (plain)
            emit(*plain);
        else
            emitAnyCharacter();
        return true;
    }

    static std::optional<QByteArray> plainSet(const QList<char32_t> &body)
    {
        // Negated classes are never plain.
        if (body.isEmpty() || body.first() == '^')
            return std::nullopt;
        // Marks allowed without an escape; "-" is not among them, so "[a-]" is refused as plain.
        static const QByteArray marks = "_.,:;/@!~%=+*'\"<>?()|";
        QByteArray out = "[";
        for (int i = 0; i < body.size(); ++i) {
            const char32_t c = body[i];
            if (c == '\\') {
                // Only escaped ASCII punctuation is plain, so "\d" inside a class is not.
                if (i + 1 >= body.size() || !isAsciiPunct(body[i + 1]))
                    return std::nullopt;
                out += literal(body[++i]);
            } else if (isAsciiAlnum(c) && i + 2 < body.size() && body[i + 1] == '-') {
                const char32_t last = body[i + 2];
                // Both ends must be digits, lower-case or upper-case letters alike, in ascending
                // order: "a-z" passes, "a-Z" and "z-a" do not.
                const bool sameKind = (c <= '9' && last <= '9' && last >= '0')
                    || (c >= 'a' && c <= 'z' && last >= 'a' && last <= 'z')
                    || (c >= 'A' && c <= 'Z' && last >= 'A' && last <= 'Z');
                if (!sameKind || last < c)
                    return std::nullopt;
                out += char(c);
                out += '-';
                out += char(last);
                i += 2;
            } else if (isAsciiAlnum(c)) {
                out += char(c);
            } else if (c < 0x80 && marks.contains(char(c))) {
                out += literal(c);
            } else {
                return std::nullopt;
            }
        }
        return out + "]";
    }

    // The pattern as code points; m_pos indexes this list, not the UTF-16 text.
    QList<char32_t> m_chars;
    int m_pos = 0;
    QByteArray m_folded;
    QByteArray m_ascii;
    QByteArray m_latin1;
    // Cleared by any construct without an exact ASCII translation; once false it never turns true
    // again.
    bool m_exact = true;
};
} // namespace

PatternTranslation PatternTranslation::of(const QString &icuPattern)
{
    return Translator(icuPattern).run();
}
