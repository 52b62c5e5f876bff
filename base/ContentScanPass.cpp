#include "base/ContentScanPass.h"

#include "base/FileText.h"
#include "base/PatternDatabaseCache.h"
#include "base/PatternTranslation.h"
#include "base/ThreadLogScope.h"
#include "base/Utility.h"
#include "base/VectorscanDatabase.h"
#include "base/VectorscanPlatform.h"
#include "platform/RegularFile.h"

#include <QDataStream>
#include <QDebug>
#include <QIODevice>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <hs/hs.h>
#include <malloc.h>
#include <mutex>
#include <system_error>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace {
constexpr unsigned commonFlags = HS_FLAG_ALLOWEMPTY | HS_FLAG_SINGLEMATCH;
constexpr unsigned foldedFlags
    = commonFlags | HS_FLAG_PREFILTER | HS_FLAG_UTF8 | HS_FLAG_CASELESS | HS_FLAG_DOTALL;
constexpr unsigned latin1Flags
    = commonFlags | HS_FLAG_PREFILTER | HS_FLAG_CASELESS | HS_FLAG_DOTALL;
constexpr unsigned exactFlags = commonFlags | HS_FLAG_CASELESS;
// Bytes of folded text a matcher keeps between files.
constexpr qsizetype keptFoldBytes = 8 * 1024 * 1024;

VectorscanPlatform::ScanFunction scanFunction()
{
    return VectorscanPlatform::scanFunction();
}

using Expression = VectorscanDatabase::Expression;
using Database = VectorscanDatabase::Pointer;

// What the pass compiles: per pattern, its prefilters and, where it has one, its exact form on
// ASCII text (see PatternTranslation).
struct Translations
{
    std::vector<Expression> folded;
    std::vector<Expression> latin1;
    std::vector<Expression> exactOnAscii;
    int patternCount = 0;
};

// The databases of a pass. `Folded` scans the folded UTF-8 of Unicode text. `Ascii` and
// `Latin1` scan a file's own bytes: `Latin1` each pattern's ISO-8859-1 prefilter, `Ascii` each
// pattern's exact ASCII form where it has one (else the same prefilter) and, under the id after
// the patterns, the first byte beyond ASCII, so the scan that answers ASCII text also tells
// that a file is not ASCII.
enum Kind { Folded, Ascii, Latin1, kindCount };
const std::array<const char *, kindCount> kindNames = {"folded Unicode", "ASCII", "ISO-8859-1"};

std::vector<Expression> expressionsOf(Kind kind, const Translations &translations)
{
    if (kind == Folded)
        return translations.folded;
    if (kind == Latin1)
        return translations.latin1;
    // Both lists are in the order of the patterns.
    std::vector<Expression> ascii;
    auto exact = translations.exactOnAscii.cbegin();
    for (const Expression &prefilter : translations.latin1) {
        const bool hasExact
            = exact != translations.exactOnAscii.cend() && exact->id == prefilter.id;
        ascii.push_back(hasExact ? *exact++ : prefilter);
    }
    ascii.push_back({"[\\x80-\\xff]", commonFlags, translations.patternCount});
    return ascii;
}

struct CompiledDatabase
{
    Database database;
    std::vector<int> refused;
};

CompiledDatabase compileDatabase(std::vector<Expression> expressions)
{
    CompiledDatabase result;
    result.database = VectorscanDatabase::compile(std::move(expressions), result.refused);
    return result;
}

// Calls `work(index)` for every index below `count`, spread over a few threads, the caller's
// among them.
void forEachInParallel(size_t count, const std::function<void(size_t)> &work)
{
    constexpr size_t indexesPerThread = 32;
    constexpr size_t maximumThreads = 4;
    const size_t threads = std::clamp<size_t>(count / indexesPerThread, 1, maximumThreads);
    const auto share = [&](size_t first) {
        for (size_t index = first; index < count; index += threads)
            work(index);
    };
    std::vector<std::future<void>> others;
    for (size_t first = 1; first < threads; ++first) {
        try {
            others.push_back(std::async(std::launch::async,
                                        ThreadLogScope::carry([&share, first] { share(first); })));
        } catch (const std::system_error &) {
            share(first); // no thread to be had: here and now
        }
    }
    share(0);
    for (std::future<void> &other : others)
        other.get();
}

