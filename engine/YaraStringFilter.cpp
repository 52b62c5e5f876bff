/*
 * Translates the strings of compiled YARA rule texts into one vectorscan database that can tell,
 * per file, whether any filtered text could possibly match. compileFilter groups the compiled
 * rules by text through their namespace index, and expressionsOf parses each text's source again,
 * pairing every declared string with its compiled head string in order; any mismatch or
 * untranslatable string leaves the whole text unfiltered. All expressions compile into one
 * database whose expression ids are text indexes. The constructor gets that database from a
 * PatternDatabaseCache under a key built from the rules key, storing the filtered and refused text
 * lists beside the serialized database. Each Matcher clones the prototype scratch for its own
 * thread.
 */
#include "engine/YaraStringFilter.h"

#include "base/PatternDatabaseCache.h"
#include "base/VectorscanDatabase.h"
#include "base/VectorscanPlatform.h"
#include "engine/YaraRuleSource.h"

#include <QDataStream>
#include <QHash>
#include <QIODevice>

#include <algorithm>
#include <memory>
#include <optional>
#include <yara.h>

namespace {
// Only presence matters, so each expression reports at most once per scan.
constexpr unsigned literalFlags = HS_FLAG_SINGLEMATCH;
// A prefilter matches at least wherever its pattern does; DOTALL only widens it further.
constexpr unsigned prefilterFlags = HS_FLAG_SINGLEMATCH | HS_FLAG_PREFILTER | HS_FLAG_DOTALL;
// Forms of a string that no database here holds every match of.
constexpr uint32_t untranslatableFlags
    = STRING_FLAGS_XOR | STRING_FLAGS_BASE64 | STRING_FLAGS_BASE64_WIDE;

// One vectorscan pattern; `text` is the index of the rule text it belongs to and becomes the
// expression id in byText().
struct Expression
{
    QByteArray pattern;
    unsigned flags;
    int text;
};

// Every byte is written as \xHH with two hex digits, e.g. 0x7 gives "\x07", so bytes that are
// pattern metacharacters lose their meaning.
QByteArray escapedByte(uchar byte)
{
    return QByteArrayLiteral("\\x") + QByteArray::number(byte, 16).rightJustified(2, '0');
}

QByteArray escapedLiteral(const uchar *bytes, int length, bool wide)
{
    QByteArray pattern;
    for (int i = 0; i < length; ++i) {
        pattern += escapedByte(bytes[i]);
        // The wide form puts a zero byte after each byte, e.g. "ab" gives "\x61\x00\x62\x00".
        if (wide)
            pattern += "\\x00";
    }
    return pattern;
}

// A text string's forms: its ASCII and wide bytes, as the library holds them.
bool addTextString(const YR_STRING *string, unsigned caseFlag, int text,
                   std::vector<Expression> &out)
{
    // Only plain literal text strings are handled here; returning false makes the caller give up
    // on the whole text.
    if (!STRING_IS_LITERAL(string) || STRING_IS_HEX(string) || STRING_IS_REGEXP(string)
        || string->length <= 0 || string->string == nullptr)
        return false;
    const bool wide = STRING_IS_WIDE(string);
    // A string with neither modifier is ASCII; with both ascii and wide, both forms are pushed.
    if (STRING_IS_ASCII(string) || !wide)
        out.push_back(
            {escapedLiteral(string->string, string->length, false), literalFlags | caseFlag, text});
    if (wide)
        out.push_back(
            {escapedLiteral(string->string, string->length, true), literalFlags | caseFlag, text});
    return true;
}

bool addString(const YR_STRING *compiled, const YaraRuleSource::StringDeclaration &declared,
               int text, std::vector<Expression> &out)
{
    // The compiled string at this position must carry the declared identifier, otherwise the
    // pairing of declarations and compiled strings is off and the text stays unfiltered.
    if (declared.identifier != QByteArray(compiled->identifier)
        || (compiled->flags & untranslatableFlags) != 0)
        return false;
    const unsigned caseFlag = STRING_IS_NO_CASE(compiled) ? HS_FLAG_CASELESS : 0U;
    switch (declared.value.kind) {
    case YaraRuleSource::TokenKind::Text:
        return addTextString(compiled, caseFlag, text, out);
    case YaraRuleSource::TokenKind::Hex: {
        // Hex strings go in prefilter mode, whose matches are a superset of the pattern's, so
        // jumps and alternations cannot drop a real match.
        const QByteArray pattern = YaraStringFilter::hexPattern(declared.value.text);
        if (!STRING_IS_HEX(compiled) || pattern.isEmpty())
            return false;
        out.push_back({pattern, prefilterFlags, text});
        return true;
    }
    case YaraRuleSource::TokenKind::Regex: {
        const QByteArray pattern = YaraStringFilter::regexPattern(declared.value.text);
        if (!STRING_IS_REGEXP(compiled) || STRING_IS_WIDE(compiled) || pattern.isEmpty())
            return false;
        // The declared "i" modifier also makes the regex caseless, besides the nocase flag of the
        // compiled string.
        const bool caseless = caseFlag != 0 || declared.value.modifiers.contains('i');
        out.push_back({pattern, prefilterFlags | (caseless ? HS_FLAG_CASELESS : 0U), text});
        return true;
    }
    default:
        return false;
    }
}

// The expressions of every string of the text when it is filtered; nothing when it is scanned
// on every file.
std::optional<std::vector<Expression>>
expressionsOf(const QString &source, const std::vector<const YR_RULE *> &rules, int text)
{
    // The source is parsed again because hex and regex sources are taken from the declarations,
    // not from the compiled strings.
    const std::optional<std::vector<YaraRuleSource::Rule>> parsed
        = YaraRuleSource::parse(source.toUtf8());
    // Each compiled rule needs exactly one declaration, so the rule counts must agree.
    if (!parsed || parsed->size() != rules.size())
        return std::nullopt;
    QHash<QByteArray, YaraRuleSource::Truth> worth;
    QHash<QByteArray, const YaraRuleSource::Rule *> declared;
    for (const YaraRuleSource::Rule &rule : *parsed) {
        // Each condition's value with no string matched, worked out in source order so that a
        // reference to an earlier rule uses that rule's value.
        worth.insert(rule.identifier, YaraRuleSource::withoutStrings(rule.condition, worth));
        declared.insert(rule.identifier, &rule);
    }
    bool needsString = false;
    std::vector<Expression> expressions;
    for (const YR_RULE *rule : rules) {
        const YaraRuleSource::Rule *source = declared.value(QByteArray(rule->identifier));
        if (!source)
            return std::nullopt;
        // The text passes only when every public rule matches, so one public rule that cannot hold
        // without a string is enough to tie the whole text to its strings; private rules are not
        // asked and do not count.
        needsString = needsString
            || (!RULE_IS_PRIVATE(rule)
                && worth.value(source->identifier) == YaraRuleSource::Truth::False);
        // The library splits strings with long gaps into chained parts: the head stands for
        // the declared string.
        size_t next = 0;
        const YR_STRING *string = nullptr;
        yr_rule_strings_foreach(rule, string)
        {
            // Chained parts after the head are skipped; only heads are paired with declarations.
            if (string->chained_to != nullptr)
                continue;
            // Declared and compiled strings are walked in step; a surplus compiled string or one
            // addString refuses drops the whole text.
            if (next >= source->strings.size()
                || !addString(string, source->strings[next++], text, expressions))
                return std::nullopt;
        }
        // Fewer compiled heads than declarations also means the pairing failed.
        if (next != source->strings.size())
            return std::nullopt;
    }
    // Without such a rule, or with no strings at all, the text must be scanned on every file.
    if (!needsString || expressions.empty())
        return std::nullopt;
    return expressions;
}

// A nonzero return stops the scan at the first hit, so the scan call does not return HS_SUCCESS,
// which anyMayOccur reads as a possible match.
int stopAtFirstMatch(unsigned int, unsigned long long, unsigned long long, unsigned int,
                     void *) noexcept
{
    return 1;
}

struct ScratchDeleter
{
    void operator()(hs_scratch *scratch) const { hs_free_scratch(scratch); }
};

struct CompiledDatabase
{
    VectorscanDatabase::Pointer database;
    std::unique_ptr<hs_scratch, ScratchDeleter> scratch;
    std::vector<int> filteredTexts; // texts whose strings are in the database
    std::vector<int> refusedTexts; // texts with an expression the library refused
};

// Allocates the scratch the database needs; when this fails the callers drop the database, which
// leaves every text unfiltered.
bool addScratch(CompiledDatabase &compiled)
{
    hs_scratch *scratch = nullptr;
    if (hs_alloc_scratch(compiled.database.get(), &scratch) != HS_SUCCESS)
        return false;
    compiled.scratch.reset(scratch);
    return true;
}

// The expressions under their texts' indexes, so a refused one takes its whole text along.
std::vector<VectorscanDatabase::Expression> byText(const std::vector<Expression> &expressions)
{
    std::vector<VectorscanDatabase::Expression> out;
    for (const Expression &e : expressions)
        out.push_back({e.pattern, e.flags, e.text});
    return out;
}

// Reads the strings of every text from the rules and their sources and compiles those of the
// texts a string decides for. A text with an expression the library refuses is scanned on every
// file instead.
CompiledDatabase compileFilter(const YR_RULES *rules, const std::vector<int> &textOfNamespace,
                               const std::vector<QString> &textsByIndex)
{
    // Rules are grouped by text through their namespace index; a namespace out of range or mapped
    // to -1 is ignored.
    std::vector<std::vector<const YR_RULE *>> rulesOfText(textsByIndex.size());
    const YR_RULE *rule = nullptr;
    yr_rules_foreach(rules, rule)
    {
        const uint32_t space = rule->ns->idx;
        const int text = space < textOfNamespace.size() ? textOfNamespace[space] : -1;
        if (text >= 0 && size_t(text) < rulesOfText.size())
            rulesOfText[size_t(text)].push_back(rule);
    }
    CompiledDatabase compiled;
    std::vector<Expression> expressions;
    for (size_t text = 0; text < textsByIndex.size(); ++text) {
        if (rulesOfText[text].empty())
            continue;
        // Only texts that yield expressions are recorded as filtered; the others are scanned on
        // every file.
        if (std::optional<std::vector<Expression>> own
            = expressionsOf(textsByIndex[text], rulesOfText[text], int(text))) {
            expressions.insert(expressions.end(), own->cbegin(), own->cend());
            compiled.filteredTexts.push_back(int(text));
        }
    }
    if (expressions.empty())
        return compiled;
    // Ids are text indexes, so the refusals come back as whole texts in refusedTexts.
    compiled.database = VectorscanDatabase::compile(byText(expressions), compiled.refusedTexts);
    if (compiled.database && !addScratch(compiled))
        compiled.database.reset();
    return compiled;
}

// Everything the filter depends on: the library and platform of the database, how it is read
// from the rules (the name changes whenever that does) and the rules' own key.
QByteArray filterKey(const QByteArray &rulesKey)
{
    PatternDatabaseCache::KeyBuilder key;
    VectorscanDatabase::startKey(key, "yara strings 2");
    key.addText(rulesKey);
    return key.key();
}

void writeTexts(QDataStream &stream, const std::vector<int> &texts)
{
    // A count followed by that many indexes, the layout readTexts() expects.
    stream << quint32(texts.size());
    for (const int text : texts)
        stream << qint32(text);
}

// Text indexes written with writeTexts(); nothing when one is not below `textCount`.
std::optional<std::vector<int>> readTexts(QDataStream &stream, size_t textCount)
{
    quint32 count = 0;
    stream >> count;
    // A count above the number of texts is rejected before any index is read.
    if (count > textCount)
        return std::nullopt;
    std::vector<int> texts;
    for (quint32 i = 0; i < count; ++i) {
        qint32 text = -1;
        stream >> text;
        if (text < 0 || size_t(text) >= textCount)
            return std::nullopt;
        texts.push_back(text);
    }
    return texts;
}

QByteArray encodeDatabase(const CompiledDatabase &compiled)
{
    const QByteArray database = VectorscanDatabase::serialized(compiled.database.get());
    if (database.isEmpty())
        return {};
    QByteArray contents;
    QDataStream stream(&contents, QIODevice::WriteOnly);
    // A fixed stream version keeps the layout written here readable by decodeDatabase().
    stream.setVersion(QDataStream::Qt_6_0);
    writeTexts(stream, compiled.filteredTexts);
    writeTexts(stream, compiled.refusedTexts);
    stream << database;
    return contents;
}

std::optional<CompiledDatabase> decodeDatabase(const QByteArray &contents, size_t textCount)
{
    QDataStream stream(contents);
    stream.setVersion(QDataStream::Qt_6_0);
    std::optional<std::vector<int>> filtered = readTexts(stream, textCount);
    std::optional<std::vector<int>> refused = readTexts(stream, textCount);
    QByteArray database;
    stream >> database;
    // Trailing bytes, a stream error or a bad index all reject the stored entry.
    if (!filtered || !refused || stream.status() != QDataStream::Ok || !stream.atEnd())
        return std::nullopt;
    CompiledDatabase compiled;
    compiled.filteredTexts = std::move(*filtered);
    compiled.refusedTexts = std::move(*refused);
    compiled.database = VectorscanDatabase::deserialized(database);
    if (!compiled.database || !addScratch(compiled))
        return std::nullopt;
    return compiled;
}
} // namespace

