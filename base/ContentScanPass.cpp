#include "base/ContentScanPass.h"

#include "base/FileText.h"
#include "base/PatternDatabaseCache.h"
#include "base/PatternTranslation.h"
#include "base/Utility.h"
#include "base/VectorscanPlatform.h"
#include "platform/RegularFile.h"

#include <QDataStream>
#include <QDebug>
#include <QIODevice>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <hs/hs.h>
#include <malloc.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace {
constexpr unsigned commonFlags = HS_FLAG_ALLOWEMPTY | HS_FLAG_SINGLEMATCH;
constexpr unsigned prefilterFlags
    = commonFlags | HS_FLAG_PREFILTER | HS_FLAG_UTF8 | HS_FLAG_CASELESS | HS_FLAG_DOTALL;
constexpr unsigned exactFlags = commonFlags | HS_FLAG_CASELESS;
// Bytes of folded text a matcher keeps between files.
constexpr qsizetype keptFoldBytes = 8 * 1024 * 1024;

const hs_platform_info_t *compilePlatform()
{
    return VectorscanPlatform::compilePlatform();
}

VectorscanPlatform::ScanFunction scanFunction()
{
    return VectorscanPlatform::scanFunction();
}

struct Expression
{
    QByteArray text;
    unsigned flags;
    int id;
};

// Compiles the expressions; one that vectorscan refuses is dropped (reported through
// `refused`) and the rest compiled again.
hs_database *compileAll(std::vector<Expression> expressions, std::vector<int> &refused)
{
    while (!expressions.empty()) {
        std::vector<const char *> texts;
        std::vector<unsigned> flags;
        std::vector<unsigned> ids;
        for (const Expression &e : expressions) {
            texts.push_back(e.text.constData());
            flags.push_back(e.flags);
            ids.push_back(unsigned(e.id));
        }
        hs_database *database = nullptr;
        hs_compile_error *error = nullptr;
        if (hs_compile_multi(texts.data(), flags.data(), ids.data(), unsigned(texts.size()),
                             HS_MODE_BLOCK, compilePlatform(), &database, &error)
            == HS_SUCCESS)
            return database;
        const int failed = error ? error->expression : -1;
        hs_free_compile_error(error);
        if (failed < 0 || failed >= int(expressions.size()))
            return nullptr; // not one expression's fault: no database
        refused.push_back(expressions[size_t(failed)].id);
        expressions.erase(expressions.begin() + failed);
    }
    return nullptr;
}

struct DatabaseDeleter
{
    void operator()(hs_database *database) const { hs_free_database(database); }
};
using Database = std::unique_ptr<hs_database, DatabaseDeleter>;

struct ScratchDeleter
{
    void operator()(hs_scratch *scratch) const { hs_free_scratch(scratch); }
};
using Scratch = std::unique_ptr<hs_scratch, ScratchDeleter>;

struct FoldedDatabase
{
    Database database;
    std::vector<int> refused;
};

FoldedDatabase compileFolded(std::vector<Expression> folded)
{
    FoldedDatabase result;
    result.database.reset(compileAll(std::move(folded), result.refused));
    return result;
}

struct AsciiDatabase
{
    Database database;
    // Per pattern, its exact form where it has one, else its prefilter.
    std::vector<Expression> expressions;
};

bool contains(const std::vector<int> &ids, int id)
{
    return std::find(ids.cbegin(), ids.cend(), id) != ids.cend();
}

// The database for pure ASCII text over the prefilters the folded database took: each pattern's
// exact form where it has one, else (also when vectorscan refuses the exact form) its prefilter.
AsciiDatabase compileAscii(const std::vector<Expression> &prefilters,
                           const std::vector<QByteArray> &exactTexts)
{
    AsciiDatabase result;
    for (const Expression &e : prefilters) {
        const QByteArray &exact = exactTexts[size_t(e.id)];
        result.expressions.push_back(exact.isEmpty() ? e : Expression {exact, exactFlags, e.id});
    }
    std::vector<int> refused;
    for (;;) {
        refused.clear();
        result.database.reset(compileAll(result.expressions, refused));
        if (refused.empty() || !result.database)
            break;
        result.database.reset();
        bool onlyExactRefused = true;
        for (Expression &e : result.expressions) {
            if (!contains(refused, e.id))
                continue;
            onlyExactRefused = onlyExactRefused && e.flags == exactFlags;
            if (e.flags == exactFlags) {
                e = *std::find_if(prefilters.cbegin(), prefilters.cend(),
                                  [&e](const Expression &f) { return f.id == e.id; });
            }
        }
        // A prefilter refused here (though the folded database took it) would leave its pattern
        // unseen on ASCII text: no database then, and every pattern is searched with ICU.
        if (!onlyExactRefused)
            break;
    }
    return result;
}