bool contains(const std::vector<int> &ids, int id)
{
    return std::find(ids.cbegin(), ids.cend(), id) != ids.cend();
}

// Where no thread can be started, each compiles when its result is taken.
constexpr auto compilePolicy = std::launch::async | std::launch::deferred;

// A database per kind, with the ids each left out.
using DatabaseSet = std::array<CompiledDatabase, kindCount>;

// Compiles, but never throws: a kind whose compilation fails has no database (its patterns are
// searched with ICU).
CompiledDatabase compileKind(Kind kind, const Translations &translations) noexcept
{
    try {
        return compileDatabase(expressionsOf(kind, translations));
    } catch (const std::exception &error) {
        qWarning() << "Content patterns: could not compile a database:" << error.what();
        return {};
    }
}

// A SHA-256 over everything the databases depend on: the library, the platform they are built
// for, and every expression given to the compiler, in order.
QByteArray databaseKey(const Translations &translations)
{
    // Names what is stored and how it is derived: changed whenever either changes.
    PatternDatabaseCache::KeyBuilder key;
    VectorscanDatabase::startKey(key, "content databases 3");
    key.addNumber(quint64(translations.patternCount));
    for (const auto *expressions :
         {&translations.folded, &translations.latin1, &translations.exactOnAscii})
        VectorscanDatabase::addToKey(key, *expressions);
    return key.key();
}

QByteArray encodeDatabases(const std::array<const CompiledDatabase *, kindCount> &compiled)
{
    QByteArray contents;
    QDataStream stream(&contents, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_6_0);
    for (const CompiledDatabase *kind : compiled)
        VectorscanDatabase::writeIds(stream, kind->refused);
    for (const CompiledDatabase *kind : compiled) {
        const QByteArray bytes = VectorscanDatabase::serialized(kind->database.get());
        if (bytes.isEmpty())
            return {};
        stream << bytes;
    }
    return contents;
}

std::optional<DatabaseSet> decodeDatabases(const QByteArray &contents,
                                           const Translations &translations)
{
    QDataStream stream(contents);
    stream.setVersion(QDataStream::Qt_6_0);
    DatabaseSet result;
    for (int kind = 0; kind < kindCount; ++kind) {
        std::vector<Expression> expressions = expressionsOf(Kind(kind), translations);
        if (kind == Ascii)
            expressions.pop_back(); // the encoding's byte is never refused in a stored database
        std::optional<std::vector<int>> refused = VectorscanDatabase::readIds(stream, expressions);
        if (!refused)
            return std::nullopt;
        result[size_t(kind)].refused = std::move(*refused);
    }
    for (CompiledDatabase &kind : result) {
        QByteArray bytes;
        stream >> bytes;
        kind.database = VectorscanDatabase::deserialized(bytes);
        if (!kind.database)
            return std::nullopt;
    }
    if (stream.status() != QDataStream::Ok || !stream.atEnd())
        return std::nullopt;
    return result;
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
    int nonAsciiId = -1;
    std::vector<int> ids;
    // Where the first byte beyond ASCII lies, when the ASCII database found one (its scan
    // stops there).
    std::optional<qsizetype> firstNonAscii;

    bool has(int id) const { return std::binary_search(ids.cbegin(), ids.cend(), id); }
};

int recordHit(unsigned int id, unsigned long long, unsigned long long to, unsigned int,
              void *context) noexcept
{
    Hits &hits = *static_cast<Hits *>(context);
    if (int(id) != hits.nonAsciiId) {
        hits.ids.push_back(int(id));
        return 0;
    }
    hits.firstNonAscii = qsizetype(to) - 1;
    return 1;
}
} // namespace

// One thread's view of the pass: its own vectorscan scratch space, grown for each database the
// first time the thread scans with it.
class ContentScanPass::Matcher : public SharedFilePass::Worker
{
public:
    explicit Matcher(const ContentScanPass &pass)
        : m_pass(pass)
    {
    }
    ~Matcher() override
    {
        if (m_scratch)
            hs_free_scratch(m_scratch);
    }
    Matcher(const Matcher &) = delete;
    Matcher &operator=(const Matcher &) = delete;