YaraStringFilter::YaraStringFilter(const YR_RULES *rules, const std::vector<int> &textOfNamespace,
                                   const std::vector<QString> &textsByIndex,
                                   const QByteArray &rulesKey)
    : m_filtered(textsByIndex.size(), false)
{
    // The database of an earlier scan of the same rules when the cache holds it, else read from
    // the rules now and stored for the next scan.
    CompiledDatabase compiled
        = PatternDatabaseCache(QStringLiteral("yara-strings.db"))
              .obtain<CompiledDatabase>(
                  filterKey(rulesKey), "YARA strings", "database",
                  [&](const QByteArray &contents) {
                      // Stored indexes are checked against this rule set's text count before they
                      // are used to index m_filtered.
                      return decodeDatabase(contents, textsByIndex.size());
                  },
                  [&] { return compileFilter(rules, textOfNamespace, textsByIndex); },
                  encodeDatabase);
    // m_filtered stays all false, so isFiltered() answers false for every text.
    if (!compiled.database)
        return; // every text scanned on every file
    for (const int text : compiled.filteredTexts)
        m_filtered[size_t(text)] = true;
    // Runs after the filtered list so that a refused text ends up unfiltered even when it is also
    // listed as filtered.
    for (const int text : compiled.refusedTexts)
        m_filtered[size_t(text)] = false;
    // Ownership moves to the raw pointers that the destructor frees.
    m_database = compiled.database.release();
    m_scratch = compiled.scratch.release();
}