// Where no thread can be started, each compiles when its result is taken.
constexpr auto compilePolicy = std::launch::async | std::launch::deferred;

// Both databases with what the pass derives from them, compiled now or loaded from the cache.
struct CompiledDatabases
{
    ContentScanPass::DatabaseOrigin origin = ContentScanPass::DatabaseOrigin::None;
    Database folded;
    Database ascii;
    Scratch scratch; // for both databases
    std::vector<int> refused; // prefilters the folded database refused
    std::vector<int> exactOnAscii; // patterns whose ASCII-database entry is exact
};

Scratch scratchFor(const CompiledDatabases &databases)
{
    hs_scratch *scratch = nullptr;
    if (hs_alloc_scratch(databases.folded.get(), &scratch) != HS_SUCCESS
        || hs_alloc_scratch(databases.ascii.get(), &scratch) != HS_SUCCESS) {
        if (scratch)
            hs_free_scratch(scratch);
        return nullptr;
    }
    return Scratch(scratch);
}

CompiledDatabases compileDatabases(const std::vector<Expression> &prefilters,
                                   const std::vector<QByteArray> &exactTexts)
{
    // On the guess that the folded database takes every prefilter, the ASCII one compiles at
    // the same time.
    auto asciiCompile
        = std::async(compilePolicy, compileAscii, std::cref(prefilters), std::cref(exactTexts));
    FoldedDatabase folded = compileFolded(prefilters);
    AsciiDatabase ascii = asciiCompile.get();
    CompiledDatabases result;
    result.origin = ContentScanPass::DatabaseOrigin::Compiled;
    if (!folded.database)
        return result;
    if (!folded.refused.empty()) {
        std::vector<Expression> taken;
        for (const Expression &e : prefilters) {
            if (!contains(folded.refused, e.id))
                taken.push_back(e);
        }
        ascii = compileAscii(taken, exactTexts);
    }
    result.folded = std::move(folded.database);
    result.ascii = std::move(ascii.database);
    result.refused = std::move(folded.refused);
    for (const Expression &e : ascii.expressions) {
        if (e.flags == exactFlags)
            result.exactOnAscii.push_back(e.id);
    }
    if (result.ascii)
        result.scratch = scratchFor(result);
    return result;
}

// A SHA-256 over everything the databases depend on: the library, the platform they are built
// for, and every expression given to the compiler, in order.
QByteArray databaseKey(const std::vector<Expression> &prefilters,
                       const std::vector<QByteArray> &exactTexts)
{
    PatternDatabaseCache::KeyBuilder key;
    // Names what is stored and how it is derived: changed whenever either changes.
    key.addText("content databases 1").addText(hs_version());
    const hs_platform_info_t *platform = compilePlatform();
    key.addNumber(platform->tune).addNumber(platform->cpu_features);
    key.addNumber(platform->reserved1).addNumber(platform->reserved2);
    key.addNumber(prefilters.size());
    for (const Expression &e : prefilters)
        key.addText(e.text).addNumber(e.flags).addNumber(quint64(e.id));
    for (size_t id = 0; id < exactTexts.size(); ++id) {
        if (!exactTexts[id].isEmpty())
            key.addText(exactTexts[id]).addNumber(exactFlags).addNumber(id);
    }
    return key.key();
}

QByteArray serialized(const hs_database *database)
{
    char *bytes = nullptr;
    size_t length = 0;
    if (hs_serialize_database(database, &bytes, &length) != HS_SUCCESS)
        return {};
    QByteArray copy(bytes, qsizetype(length));
    std::free(bytes);
    return copy;
}