    std::vector<int> analyse(const QByteArray *bytes, int, const QString &path,
                             const std::atomic<bool> &stop) override
    {
        return bytes ? m_pass.matching(*bytes, path, *this, &stop) : std::vector<int>();
    }

    // Scans the text with the pass's database of that kind; false when there is none or the
    // scan did not finish, so its hits tell nothing.
    bool scan(Kind kind, const QByteArray &text, Hits &hits)
    {
        const hs_database *database = m_pass.database(kind);
        if (!database)
            return false;
        if (!m_fits[size_t(kind)]) {
            if (hs_alloc_scratch(database, &m_scratch) != HS_SUCCESS)
                return false;
            m_fits[size_t(kind)] = true;
        }
        const hs_error_t scanned = scanFunction()(database, text.constData(), unsigned(text.size()),
                                                  0, m_scratch, recordHit, &hits);
        return scanned == HS_SUCCESS || (scanned == HS_SCAN_TERMINATED && hits.firstNonAscii);
    }

    QByteArray folded; // the folded text of the file being matched

private:
    const ContentScanPass &m_pass;
    hs_scratch *m_scratch = nullptr;
    std::array<bool, kindCount> m_fits {};
};

// The databases of one pass: loaded from the cache, or compiled each on a thread of its own and
// then stored. Each kind is ready as soon as its own compilation ends, so files of one encoding
// do not wait for the databases of another.
struct ContentScanPass::Compilation
{
    Translations translations;
    std::atomic<DatabaseOrigin> origin {DatabaseOrigin::None};
    std::array<std::promise<CompiledDatabase>, kindCount> promises;
    std::array<std::shared_future<CompiledDatabase>, kindCount> databases;
    std::array<std::once_flag, kindCount> published;
    std::array<const hs_database *, kindCount> ready {};
    std::future<void> work; // last, so it is joined before the rest goes

    Compilation()
    {
        for (int kind = 0; kind < kindCount; ++kind)
            databases[size_t(kind)] = promises[size_t(kind)].get_future().share();
    }

    void start()
    {
        try {
            work = std::async(std::launch::async, ThreadLogScope::carry([this] { obtain(); }));
        } catch (const std::system_error &) {
            obtain(); // no thread to be had: here and now
        }
    }

    void obtain() noexcept
    {
        const PatternDatabaseCache cache(QStringLiteral("content-patterns.db"));
        QByteArray key;
        try {
            key = databaseKey(translations);
            std::optional<DatabaseSet> loaded = cache.loadDecoded<DatabaseSet>(
                key, "Content patterns", "databases", [this](const QByteArray &contents) {
                    return decodeDatabases(contents, translations);
                });
            if (loaded) {
                origin = DatabaseOrigin::Loaded;
                for (int kind = 0; kind < kindCount; ++kind)
                    promises[size_t(kind)].set_value(std::move((*loaded)[size_t(kind)]));
                return;
            }
        } catch (const std::exception &error) {
            qWarning() << "Content patterns: could not load the stored databases:" << error.what();
        }
        origin = DatabaseOrigin::Compiled;
        compileAndStore(cache, key);
    }