YaraStringFilter::~YaraStringFilter()
{
    if (m_scratch)
        hs_free_scratch(m_scratch);
    if (m_database)
        hs_free_database(m_database);
}

bool YaraStringFilter::isFiltered(int textIndex) const
{
    // Negative or out-of-range indexes count as unfiltered, i.e. scanned on every file.
    return textIndex >= 0 && size_t(textIndex) < m_filtered.size() && m_filtered[size_t(textIndex)];
}

YaraStringFilter::Matcher::Matcher(const YaraStringFilter &filter)
    : m_filter(filter)
{
    // A failed clone leaves the scratch null, so this matcher answers true for every file.
    if (filter.m_scratch && hs_clone_scratch(filter.m_scratch, &m_scratch) != HS_SUCCESS)
        m_scratch = nullptr;
}

YaraStringFilter::Matcher::~Matcher()
{
    if (m_scratch)
        hs_free_scratch(m_scratch);
}

bool YaraStringFilter::Matcher::anyMayOccur(const QByteArray &bytes) const
{
    // Without scratch the answer is unsure, so the file is scanned.
    if (!m_scratch)
        return true;
    const hs_error_t result = VectorscanPlatform::scanFunction()(
        m_filter.m_database, bytes.constData(), unsigned(bytes.size()), 0, m_scratch,
        stopAtFirstMatch, nullptr);
    // HS_SUCCESS means the scan ran through the bytes without a hit; termination by
    // stopAtFirstMatch or any error gives true.
    return result != HS_SUCCESS;
}