void writeIds(QDataStream &stream, const std::vector<int> &ids)
{
    stream << quint32(ids.size());
    for (const int id : ids)
        stream << qint32(id);
}

// The ids stored, each one of the prefilters'; nothing when the stream holds anything else.
std::optional<std::vector<int>> readIds(QDataStream &stream,
                                        const std::vector<Expression> &prefilters)
{
    quint32 count = 0;
    stream >> count;
    if (count > prefilters.size())
        return std::nullopt;
    std::vector<int> ids;
    for (quint32 i = 0; i < count; ++i) {
        qint32 id = -1;
        stream >> id;
        if (std::none_of(prefilters.cbegin(), prefilters.cend(),
                         [id](const Expression &e) { return e.id == id; }))
            return std::nullopt;
        ids.push_back(id);
    }
    return ids;
}

QByteArray encodeDatabases(const CompiledDatabases &databases)
{
    const QByteArray folded = serialized(databases.folded.get());
    const QByteArray ascii = serialized(databases.ascii.get());
    if (folded.isEmpty() || ascii.isEmpty())
        return {};
    QByteArray contents;
    QDataStream stream(&contents, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_6_0);
    writeIds(stream, databases.refused);
    writeIds(stream, databases.exactOnAscii);
    stream << folded << ascii;
    return contents;
}

Database deserialized(const QByteArray &bytes)
{
    hs_database *database = nullptr;
    if (hs_deserialize_database(bytes.constData(), size_t(bytes.size()), &database) != HS_SUCCESS)
        return nullptr;
    Database result(database);
    // Made by this library's version, for block scans.
    char *info = nullptr;
    if (hs_database_info(database, &info) != HS_SUCCESS)
        return nullptr;
    const QByteArray described(info);
    std::free(info);
    const QByteArray version = QByteArray(hs_version()).split(' ').value(0);
    if (!described.startsWith("Version: " + version + ' ') || !described.endsWith("Mode: BLOCK"))
        return nullptr;
    return result;
}

std::optional<CompiledDatabases> decodeDatabases(const QByteArray &contents,
                                                 const std::vector<Expression> &prefilters)
{
    QDataStream stream(contents);
    stream.setVersion(QDataStream::Qt_6_0);
    std::optional<std::vector<int>> refused = readIds(stream, prefilters);
    std::optional<std::vector<int>> exactOnAscii = readIds(stream, prefilters);
    QByteArray folded;
    QByteArray ascii;
    stream >> folded >> ascii;
    if (!refused || !exactOnAscii || stream.status() != QDataStream::Ok || !stream.atEnd())
        return std::nullopt;
    CompiledDatabases result;
    result.origin = ContentScanPass::DatabaseOrigin::Loaded;
    result.folded = deserialized(folded);
    result.ascii = deserialized(ascii);
    if (!result.folded || !result.ascii)
        return std::nullopt;
    result.scratch = scratchFor(result); // also tells whether this processor runs them
    if (!result.scratch)
        return std::nullopt;
    result.refused = std::move(*refused);
    result.exactOnAscii = std::move(*exactOnAscii);
    return result;
}

// The databases of the previous scan over the same expressions when the cache holds them, else
// compiled now and stored for the next scan.
CompiledDatabases obtainDatabases(const std::vector<Expression> &prefilters,
                                  const std::vector<QByteArray> &exactTexts)
{
    if (prefilters.empty())
        return compileDatabases(prefilters, exactTexts);
    return PatternDatabaseCache(QStringLiteral("content-patterns.db"))
        .obtain<CompiledDatabases>(
            databaseKey(prefilters, exactTexts), "Content patterns", "databases",
            [&](const QByteArray &contents) { return decodeDatabases(contents, prefilters); },
            [&] { return compileDatabases(prefilters, exactTexts); },
            [](const CompiledDatabases &compiled) {
                return compiled.scratch ? encodeDatabases(compiled) : QByteArray();
            });
}

// Full case folding of one ISO-8859-1 character, as UTF-8 (at most two bytes: "ß" folds to
// "ss"), padded to four bytes so that it is always copied whole.
struct Latin1Fold
{
    std::array<char, 4> utf8 {};
    qsizetype length = 0;
};

