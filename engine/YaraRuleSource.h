#pragma once

#include <QByteArray>
#include <QHash>

#include <optional>
#include <vector>

// What the compiled YARA rules do not keep of a rule text: the source of each hex and
// regular-expression string, and each rule's condition, read here only as far as deciding
// whether the condition can hold when none of the text's strings occur. Anything not read
// whole gives no answer, and callers then assume nothing of the text.
class YaraRuleSource
{
public:
    enum class TokenKind { Word, Number, StringRef, Text, Regex, Hex, Punctuation };
    struct Token
    {
        TokenKind kind;
        QByteArray text; // for Text, Regex and Hex: what lies between the delimiters
        QByteArray modifiers; // for Regex: the letters after the closing slash
    };
    struct StringDeclaration
    {
        QByteArray identifier; // with its "$"
        Token value;
    };
    struct Rule
    {
        QByteArray identifier;
        std::vector<StringDeclaration> strings;
        std::vector<Token> condition;
    };

    // The rules of the text in their order; nothing when the text is not read whole.
    static std::optional<std::vector<Rule>> parse(const QByteArray &text);
    // Where the text goes on after the white space and comments at `at`; nothing when a
    // comment is not closed.
    static std::optional<qsizetype> afterSpaceAndComments(const QByteArray &text, qsizetype at);

    // What a condition is worth when no string of the text matched: known false, known true,
    // or unknown (it depends on the file some other way).
    enum class Truth { False, True, Unknown };
    // `earlierRules` holds the worth of the rules declared before it, by identifier.
    static Truth withoutStrings(const std::vector<Token> &condition,
                                const QHash<QByteArray, Truth> &earlierRules);
};