QByteArray YaraStringFilter::hexPattern(const QByteArray &hexSource)
{
    // Comments may stand between the tokens of a hex string.
    QByteArray source;
    // Copies every character that is not space or comment; a comment that afterSpaceAndComments
    // cannot read makes the whole string untranslatable.
    for (qsizetype i = 0;;) {
        const std::optional<qsizetype> next = YaraRuleSource::afterSpaceAndComments(hexSource, i);
        if (!next)
            return {};
        if (*next >= hexSource.size())
            break;
        source += hexSource[*next];
        i = *next + 1;
    }
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        // "?" becomes 16, a wildcard nibble; any other non-hex character gives -1 and rejects the
        // string.
        return c == '?' ? 16 : -1;
    };
    QByteArray pattern;
    for (qsizetype i = 0; i < source.size();) {
        const char c = source[i];
        // Alternation groups keep the same syntax in the pattern.
        if (c == '(' || c == '|' || c == ')') {
            pattern += c;
            ++i;
            continue;
        }
        // Jumps: "[4]" gives ".{4}", "[2-4]" gives ".{2,4}", "[3-]" gives ".{3,}", "[-]" gives
        // ".*"; a missing "]", a non-number or "[]" rejects the string.
        if (c == '[') {
            const qsizetype end = source.indexOf(']', i);
            if (end < 0)
                return {};
            const QByteArray jump = source.mid(i + 1, end - i - 1);
            i = end + 1;
            const qsizetype dash = jump.indexOf('-');
            bool lowOk = true;
            bool highOk = true;
            const QByteArray low = dash < 0 ? jump : jump.left(dash);
            const QByteArray high = dash < 0 ? QByteArray() : jump.mid(dash + 1);
            const qlonglong lowCount = low.isEmpty() ? 0 : low.toLongLong(&lowOk);
            const qlonglong highCount = high.isEmpty() ? -1 : high.toLongLong(&highOk);
            if (!lowOk || !highOk || (dash < 0 && low.isEmpty()))
                return {};
            if (dash < 0)
                pattern += ".{" + QByteArray::number(lowCount) + '}';
            else if (highCount < 0)
                pattern += lowCount == 0 ? QByteArray(".*")
                                         : ".{" + QByteArray::number(lowCount) + ",}";
            else
                pattern += ".{" + QByteArray::number(lowCount) + ',' + QByteArray::number(highCount)
                    + '}';
            continue;
        }
        // A leading "~" turns the byte that follows into a negated class.
        const bool negated = c == '~';
        if (negated)
            ++i;
        // A byte needs two nibbles; a lone trailing character rejects the string.
        if (i + 1 >= source.size())
            return {};
        const int high = nibble(source[i]);
        const int low = nibble(source[i + 1]);
        i += 2;
        if (high < 0 || low < 0 || (negated && high == 16 && low == 16))
            return {};
        const QByteArray open = negated ? "[^" : "[";
        if (high == 16 && low == 16) {
            pattern += '.';
        } else if (high < 16 && low < 16) {
            const QByteArray byte = escapedByte(uchar(high << 4 | low));
            pattern += negated ? open + byte + ']' : byte;
        } else if (high < 16) {
            pattern += open + escapedByte(uchar(high << 4)) + '-'
                + escapedByte(uchar(high << 4 | 15)) + ']';
        } else {
            pattern += open;
            for (int top = 0; top < 16; ++top)
                pattern += escapedByte(uchar(top << 4 | low));
            pattern += ']';
        }
    }
    return pattern;
}

QByteArray YaraStringFilter::regexPattern(const QByteArray &regexSource)
{
    // The library reads "{,n}" as "{0,n}"; the pattern compiler would read it as text.
    QByteArray pattern;
    // Tracks whether the copy is inside a character class, where "{" is an ordinary character.
    bool inClass = false;
    for (qsizetype i = 0; i < regexSource.size(); ++i) {
        const char c = regexSource[i];
        pattern += c;
        // An escaped character is copied as it stands, so "\{," is not rewritten.
        if (c == '\\' && i + 1 < regexSource.size()) {
            pattern += regexSource[++i];
            continue;
        }
        if (c == '[' && !inClass)
            inClass = true;
        else if (c == ']' && inClass)
            inClass = false;
        else if (c == '{' && !inClass && i + 1 < regexSource.size() && regexSource[i + 1] == ',')
            pattern += '0';
    }
    return pattern;
}