const std::array<Latin1Fold, 256> &latin1Folds()
{
    static const std::array<Latin1Fold, 256> folds = [] {
        std::array<Latin1Fold, 256> table;
        for (int c = 0; c < 256; ++c) {
            icu::UnicodeString text(static_cast<UChar32>(c));
            text.foldCase(U_FOLD_CASE_DEFAULT);
            std::string utf8;
            text.toUTF8String(utf8);
            Latin1Fold &fold = table[size_t(c)];
            fold.length = qsizetype(std::min(utf8.size(), fold.utf8.size()));
            std::copy_n(utf8.cbegin(), fold.length, fold.utf8.begin());
        }
        return table;
    }();
    return folds;
}

// ASCII letters of eight bytes that are all ASCII, made small (full case folding of ASCII).
std::uint64_t foldedAsciiWord(std::uint64_t word)
{
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    // Per byte, the high bit of `atLeastA` is set from 'A' up, that of `pastZ` from '['.
    const std::uint64_t atLeastA = word + ones * (0x80 - 'A');
    const std::uint64_t pastZ = word + ones * (0x80 - 'Z' - 1);
    const std::uint64_t upper = atLeastA & ~pastZ & (ones * 0x80);
    return word | (upper >> 2);
}

// The ISO-8859-1 bytes folded into `out` as UTF-8, whose capacity is kept for the next file.
void foldLatin1(const QByteArray &bytes, QByteArray &out)
{
    const auto &folds = latin1Folds();
    static const qsizetype longestFold
        = std::max_element(folds.cbegin(), folds.cend(), [](const auto &a, const auto &b) {
              return a.length < b.length;
          })->length;
    // Each fold is stored as four bytes and the end advanced by its length: one fixed-size
    // store per byte instead of a copy call (the buffer has eight bytes of slack for the last).
    constexpr qsizetype slack = 8;
    constexpr std::uint64_t highBits = 0x8080808080808080ULL;
    out.resize(bytes.size() * longestFold + slack);
    char *end = out.data();
    const char *from = bytes.constData();
    const char *const last = from + bytes.size();
    while (from != last) {
        // Runs of ASCII eight bytes at a time.
        std::uint64_t word = 0;
        if (last - from >= 8 && (std::memcpy(&word, from, 8), (word & highBits) == 0)) {
            word = foldedAsciiWord(word);
            std::memcpy(end, &word, 8);
            end += 8;
            from += 8;
            continue;
        }
        const Latin1Fold &fold = folds[static_cast<unsigned char>(*from++)];
        std::memcpy(end, fold.utf8.data(), fold.utf8.size());
        end += fold.length;
    }
    out.truncate(end - out.constData());
}

QByteArray foldedUtf8(const QString &text)
{
    icu::UnicodeString unicode(false, reinterpret_cast<const char16_t *>(text.utf16()),
                               int32_t(text.size()));
    unicode.foldCase(U_FOLD_CASE_DEFAULT);
    std::string utf8;
    unicode.toUTF8String(utf8);
    return QByteArray(utf8.data(), qsizetype(utf8.size()));
}

struct Hits
{
    std::vector<int> ids;
};

int recordHit(unsigned int id, unsigned long long, unsigned long long, unsigned int,
              void *context) noexcept
{
    static_cast<Hits *>(context)->ids.push_back(int(id));
    return 0;
}
} // namespace

// One thread's view of the pass: its own vectorscan scratch space and ICU pattern copies.
class ContentScanPass::Matcher : public SharedFilePass::Worker
{
public:
    explicit Matcher(const ContentScanPass &pass)
        : m_pass(pass)
    {
        if (pass.m_scratch && hs_clone_scratch(pass.m_scratch, &scratch) != HS_SUCCESS)
            scratch = nullptr; // every pattern is then searched with ICU: same answers
        for (const Pattern &pattern : pass.m_patterns)
            icu.push_back(pattern.icu);
    }
    ~Matcher() override
    {
        if (scratch)
            hs_free_scratch(scratch);
    }
    Matcher(const Matcher &) = delete;
    Matcher &operator=(const Matcher &) = delete;

