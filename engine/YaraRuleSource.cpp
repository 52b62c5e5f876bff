/*
 * Reads YARA rule text into rules, each holding an identifier, its strings and its condition as
 * tokens, and judges a condition without any file to scan. Lexer splits the bytes into tokens and
 * switches to value mode where a string value or a regular expression may follow. parse walks the
 * top level, and readRule reads one rule through its tags, meta, strings and condition sections. A
 * rule it cannot read, or an unexpected top-level word, makes parse give no rules at all.
 * withoutStrings scores a condition as or-alternatives of and-factors in three-valued logic,
 * taking every string as unmatched.
 */
#include "engine/YaraRuleSource.h"

#include <span>

namespace {
using Token = YaraRuleSource::Token;
using TokenKind = YaraRuleSource::TokenKind;
using Truth = YaraRuleSource::Truth;

bool isIdentifierChar(char c)
{
    // ASCII only and digits included, so a number with a suffix or a hex prefix, such as "10KB" or
    // "0x1F", is one token.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Tokens of a rule text. A string's value is read in value mode, where "{" opens a hex string
// and "/" a regular expression; elsewhere both are punctuation.
class Lexer
{
public:
    explicit Lexer(const QByteArray &text)
        : m_text(text)
    {
    }

    // Nothing at the end of the text, or at something it cannot read.
    std::optional<Token> next(bool valueMode = false)
    {
        // Gives nothing both at the end of the text and before an unclosed block comment.
        if (!skipSpaceAndComments() || m_at >= m_text.size())
            return std::nullopt;
        const char c = m_text[m_at];
        if (valueMode && c == '{')
            return delimited(TokenKind::Hex, '}');
        if (valueMode && c == '/')
            return regex();
        if (c == '"')
            return delimited(TokenKind::Text, '"');
        // A "$" always starts a reference, even on its own. "#", "@" and "!" start one only before
        // an identifier character, so "!=" stays an operator. A trailing "*" is kept, as in "$a*".
        if (c == '$'
            || ((c == '#' || c == '@' || c == '!') && m_at + 1 < m_text.size()
                && isIdentifierChar(m_text[m_at + 1]))) {
            const qsizetype start = m_at++;
            while (m_at < m_text.size() && isIdentifierChar(m_text[m_at]))
                ++m_at;
            if (m_at < m_text.size() && m_text[m_at] == '*')
                ++m_at;
            return Token {TokenKind::StringRef, m_text.mid(start, m_at - start), {}};
        }
        if (isIdentifierChar(c)) {
            const qsizetype start = m_at;
            while (m_at < m_text.size() && isIdentifierChar(m_text[m_at]))
                ++m_at;
            // The first character alone picks the kind: "1abc" is a Number token, which numberOf
            // later rejects.
            return Token {isDigit(c) ? TokenKind::Number : TokenKind::Word,
                          m_text.mid(start, m_at - start),
                          {}};
        }
        for (const char *pair : {"..", "==", "!=", "<=", ">=", "<<", ">>"}) {
            if (m_text.mid(m_at, 2) == pair) {
                m_at += 2;
                return Token {TokenKind::Punctuation, pair, {}};
            }
        }
        ++m_at;
        return Token {TokenKind::Punctuation, QByteArray(1, c), {}};
    }

    std::optional<Token> peek()
    {
        const qsizetype at = m_at;
        std::optional<Token> token = next();
        m_at = at;
        return token;
    }

private:
    bool skipSpaceAndComments()
    {
        const std::optional<qsizetype> next = YaraRuleSource::afterSpaceAndComments(m_text, m_at);
        if (!next)
            return false;
        m_at = *next;
        return true;
    }

    // A text ("...", escapes kept as written) or a hex string ({...}).
    std::optional<Token> delimited(TokenKind kind, char close)
    {
        // Only text strings skip escaped characters, so "a\"b" reads as one text, while a hex
        // string ends at the first "}". A missing closing character gives nothing. The token holds
        // only what lies between the delimiters.
        const qsizetype start = ++m_at;
        while (m_at < m_text.size() && m_text[m_at] != close) {
            if (kind == TokenKind::Text && m_text[m_at] == '\\')
                ++m_at;
            ++m_at;
        }
        if (m_at >= m_text.size())
            return std::nullopt;
        return Token {kind, m_text.mid(start, m_at++ - start), {}};
    }

    std::optional<Token> regex()
    {
        const qsizetype start = ++m_at;
        // A regular expression cannot span lines: a newline, or the end of the text, before the
        // closing "/" gives nothing. Trailing "i" and "s" characters are gathered as modifiers.
        while (m_at < m_text.size() && m_text[m_at] != '/' && m_text[m_at] != '\n') {
            if (m_text[m_at] == '\\')
                ++m_at;
            ++m_at;
        }
        if (m_at >= m_text.size() || m_text[m_at] != '/')
            return std::nullopt;
        Token token {TokenKind::Regex, m_text.mid(start, m_at++ - start), {}};
        while (m_at < m_text.size() && (m_text[m_at] == 'i' || m_text[m_at] == 's'))
            token.modifiers += m_text[m_at++];
        return token;
    }

    // Held by reference, so the Lexer must not outlive its text. Copies, such as the one atSection
    // makes, share the text but keep their own position.
    const QByteArray &m_text;
    qsizetype m_at = 0;
};

bool isWord(const std::optional<Token> &token, const char *word)
{
    return token && token->kind == TokenKind::Word && token->text == word;
}

bool isPunctuation(const std::optional<Token> &token, const char *text)
{
    return token && token->kind == TokenKind::Punctuation && token->text == text;
}

// A section header ("strings:", "condition:", "meta:") comes next.
bool atSection(Lexer &lexer, const char *name)
{
    Lexer probe = lexer;
    return isWord(probe.next(), name) && isPunctuation(probe.next(), ":");
}

bool readStrings(Lexer &lexer, YaraRuleSource::Rule &rule)
{
    // The strings must be followed by the condition section; reaching the end of the text first
    // fails at the next read.
    while (!atSection(lexer, "condition")) {
        const std::optional<Token> identifier = lexer.next();
        if (!identifier || identifier->kind != TokenKind::StringRef
            || !identifier->text.startsWith('$') || !isPunctuation(lexer.next(), "="))
            return false;
        std::optional<Token> value = lexer.next(true);
        if (!value
            || (value->kind != TokenKind::Text && value->kind != TokenKind::Hex
                && value->kind != TokenKind::Regex))
            return false;
        rule.strings.push_back({identifier->text, std::move(*value)});
        // Modifiers, some with arguments in parentheses.
        for (std::optional<Token> next = lexer.peek();
             next && next->kind == TokenKind::Word && !atSection(lexer, "condition");
             next = lexer.peek()) {
            lexer.next();
            if (!isPunctuation(lexer.peek(), "("))
                continue;
            // An argument list is skipped token by token up to the first ")", and reaching the end
            // of the text inside it fails. The first reference, or "condition:", ends the
            // modifiers.
            while (!isPunctuation(lexer.peek(), ")")) {
                if (!lexer.next())
                    return false;
            }
            lexer.next();
        }
    }
    return true;
}

bool readCondition(Lexer &lexer, YaraRuleSource::Rule &rule)
{
    int depth = 0;
    bool afterMatches = false;
    for (;;) {
        // The token after "matches" is read in value mode, so "/abc/i" becomes one Regex token.
        std::optional<Token> token = lexer.next(afterMatches);
        if (!token)
            return false;
        // The "}" that closes the rule at depth 0 is not kept, and a rule with no condition tokens
        // fails.
        if (token->kind == TokenKind::Punctuation) {
            if (token->text == "(")
                ++depth;
            else if (token->text == ")")
                --depth;
            else if (token->text == "}" && depth == 0)
                return !rule.condition.empty();
            // A "{" punctuation token, or a ")" with no "(" before it, makes the rule unreadable.
            if (depth < 0 || token->text == "{")
                return false;
        }
        afterMatches = isWord(token, "matches");
        rule.condition.push_back(std::move(*token));
    }
}

std::optional<YaraRuleSource::Rule> readRule(Lexer &lexer)
{
    YaraRuleSource::Rule rule;
    const std::optional<Token> name = lexer.next();
    if (!name || name->kind != TokenKind::Word)
        return std::nullopt;
    rule.identifier = name->text;
    std::optional<Token> token = lexer.next();
    // Tags are the words after ":"; the first token that is not a word must be "{".
    if (isPunctuation(token, ":")) { // tags
        for (token = lexer.next(); token && token->kind == TokenKind::Word; token = lexer.next()) {
        }
    }
    if (!isPunctuation(token, "{"))
        return std::nullopt;
    if (atSection(lexer, "meta")) {
        // Values are texts, numbers and words: skipped up to the next section.
        while (!atSection(lexer, "strings") && !atSection(lexer, "condition")) {
            // Reaching the end of the text before a strings or condition section fails.
            if (!lexer.next())
                return std::nullopt;
        }
    }
    if (atSection(lexer, "strings")) {
        lexer.next();
        lexer.next();
        if (!readStrings(lexer, rule))
            return std::nullopt;
    }
    if (!atSection(lexer, "condition"))
        return std::nullopt;
    lexer.next();
    lexer.next();
    if (!readCondition(lexer, rule))
        return std::nullopt;
    return rule;
}

Truth both(Truth a, Truth b)
{
    // Kleene logic: False decides an and, True decides an or, and otherwise Unknown stays. For
    // example, both(Unknown, False) is False and either(Unknown, False) is Unknown.
    if (a == Truth::False || b == Truth::False)
        return Truth::False;
    return a == Truth::True && b == Truth::True ? Truth::True : Truth::Unknown;
}

Truth either(Truth a, Truth b)
{
    if (a == Truth::True || b == Truth::True)
        return Truth::True;
    return a == Truth::False && b == Truth::False ? Truth::False : Truth::Unknown;
}

Truth negated(Truth a)
{
    return a == Truth::Unknown ? Truth::Unknown : a == Truth::True ? Truth::False : Truth::True;
}

using Tokens = std::span<const Token>;

// The index of the parenthesis closing the one at `open`, or -1.
qsizetype closing(Tokens tokens, size_t open)
{
    int depth = 0;
    for (size_t i = open; i < tokens.size(); ++i) {
        if (tokens[i].kind != TokenKind::Punctuation)
            continue;
        if (tokens[i].text == "(")
            ++depth;
        else if (tokens[i].text == ")" && --depth == 0)
            return qsizetype(i);
    }
    return -1;
}

// The parts between the word `separator` where no parenthesis is open.
std::vector<Tokens> split(Tokens tokens, const char *separator)
{
    std::vector<Tokens> parts;
    int depth = 0;
    size_t start = 0;
    // Separators inside parentheses are skipped, so splitting "a and (b or c)" by "or" gives one
    // part. There is always at least one part; an empty one, from empty tokens or a trailing
    // separator, later scores Unknown.
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Token &token = tokens[i];
        if (token.kind == TokenKind::Punctuation && token.text == "(")
            ++depth;
        else if (token.kind == TokenKind::Punctuation && token.text == ")")
            --depth;
        else if (depth == 0 && token.kind == TokenKind::Word && token.text == separator) {
            parts.push_back(tokens.subspan(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(tokens.subspan(start));
    return parts;
}

std::optional<long long> numberOf(const Token &token)
{
    if (token.kind != TokenKind::Number)
        return std::nullopt;
    bool ok = false;
    QByteArray digits = token.text;
    long long scale = 1;
    // A KB or MB suffix multiplies by 1024 or 1024*1024, and base 0 reads a "0x" prefix as hex:
    // "2KB" gives 2048 and "0x10" gives 16.
    if (digits.endsWith("KB") || digits.endsWith("MB")) {
        scale = digits.endsWith("KB") ? 1024 : 1024 * 1024;
        digits.chop(2);
    }
    const long long value = digits.toLongLong(&ok, 0);
    return ok ? std::optional<long long>(value * scale) : std::nullopt;
}

bool isPlainStringRef(const Token &token)
{
    // Matches a single "$" reference with no wildcard: "$a" passes, while "$a*" and "#a" do not.
    return token.kind == TokenKind::StringRef && token.text.startsWith('$')
        && !token.text.endsWith('*');
}

// "them" or a parenthesised list of string references.
bool isStringSet(Tokens tokens)
{
    if (tokens.size() == 1)
        return tokens[0].kind == TokenKind::Word && tokens[0].text == "them";
    if (tokens.size() < 3 || tokens.front().text != "(" || tokens.back().text != ")")
        return false;
    for (size_t i = 1; i + 1 < tokens.size(); ++i) {
        const bool reference
            = tokens[i].kind == TokenKind::StringRef && tokens[i].text.startsWith('$');
        // Odd positions must hold references and even positions commas: "($a, $b)" passes, but
        // "($a $b)" does not.
        if (i % 2 == 1 ? !reference : tokens[i].text != ",")
            return false;
    }
    return true;
}

// "#a > 2" and the like, with no match counted.
Truth countComparison(Tokens tokens)
{
    // Needs exactly three tokens, with a count on one side and a number on the other; two counts,
    // no count, or a non-number gives Unknown.
    if (tokens.size() != 3 || tokens[1].kind != TokenKind::Punctuation)
        return Truth::Unknown;
    const bool countFirst
        = tokens[0].kind == TokenKind::StringRef && tokens[0].text.startsWith('#');
    const bool countLast = tokens[2].kind == TokenKind::StringRef && tokens[2].text.startsWith('#');
    const std::optional<long long> number = numberOf(tokens[countFirst ? 2 : 0]);
    if (countFirst == countLast || !number)
        return Truth::Unknown;
    // The count is taken as 0 because no string matches. So "#a > 2" is 0 > 2, which is False,
    // while "3 > #a" and "#a == 0" are True.
    const long long left = countFirst ? 0 : *number;
    const long long right = countFirst ? *number : 0;
    const QByteArray &op = tokens[1].text;
    std::optional<bool> holds;
    if (op == "==")
        holds = left == right;
    else if (op == "!=")
        holds = left != right;
    else if (op == "<")
        holds = left < right;
    else if (op == "<=")
        holds = left <= right;
    else if (op == ">")
        holds = left > right;
    else if (op == ">=")
        holds = left >= right;
    if (!holds)
        return Truth::Unknown;
    return *holds ? Truth::True : Truth::False;
}

Truth worthOf(Tokens tokens, const QHash<QByteArray, Truth> &rules);

Truth worthOfFactor(Tokens tokens, const QHash<QByteArray, Truth> &rules)
{
    if (tokens.empty())
        return Truth::Unknown;
    const Token &first = tokens[0];
    // "not" applies to the rest of the factor, so "not $a" is negated(False), which is True.
    if (first.kind == TokenKind::Word && first.text == "not")
        return negated(worthOfFactor(tokens.subspan(1), rules));
    if (first.kind == TokenKind::Punctuation && first.text == "("
        && closing(tokens, 0) == qsizetype(tokens.size()) - 1)
        return worthOf(tokens.subspan(1, tokens.size() - 2), rules);
    if (tokens.size() == 1 && first.kind == TokenKind::Word) {
        if (first.text == "true")
            return Truth::True;
        if (first.text == "false")
            return Truth::False;
        // Any other single word, such as an earlier rule's name, is looked up; a name missing from
        // `rules` gives Unknown.
        return rules.value(first.text, Truth::Unknown);
    }
    // "$a", "$a at ...", "$a in (...)": the string must match.
    if (isPlainStringRef(first)
        && (tokens.size() == 1
            || (tokens[1].kind == TokenKind::Word
                && (tokens[1].text == "at" || tokens[1].text == "in"))))
        return Truth::False;
    // "any of them", "2 of ($a, $b)", ...
    if (tokens.size() >= 3 && tokens[1].kind == TokenKind::Word && tokens[1].text == "of"
        && isStringSet(tokens.subspan(2))) {
        // With no string matching, "any of" and "all of" are False and "none of" is True. A number
        // n gives False when n > 0 and True when n is 0.
        if (first.kind == TokenKind::Word && (first.text == "any" || first.text == "all"))
            return Truth::False;
        if (first.kind == TokenKind::Word && first.text == "none")
            return Truth::True;
        if (const std::optional<long long> count = numberOf(first))
            return *count > 0 ? Truth::False : Truth::True;
        return Truth::Unknown;
    }
    return countComparison(tokens);
}

Truth worthOf(Tokens tokens, const QHash<QByteArray, Truth> &rules)
{
    // "and" binds tighter than "or" because the alternatives are split first; an or starts at
    // False and an and at True. With a False, b True and c unknown, "a or (b and not c)" is
    // either(False, both(True, Unknown)), which is Unknown.
    Truth any = Truth::False;
    for (const Tokens alternative : split(tokens, "or")) {
        Truth all = Truth::True;
        for (const Tokens factor : split(alternative, "and"))
            all = both(all, worthOfFactor(factor, rules));
        any = either(any, all);
    }
    return any;
}
} // namespace

std::optional<std::vector<YaraRuleSource::Rule>> YaraRuleSource::parse(const QByteArray &text)
{
    std::vector<Rule> rules;
    Lexer lexer(text);
    for (std::optional<Token> token = lexer.next(); token; token = lexer.next()) {
        if (isWord(token, "import") || isWord(token, "include")) {
            // An import or include must name a text, which is then skipped.
            if (const std::optional<Token> name = lexer.next();
                !name || name->kind != TokenKind::Text)
                return std::nullopt;
            continue;
        }
        // Any number of private and global words may come before "rule"; any other word makes the
        // whole text unreadable.
        while (isWord(token, "private") || isWord(token, "global"))
            token = lexer.next();
        if (!isWord(token, "rule"))
            return std::nullopt;
        std::optional<Rule> rule = readRule(lexer);
        if (!rule)
            return std::nullopt;
        rules.push_back(std::move(*rule));
    }
    return rules;
}

std::optional<qsizetype> YaraRuleSource::afterSpaceAndComments(const QByteArray &text, qsizetype at)
{
    for (;;) {
        // Loops so that runs of space, line comments and block comments in any order are all
        // skipped. A line comment stops at its newline, which the next round skips, and an
        // unclosed block comment gives nothing.
        while (at < text.size() && QChar::isSpace(uchar(text[at])))
            ++at;
        if (text.mid(at, 2) == "//") {
            const qsizetype end = text.indexOf('\n', at);
            at = end < 0 ? text.size() : end;
        } else if (text.mid(at, 2) == "/*") {
            const qsizetype end = text.indexOf("*/", at + 2);
            if (end < 0)
                return std::nullopt;
            at = end + 2;
        } else {
            return at;
        }
    }
}

YaraRuleSource::Truth YaraRuleSource::withoutStrings(const std::vector<Token> &condition,
                                                     const QHash<QByteArray, Truth> &earlierRules)
{
    // Unknown means the answer depends on something this reading cannot score, such as filesize or
    // a rule missing from earlierRules. earlierRules maps rule identifiers to their truth.
    return worthOf(Tokens(condition), earlierRules);
}