    void compileAndStore(const PatternDatabaseCache &cache, const QByteArray &key) noexcept
    {
        std::array<std::future<void>, kindCount> compiling;
        for (int kind = 0; kind < kindCount; ++kind) {
            const auto compile = [this, kind] {
                promises[size_t(kind)].set_value(compileKind(Kind(kind), translations));
            };
            try {
                compiling[size_t(kind)] = std::async(compilePolicy, ThreadLogScope::carry(compile));
            } catch (const std::system_error &) {
                compile();
            }
        }
        for (std::future<void> &kind : compiling) {
            if (kind.valid())
                kind.get();
        }
        // The compiler's working memory was freed in the arenas of its threads, which keep it.
        ::malloc_trim(0);
        std::array<const CompiledDatabase *, kindCount> compiled {};
        for (int kind = 0; kind < kindCount; ++kind)
            compiled[size_t(kind)] = &databases[size_t(kind)].get();
        try {
            const QByteArray contents = encodeDatabases(compiled);
            if (!key.isEmpty() && !contents.isEmpty())
                cache.store(key, contents);
        } catch (const std::exception &error) {
            qWarning() << "Content patterns: could not store the databases:" << error.what();
        }
    }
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
    QStringList distinct;
    for (const QString &pattern : patterns) {
        if (pattern.isEmpty() || m_idOfPattern.contains(pattern))
            continue;
        m_idOfPattern.insert(pattern, int(distinct.size()));
        distinct.append(pattern);
    }
    // Each pattern compiles for ICU and translates on its own, so the scan's start does not
    // wait for them one after another.
    struct Prepared
    {
        std::optional<Pattern> pattern;
        std::optional<PatternTranslation> translation;
    };
    std::vector<Prepared> prepared(size_t(distinct.size()));
    const double budgetSeconds = SearchBudget::configuredSeconds();
    forEachInParallel(prepared.size(), [&](size_t id) {
        const QString &text = distinct[qsizetype(id)];
        Prepared &item = prepared[id];
        item.pattern.emplace(
            Pattern {PatternMatcher(text), std::make_shared<SearchBudget>(text, budgetSeconds)});
        if (item.pattern->icu.isValid())
            item.translation = PatternTranslation::of(item.pattern->icu.pattern());
    });
    for (Prepared &item : prepared)
        m_patterns.push_back(std::move(*item.pattern));
    auto compilation = std::make_unique<Compilation>();
    Translations &translations = compilation->translations;
    translations.patternCount = int(m_patterns.size());
    for (size_t id = 0; id < m_patterns.size(); ++id) {
        if (!prepared[id].translation)
            continue;
        const PatternTranslation &translation = *prepared[id].translation;
        if (!translation.folded)
            continue;
        translations.folded.push_back({*translation.folded, foldedFlags, int(id)});
        translations.latin1.push_back({*translation.latin1, latin1Flags, int(id)});
        if (translation.asciiExact)
            translations.exactOnAscii.push_back({*translation.asciiExact, exactFlags, int(id)});
    }
    m_active = true;
    if (translations.folded.empty())
        return; // every pattern is searched with ICU
    m_compilation = std::move(compilation);
    m_compilation->start();
}

void ContentScanPass::finishCompiling() const
{
    for (int kind = 0; kind < kindCount; ++kind)
        database(kind);
    // The databases are stored once all are compiled.
    if (m_compilation && m_compilation->work.valid())
        m_compilation->work.wait();
}

const hs_database *ContentScanPass::database(int kind) const
{
    Compilation *const compilation = m_compilation.get();
    if (!compilation)
        return nullptr;
    std::call_once(compilation->published[size_t(kind)], [&] {
        const CompiledDatabase &compiled = compilation->databases[size_t(kind)].get();
        compilation->ready[size_t(kind)] = compiled.database.get();
        if (!compiled.database) {
            qWarning() << "Content patterns: no vectorscan database for" << kindNames[size_t(kind)]
                       << "text; every pattern searched with ICU there";
            return;
        }
        for (const Expression &e : expressionsOf(Kind(kind), compilation->translations)) {
            if (e.id >= int(m_patterns.size()) || contains(compiled.refused, e.id))
                continue;
            const Pattern &pattern = m_patterns[size_t(e.id)];
            if (kind == Folded)
                pattern.filtered = true;
            else if (kind == Latin1)
                pattern.filteredOnLatin1 = true;
            else
                pattern.onAscii = e.flags == exactFlags ? AsciiForm::Exact : AsciiForm::Prefilter;
        }
    });
    return compilation->ready[size_t(kind)];
}

ContentScanPass::DatabaseOrigin ContentScanPass::databaseOrigin() const
{
    finishCompiling();
    return m_compilation ? m_compilation->origin.load() : DatabaseOrigin::None;
}

void ContentScanPass::end()
{
    SharedFilePass::instance().release(this);
    clear();
    m_active = false;
}

void ContentScanPass::clear()
{
    m_ownMatcher.reset();
    m_compilation.reset(); // waits for its threads
    m_patterns.clear();
    m_idOfPattern.clear();
}