    std::vector<int> analyse(const QByteArray *bytes, int, const QString &path,
                             const std::atomic<bool> &stop) override
    {
        return bytes ? m_pass.matching(*bytes, path, *this, &stop) : std::vector<int>();
    }

    hs_scratch *scratch = nullptr;
    std::vector<PatternMatcher> icu;
    QByteArray folded; // the folded text of the file being matched

private:
    const ContentScanPass &m_pass;
};

// The databases being compiled (or loaded) on their threads.
struct ContentScanPass::Compilation
{
    std::vector<Expression> prefilters;
    std::vector<QByteArray> exactTexts;
    std::future<CompiledDatabases> databases;
};

ContentScanPass &ContentScanPass::instance()
{
    static ContentScanPass pass;
    return pass;
}

ContentScanPass::ContentScanPass() = default;

ContentScanPass::~ContentScanPass()
{
    clear();
}

void ContentScanPass::begin(const QStringList &patterns)
{
    startCompiling(patterns);
    finishCompiling();
}

void ContentScanPass::startCompiling(const QStringList &patterns)
{
    end();
    for (const QString &pattern : patterns) {
        if (pattern.isEmpty() || m_idOfPattern.contains(pattern))
            continue;
        m_idOfPattern.insert(pattern, int(m_patterns.size()));
        m_patterns.push_back({PatternMatcher(pattern), std::make_shared<SearchBudget>(pattern)});
    }
    auto compilation = std::make_unique<Compilation>();
    compilation->exactTexts.resize(m_patterns.size());
    for (size_t id = 0; id < m_patterns.size(); ++id) {
        if (!m_patterns[id].icu.isValid())
            continue;
        const PatternTranslation translation = PatternTranslation::of(m_patterns[id].icu.pattern());
        if (!translation.folded)
            continue;
        compilation->prefilters.push_back({*translation.folded, prefilterFlags, int(id)});
        if (translation.asciiExact)
            compilation->exactTexts[id] = *translation.asciiExact;
    }
    compilation->databases
        = std::async(compilePolicy, obtainDatabases, std::cref(compilation->prefilters),
                     std::cref(compilation->exactTexts));
    std::lock_guard lock(m_compileMutex);
    m_compilation = std::move(compilation);
    m_active = true;
}

void ContentScanPass::finishCompiling() const
{
    std::lock_guard lock(m_compileMutex);
    if (!m_compilation)
        return;
    const std::unique_ptr<Compilation> compilation = std::move(m_compilation);
    CompiledDatabases databases = compilation->databases.get();
    m_origin = databases.origin;
    // The compiler's working memory was freed in the arenas of its threads, which keep it.
    if (databases.origin == DatabaseOrigin::Compiled)
        ::malloc_trim(0);
    if (!databases.folded)
        return;
    if (!databases.ascii || !databases.scratch) {
        qWarning() << "Content patterns: no vectorscan database; every pattern searched with ICU";
        return;
    }
    for (const Expression &e : compilation->prefilters)
        m_patterns[size_t(e.id)].filtered = !contains(databases.refused, e.id);
    for (const int id : databases.exactOnAscii)
        m_patterns[size_t(id)].exactOnAscii = true;
    m_foldedDatabase = databases.folded.release();
    m_asciiDatabase = databases.ascii.release();
    m_scratch = databases.scratch.release();
}

ContentScanPass::DatabaseOrigin ContentScanPass::databaseOrigin() const
{
    finishCompiling();
    return m_origin;
}

void ContentScanPass::end()
{
    SharedFilePass::instance().release(this);
    clear();
    m_active = false;
}

void ContentScanPass::clear()
{
    {
        std::lock_guard lock(m_compileMutex);
        m_compilation.reset(); // waits for its threads
    }
    m_ownMatcher.reset();
    freeDatabases();
    m_patterns.clear();
    m_idOfPattern.clear();
    m_origin = DatabaseOrigin::None;
}

void ContentScanPass::freeDatabases() const
{
    if (m_scratch)
        hs_free_scratch(m_scratch);
    if (m_asciiDatabase)
        hs_free_database(m_asciiDatabase);
    if (m_foldedDatabase)
        hs_free_database(m_foldedDatabase);
    m_scratch = nullptr;
    m_asciiDatabase = nullptr;
    m_foldedDatabase = nullptr;
}

