/*
 * Checks which rule texts YaraStringFilter holds back until a string appears, and that holding
 * them back never changes an answer. A seeded generator builds random rule texts whose string
 * declarations come paired with samplers making bytes they match, then writes files planting those
 * samples. For every text and file, the shared pass must answer as a standalone YaraRules scan
 * does, both in a round that compiles and stores the filter and in one that loads it. A table test
 * then pins down which small texts are filtered.
 */
#include "engine/YaraStringFilter.h"

#include "FakeMac.h"
#include "base/PatternDatabaseCache.h"
#include "base/SharedFilePass.h"
#include "engine/YaraRules.h"
#include "engine/YaraScanPass.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QStringList>

#include <functional>
#include <gtest/gtest.h>
#include <random>

namespace {
using Random = std::mt19937;

// Both ends are included, so uniform(r, 0, 25) can pick any of the 26 letters.
int uniform(Random &random, int low, int high)
{
    return std::uniform_int_distribution<int>(low, high)(random);
}

bool chance(Random &random, double p)
{
    return std::bernoulli_distribution(p)(random);
}

// Makes 5 to 8 lowercase letters followed by one digit, e.g. "kqzeb7"; flippedCase leaves the
// trailing digit alone.
QByteArray word(Random &random)
{
    QByteArray text;
    const int length = uniform(random, 5, 8);
    for (int i = 0; i < length; ++i)
        text += char('a' + uniform(random, 0, 25));
    return text + char('0' + uniform(random, 0, 9));
}

// Each lowercase letter is upper-cased with even odds on every call, so two calls on one text
// usually give different casings.
QByteArray flippedCase(QByteArray text, Random &random)
{
    for (char &c : text) {
        if (c >= 'a' && c <= 'z' && chance(random, 0.5))
            c = char(c - 'a' + 'A');
    }
    return text;
}

// Puts a zero byte after each byte, the form a wide string takes for ASCII text: "ab" becomes a,
// 0, b, 0.
QByteArray widened(const QByteArray &text)
{
    QByteArray wide;
    for (const char c : text)
        wide += QByteArray(1, c) + '\0';
    return wide;
}

// Always two upper-case hex digits: 10 gives "0A" and 255 gives "FF".
QByteArray hexByte(uchar byte)
{
    return QByteArray::number(byte, 16).rightJustified(2, '0').toUpper();
}

QByteArray randomBytes(Random &random, int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += char(uniform(random, 0, 255));
    return bytes;
}

// A string declaration and a way to make bytes it matches.
struct GeneratedString
{
    // Text that follows "$sN = " in the rule: a quoted string with modifiers, a hex pattern or a
    // regular expression.
    QByteArray declaration;
    // Called once per planting with the shared generator, so each file gets a fresh variant of a
    // match.
    std::function<QByteArray(Random &)> sample;
};

// Picks one of nine string forms at random, each built around a fresh word.
GeneratedString generatedString(Random &random)
{
    const QByteArray text = word(random);
    switch (uniform(random, 0, 8)) {
    case 0:
        return {'"' + text + '"', [text](Random &) { return text; }};
    case 1:
        // The declaration carries one random casing and each sample another, so a sample matches
        // only through nocase.
        return {'"' + flippedCase(text, random) + "\" nocase",
                [text](Random &r) { return flippedCase(text, r); }};
    case 2:
        return {'"' + text + "\" wide", [text](Random &) { return widened(text); }};
    case 3:
        return {'"' + text + "\" wide ascii nocase", [text](Random &r) {
                    const QByteArray cased = flippedCase(text, r);
                    // With both wide and ascii given, either encoding must match, so each sample
                    // picks one of them.
                    return chance(r, 0.5) ? widened(cased) : cased;
                }};
    case 4: { // wildcards, nibble wildcards, a short jump and alternatives
        const QByteArray fixed = randomBytes(random, 6);
        const auto b = [&fixed](int i) { return uchar(fixed[i]); };
        // If the third and fourth bytes are 3C and A7, the middle reads "3? ?7", keeping the high
        // nibble of one and the low nibble of the other. A 2 to 4 byte jump then leads to one of
        // two alternatives.
        const QByteArray declaration = "{ " + hexByte(b(0)) + ' ' + hexByte(b(1)) + " ?? "
            + hexByte(b(2)).left(1) + "? ?" + hexByte(b(3)).right(1) + " [2-4] ( " + hexByte(b(4))
            + " | " + hexByte(b(5)) + ' ' + hexByte(b(0)) + " ) }";
        return {declaration, [fixed](Random &r) {
                    const auto b = [&fixed](int i) { return char(fixed[i]); };
                    QByteArray bytes {QByteArray(1, b(0)) + b(1) + randomBytes(r, 1)};
                    // Keeps the fixed high nibble of the third byte and randomizes its low nibble;
                    // the next line does the reverse for the fourth byte.
                    bytes += char((uchar(b(2)) & 0xF0) | uniform(r, 0, 15));
                    bytes += char((uniform(r, 0, 15) << 4) | (uchar(b(3)) & 0x0F));
                    bytes += randomBytes(r, uniform(r, 2, 4));
                    // Ends with either alternative: the single byte, or the two-byte pair.
                    bytes += chance(r, 0.5) ? QByteArray(1, b(4)) : QByteArray(1, b(5)) + b(0);
                    return bytes;
                }};
    }
    case 5: { // a long jump: the library chains the parts
        const QByteArray fixed = randomBytes(random, 6);
        QByteArray declaration = "{";
        for (int i = 0; i < 6; ++i)
            declaration += ' ' + hexByte(uchar(fixed[i])) + (i == 2 ? " [20-300]" : "");
        return {declaration + " }", [fixed](Random &r) {
                    // Inserts 20 to 300 random bytes after the first three fixed bytes, so both
                    // ends of the jump range get used.
                    return fixed.left(3) + randomBytes(r, uniform(r, 20, 300)) + fixed.mid(3);
                }};
    }
    case 6:
        return {'/' + text + "[0-9]{2,4}x/", [text](Random &r) {
                    // The regex wants 2 to 4 digits before x, and every number from 10 to 9999 has
                    // exactly that many.
                    return text + QByteArray::number(uniform(r, 10, 9999)) + 'x';
                }};
    case 7: // "{,n}" reads as "{0,n}"; "i" ignores case
        return {'/' + text + "\\s?[a-f]{,3}z/i", [text](Random &r) {
                    // Flipped case plus upper-case C and Z match only because of the i flag. Zero
                    // to three Cs cover the whole {,3} range, and the space is optional like \s?.
                    return flippedCase(text, r) + (chance(r, 0.5) ? " " : "")
                        + QByteArray(uniform(r, 0, 3), 'C') + 'Z';
                }};
    default:
        // The sample is surrounded by spaces so the word stands alone, as fullword demands.
        return {'"' + text + "\" fullword", [text](Random &) { return ' ' + text + ' '; }};
    }
}

// Conditions over a rule's strings $s0..$s<count-1>, with strings and without.
QByteArray generatedCondition(Random &random, int count)
{
    // With a single string the second operand reuses $s0, and min(count, 2) keeps "N of them" from
    // asking for more strings than exist.
    const QByteArray second = count > 1 ? "$s1" : "$s0";
    // Several entries can pass with no string found: not, a zero count, an or with filesize, or a
    // first-byte test. So the generated texts include some that must be scanned on every file.
    const QList<QByteArray> conditions {
        "$s0",
        "any of them",
        "all of them",
        QByteArray::number(std::min(count, 2)) + " of them",
        "$s0 and " + second,
        "$s0 or " + second,
        "filesize > 100 and $s0",
        "(uint8(0) == 0x4d or filesize < 300) and any of ($s*)",
        "not $s0",
        "#s0 >= 1",
        "#s0 == 0",
        "$s0 or filesize < 600",
        "uint8(0) == 0x4d",
        "$s0 at 0",
    };
    return conditions[uniform(random, 0, int(conditions.size()) - 1)];
}

struct GeneratedText
{
    QString source;
    // Strings of all the text's rules in declaration order; the main test plants samples from
    // these, not from the source.
    std::vector<GeneratedString> strings;
};

GeneratedText generatedText(Random &random, int index)
{
    GeneratedText text;
    QByteArray source;
    const int rules = uniform(random, 1, 3);
    // Only with two or more rules can the first be private, since each later rule must then name
    // it.
    const bool privateFirst = rules > 1 && chance(random, 0.5);
    for (int r = 0; r < rules; ++r) {
        // The index makes rule names unique across all texts, e.g. r7_0, r7_1.
        const QByteArray name = "r" + QByteArray::number(index) + "_" + QByteArray::number(r);
        const int count = uniform(random, 0, 3);
        source += QByteArray(r == 0 && privateFirst ? "private " : "") + "rule " + name + " {\n";
        if (count > 0) {
            source += "  strings:\n";
            for (int s = 0; s < count; ++s) {
                GeneratedString string = generatedString(random);
                source += "    $s" + QByteArray::number(s) + " = " + string.declaration + '\n';
                text.strings.push_back(std::move(string));
            }
        }
        QByteArray condition = count > 0
            ? generatedCondition(random, count)
            : QByteArray(chance(random, 0.5) ? "filesize > 1000" : "true");
        // The library refuses strings the condition does not name.
        if (count > 0 && !condition.contains("them") && !condition.contains("$s*"))
            condition = "(" + condition + ") and (true or any of them)";
        if (r > 0 && privateFirst)
            condition = "r" + QByteArray::number(index) + "_0 and (" + condition + ")";
        source += "  condition:\n    " + condition + "\n}\n";
    }
    text.source = QString::fromUtf8(source);
    return text;
}
} // namespace