int ContentScanPass::filteredCount() const
{
    finishCompiling();
    return int(std::count_if(m_patterns.cbegin(), m_patterns.cend(),
                             [](const Pattern &p) { return p.filtered; }));
}

std::unique_ptr<SharedFilePass::Worker> ContentScanPass::newWorker() const
{
    return std::make_unique<Matcher>(*this);
}

QList<int> ContentScanPass::matchingPatterns(const QByteArray &bytes, const QString &subject)
{
    if (!m_ownMatcher)
        m_ownMatcher = std::make_unique<Matcher>(*this);
    const std::vector<int> ids = matching(bytes, subject, *m_ownMatcher, nullptr);
    return QList<int>(ids.cbegin(), ids.cend());
}

// The answers the databases give for the file; std::nullopt where they cannot give any.
std::optional<ContentScanPass::Candidates> ContentScanPass::candidates(const QByteArray &bytes,
                                                                       Matcher &matcher) const
{
    Candidates result;
    Hits hits;
    hits.nonAsciiId = int(m_patterns.size());
    // The ASCII database tells where the first byte beyond ASCII lies; without it the bytes
    // are read once more to tell.
    const bool scannedAscii = matcher.scan(Ascii, bytes, hits);
    if (!scannedAscii)
        hits.firstNonAscii = FileText::asciiPrefixLength(bytes);
    if (hits.firstNonAscii && *hits.firstNonAscii >= bytes.size())
        hits.firstNonAscii.reset();
    if (!hits.firstNonAscii) {
        if (!scannedAscii)
            return std::nullopt;
        result.encoding = FileText::Encoding::Ascii;
    } else {
        hits.ids.clear();
        result.encoding = FileText::encodingOf(bytes, *hits.firstNonAscii);
        bool scanned = false;
        if (result.encoding == FileText::Encoding::Latin1) {
            scanned = matcher.scan(Latin1, bytes, hits);
        } else {
            QByteArray &folded = matcher.folded;
            folded = foldedUtf8(FileText::decode(bytes, result.encoding));
            scanned = matcher.scan(Folded, folded, hits);
            // Kept for the next file unless an unusually large one grew it.
            if (folded.capacity() > keptFoldBytes)
                folded = QByteArray();
        }
        if (!scanned)
            return std::nullopt;
    }
    std::sort(hits.ids.begin(), hits.ids.end());
    result.answers.resize(m_patterns.size(), Answer::Search);
    for (size_t id = 0; id < m_patterns.size(); ++id) {
        const Pattern &pattern = m_patterns[id];
        const bool hit = hits.has(int(id));
        bool filtered = pattern.filtered;
        if (result.encoding == FileText::Encoding::Ascii) {
            filtered = pattern.onAscii != AsciiForm::None;
            if (hit && pattern.onAscii == AsciiForm::Exact)
                result.answers[id] = Answer::Yes;
        } else if (result.encoding == FileText::Encoding::Latin1) {
            filtered = pattern.filteredOnLatin1;
        }
        if (filtered && !hit)
            result.answers[id] = Answer::No;
    }
    return result;
}

std::vector<int> ContentScanPass::matching(const QByteArray &bytes, const QString &subject,
                                           Matcher &matcher, const std::atomic<bool> *stop) const
{
    const std::optional<Candidates> filtered = candidates(bytes, matcher);
    const FileText::Encoding encoding = filtered ? filtered->encoding : FileText::encodingOf(bytes);
    // The text is built only when a pattern has to be searched with ICU.
    std::optional<QString> decoded;
    const auto text = [&]() -> const QString & {
        if (!decoded)
            decoded = FileText::decode(bytes, encoding);
        return *decoded;
    };
    std::vector<int> matching;
    for (size_t id = 0; id < m_patterns.size(); ++id) {
        const Pattern &pattern = m_patterns[id];
        if (!pattern.icu.isValid())
            continue;
        if (stop && *stop)
            break; // the scan was cancelled: its answers no longer count
        const Answer answer = filtered ? filtered->answers[id] : Answer::Search;
        if (answer != Answer::Search) {
            if (answer == Answer::Yes)
                matching.push_back(int(id));
            continue;
        }
        const SearchBudget::Scope budget(pattern.budget.get());
        if (pattern.icu.matches(text(), subject))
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