int ContentScanPass::filteredCount() const
{
    finishCompiling();
    return int(std::count_if(m_patterns.cbegin(), m_patterns.cend(),
                             [](const Pattern &p) { return p.filtered; }));
}

std::unique_ptr<SharedFilePass::Worker> ContentScanPass::newWorker() const
{
    finishCompiling();
    return std::make_unique<Matcher>(*this);
}

QList<int> ContentScanPass::matchingPatterns(const QByteArray &bytes, const QString &subject)
{
    finishCompiling();
    if (!m_ownMatcher)
        m_ownMatcher = std::make_unique<Matcher>(*this);
    const std::vector<int> ids = matching(bytes, subject, *m_ownMatcher, nullptr);
    return QList<int>(ids.cbegin(), ids.cend());
}

std::vector<int> ContentScanPass::matching(const QByteArray &bytes, const QString &subject,
                                           Matcher &matcher, const std::atomic<bool> *stop) const
{
    std::vector<int> matching;
    const FileText::Encoding encoding = FileText::encodingOf(bytes);
    const bool ascii = encoding == FileText::Encoding::Ascii;
    // The text is built only when a pattern has to be searched with ICU.
    std::optional<QString> decoded;
    const auto text = [&]() -> const QString & {
        if (!decoded)
            decoded = FileText::decode(bytes, encoding);
        return *decoded;
    };
    Hits hits;
    hs_scratch *scratch = matcher.scratch;
    if (scratch) {
        if (ascii) {
            scanFunction()(m_asciiDatabase, bytes.constData(), unsigned(bytes.size()), 0, scratch,
                           recordHit, &hits);
        } else {
            QByteArray &folded = matcher.folded;
            if (encoding == FileText::Encoding::Latin1)
                foldLatin1(bytes, folded);
            else
                folded = foldedUtf8(text());
            scanFunction()(m_foldedDatabase, folded.constData(), unsigned(folded.size()), 0,
                           scratch, recordHit, &hits);
            // Kept for the next file unless an unusually large one grew it.
            if (folded.capacity() > keptFoldBytes)
                folded = QByteArray();
        }
    }
    std::sort(hits.ids.begin(), hits.ids.end());
    for (size_t id = 0; id < m_patterns.size(); ++id) {
        const Pattern &pattern = m_patterns[id];
        if (!pattern.icu.isValid())
            continue;
        if (stop && *stop)
            break; // the scan was cancelled: its answers no longer count
        if (pattern.filtered && scratch) {
            if (!std::binary_search(hits.ids.cbegin(), hits.ids.cend(), int(id)))
                continue;
            if (ascii && pattern.exactOnAscii) {
                matching.push_back(int(id));
                continue;
            }
        }
        const SearchBudget::Scope budget(pattern.budget.get());
        if (matcher.icu[id].matches(text(), subject))
            matching.push_back(int(id));
    }
    return matching;
}

std::optional<bool> ContentScanPass::answerSetMatches(const QString &pattern, quint32 set) const
{
    if (!m_active)
        return std::nullopt;
    const auto id = m_idOfPattern.constFind(pattern);
    if (id == m_idOfPattern.cend())
        return std::nullopt;
    return SharedFilePass::instance().answerSetHas(set, this, *id);
}

std::optional<bool> ContentScanPass::fileMatches(const QString &pattern, const QString &path)
{
    if (!m_active)
        return std::nullopt;
    const auto id = m_idOfPattern.constFind(pattern);
    if (id == m_idOfPattern.cend())
        return std::nullopt;
    std::optional<std::vector<int>> ids = SharedFilePass::instance().answers(this, path);
    if (!ids) {
        ids.emplace();
        const RegularFile::Contents contents = RegularFile::read(path, Utility::searchReadCap);
        if (contents.ok()) {
            const QList<int> matching = matchingPatterns(contents.data, path);
            ids->assign(matching.cbegin(), matching.cend());
        }
    }
    return std::binary_search(ids->cbegin(), ids->cend(), *id);
}