// Every text's answer on every file is libyara's own on the whole file, alone: the filter only
// spares scans that could not pass. Files hold the strings of random texts in every form the
// rules allow (other cases, wide, filled wildcards and jumps), so a filter narrower than a
// string's matches fails here.
TEST(YaraStringFilter, AnswersAreTheLibrarysOnGeneratedRulesAndFiles)
{
    FakeMac mac;
    // A fixed seed makes texts and files identical on every run, so a failure reproduces.
    Random random(35);
    std::vector<GeneratedText> texts;
    QStringList sources;
    for (int i = 0; i < 60; ++i) {
        texts.push_back(generatedText(random, i));
        sources.append(texts.back().source);
    }
    QStringList paths;
    for (int f = 0; f < 400; ++f) {
        // Strings of one text at most, so that a file no other string scans stands or falls
        // with the filter's forms of that text's strings.
        QByteArray contents;
        // A leading M makes uint8(0) == 0x4d true for about a fifth of the files.
        if (chance(random, 0.2))
            contents += 'M';
        const GeneratedText &text = texts[size_t(uniform(random, 0, int(texts.size()) - 1))];
        // About a fifth of the files get no samples at all, so conditions such as not $s0 and #s0
        // == 0 are tested with both outcomes.
        const bool plant = chance(random, 0.8);
        const bool all = chance(random, 0.3); // so that "all of them" passes too
        for (const GeneratedString &string : text.strings) {
            // Filler of random bytes or a repeated word spreads file sizes across the 100, 300,
            // 600 and 1000 limits that the conditions test.
            contents += chance(random, 0.5) ? randomBytes(random, uniform(random, 0, 400))
                                            : word(random).repeated(uniform(random, 1, 20));
            if (plant && (all || chance(random, 0.5)))
                contents += string.sample(random);
        }
        contents += randomBytes(random, uniform(random, 0, 200));
        paths.append(mac.writeFile("/Library/Files/file" + QString::number(f), contents));
    }

    // The second round loads the rules and the filter the first one compiled and stored.
    const QString storedFilter = PatternDatabaseCache(QStringLiteral("yara-strings.db")).path();
    // Each round opens both passes over all sixty sources, compares every text on every file with
    // a standalone scan, then ends the passes in reverse order.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(QFileInfo::exists(storedFilter), round == 1);
        YaraScanPass::instance().begin(sources);
        SharedFilePass::instance().begin({&YaraScanPass::instance()}, nullptr, 1);
        int passed = 0;
        for (const GeneratedText &text : texts) {
            const YaraRules alone(text.source, QStringLiteral("alone"));
            ASSERT_TRUE(alone.isUsable()) << text.source.toStdString();
            for (const QString &path : paths) {
                // The expected answer comes from compiling this text by itself and scanning the
                // whole file, with no filter involved.
                const bool expected = alone.fileMatches(path);
                EXPECT_EQ(YaraScanPass::instance().fileMatches(text.source, path), expected)
                    << path.toStdString() << "\n"
                    << text.source.toStdString();
                // Counts expected passes over the round's 24,000 text-file pairs (60 texts times
                // 400 files).
                passed += expected ? 1 : 0;
            }
        }
        SharedFilePass::instance().end();
        YaraScanPass::instance().end();
        // Enough passes that a filter dropping any form of string would show.
        EXPECT_GT(passed, 100);
    }
}

// Which texts wait for a string and which are scanned on every file.
TEST(YaraStringFilter, ScansEveryFileWithTextsThatCanPassWithoutAString)
{
    // Each case pairs a text with whether the filter should hold it back until a string appears.
    // The xor, base64 and wide-regex cases are expected unfiltered even though each needs its
    // string.
    const struct
    {
        const char *text;
        bool filtered;
    } cases[] = {
        {"rule a { strings: $a = \"mark\" condition: $a }", true},
        {"rule a { strings: $a = \"mark\" $b = { 41 ?? 42 } condition: 2 of them }", true},
        {"rule a { strings: $a = \"mark\" condition: #a > 1 and filesize < 10 }", true},
        {"rule a { strings: $a = /ma+rk/ condition: $a in (0..100) }", true},
        {"rule a { strings: $a = \"mark\" condition: $a or filesize > 10 }", false},
        {"rule a { strings: $a = \"mark\" condition: not $a }", false},
        {"rule a { strings: $a = \"mark\" condition: #a == 0 }", false},
        {"rule a { strings: $a = \"mark\" condition: 0 of them }", false},
        {"rule a { condition: uint32(0) == 0x464c457f }", false},
        {"rule a { strings: $a = \"mark\" xor condition: $a }", false},
        {"rule a { strings: $a = \"mark\" base64 condition: $a }", false},
        {"rule a { strings: $a = /ma+rk/ wide condition: $a }", false},
        // A private rule that needs a string, named by a public one.
        {"private rule p { strings: $a = \"mark\" condition: $a } rule r { condition: p }", true},
        {"private rule p { strings: $a = \"mark\" condition: $a } rule r { condition: not p }",
         false},
        // Every public rule must pass: one that needs a string is enough.
        {"rule a { strings: $a = \"mark\" condition: $a } rule b { condition: true }", true},
        {"import \"math\"\nrule a { strings: $a = \"mark\" // a comment\n condition: $a and "
         "math.entropy(0, filesize) > 7 }",
         true},
    };
    FakeMac mac; // the filters are stored in its cache folder
    for (const auto &c : cases) {
        // Compiles the text in the namespace item0, the name that the mapping below looks for.
        const YaraRules rules({{QString::fromUtf8(c.text), QStringLiteral("item0")}});
        ASSERT_TRUE(rules.isUsable()) << c.text;
        std::vector<int> textOfNamespace;
        for (const QString &name : rules.namespaceNames())
            textOfNamespace.push_back(name == QStringLiteral("item0") ? 0 : -1);
        const YaraStringFilter filter(
            rules.compiledRules(), textOfNamespace, {QString::fromUtf8(c.text)},
            QCryptographicHash::hash(QByteArray(c.text), QCryptographicHash::Sha256));
        // Only text 0 exists, so its flag alone decides the case.
        EXPECT_EQ(filter.isFiltered(0), c.filtered) << c.text;
    }
}
