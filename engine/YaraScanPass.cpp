/*
 * Compiles every rule text of a scan into one rule set, with one namespace per distinct text named
 * "item" plus the text's index, and answers for each file which texts' rules all matched.
 * Compilation starts asynchronously in begin and is collected by the first call that needs it,
 * through finishCompiling. Compiled rules are cached under a key built from the library version,
 * the texts and their namespaces. When the whole set fails, the texts that fail alone are dropped
 * and the rest compile together. A string filter can send files in which no filtered string may
 * occur to a second rule set holding only the unfiltered texts.
 */
#include "engine/YaraScanPass.h"

#include "base/PatternDatabaseCache.h"
#include "base/ThreadLogScope.h"
#include "platform/RegularFile.h"

#include <algorithm>
#include <yara/libyara.h>

namespace {
// textIndexOfNamespaces parses this prefix back off each namespace name.
const QString namespacePrefix = QStringLiteral("item");

QString namespaceOf(int index)
{
    return namespacePrefix + QString::number(index);
}

// Empty and repeated texts are skipped, so each distinct text gets one dense index. For ["A", "",
// "A", "B"], A becomes item0 and B becomes item1, and indexOfText is {A: 0, B: 1}.
QList<std::pair<QString, QString>> withNamespaces(const QStringList &texts,
                                                  QHash<QString, int> &indexOfText)
{
    indexOfText.clear();
    QList<std::pair<QString, QString>> textsByNamespace;
    for (const QString &text : texts) {
        if (text.isEmpty() || indexOfText.contains(text))
            continue;
        const int index = int(textsByNamespace.size());
        indexOfText.insert(text, index);
        textsByNamespace.append({text, namespaceOf(index)});
    }
    return textsByNamespace;
}
// Everything compiled rules depend on: the library's version and each text with its namespace.
QByteArray rulesKey(const QList<std::pair<QString, QString>> &textsByNamespace)
{
    // Any change of library version, text or namespace gives another key, so a cache file holds
    // compiled rules only for exactly these inputs.
    PatternDatabaseCache::KeyBuilder key;
    key.addText("yara rules 1").addText(YR_VERSION);
    for (const auto &[text, nameSpace] : textsByNamespace)
        key.addText(text.toUtf8()).addText(nameSpace.toUtf8());
    return key.key();
}

// The rules of an earlier scan over the same texts when the cache file holds them, else compiled
// now and stored for the next scan (only when every text compiled).
std::unique_ptr<YaraRules> obtainRules(const QList<std::pair<QString, QString>> &textsByNamespace,
                                       const QByteArray &key, const QString &cacheName)
{
    using Rules = std::unique_ptr<YaraRules>;
    // The loader, the compiler and the saver are passed in turn. The saver returns empty bytes for
    // rules that did not compile.
    return PatternDatabaseCache(cacheName).obtain<Rules>(
        key, "YARA rules", "rules",
        [](const QByteArray &stored) -> std::optional<Rules> {
            Rules loaded = YaraRules::fromCompiled(stored);
            return loaded ? std::optional<Rules>(std::move(loaded)) : std::nullopt;
        },
        [&] { return std::make_unique<YaraRules>(textsByNamespace); },
        [](const Rules &rules) {
            return rules->isUsable() ? rules->compiledBytes() : QByteArray();
        });
}
// Per namespace index of the rules: the index of its text, read from the namespace's name, or -1.
std::vector<int> textIndexOfNamespaces(const YaraRules &rules)
{
    const QStringList names = rules.namespaceNames();
    std::vector<int> indexes(size_t(names.size()), -1);
    for (qsizetype space = 0; space < names.size(); ++space) {
        bool ok = false;
        // "item3" gives 3. A name without the prefix, or with no number after it, stays -1 and is
        // later dropped from answers.
        const int index = names[space].startsWith(namespacePrefix)
            ? names[space].mid(namespacePrefix.size()).toInt(&ok)
            : -1;
        if (ok)
            indexes[size_t(space)] = index;
    }
    return indexes;
}

const QString rulesCacheName = QStringLiteral("yara-rules.db");
const QString unfilteredRulesCacheName = QStringLiteral("yara-unfiltered-rules.db");
} // namespace

// One thread's scanners; answers are the sorted indexes of the texts whose rules all matched.
class YaraScanPass::Worker : public SharedFilePass::Worker
{
public:
    explicit Worker(const YaraScanPass &pass)
        : m_pass(pass)
        , m_scanner(*pass.m_rules)
    {
        // Each worker builds its own matcher and scanners from the pass's shared, read-only data.
        if (pass.m_filter)
            m_filter = std::make_unique<YaraStringFilter::Matcher>(*pass.m_filter);
        if (pass.m_unfiltered)
            m_unfiltered = std::make_unique<YaraRules::Scanner>(*pass.m_unfiltered);
    }

    std::vector<int> analyse(const QByteArray *bytes, int fd, const QString &path,
                             const std::atomic<bool> &) override
    {
        // No string of a filtered text occurs: only the texts that need none can pass.
        if (m_filter && bytes && !m_filter->anyMayOccur(*bytes)) {
            if (!m_unfiltered)
                return {};
            return textIndexes(m_unfiltered->passingNamespaces(bytes, fd, path),
                               m_pass.m_indexOfUnfilteredNamespace);
        }
        return textIndexes(m_scanner.passingNamespaces(bytes, fd, path), m_pass.m_indexOfNamespace);
    }

private:
    static std::vector<int> textIndexes(const std::vector<int> &namespaces,
                                        const std::vector<int> &indexOfNamespace)
    {
        std::vector<int> indexes;
        for (const int space : namespaces) {
            // Namespaces without a text index are dropped. The result is re-sorted because text
            // indexes need not follow namespace order.
            if (size_t(space) < indexOfNamespace.size() && indexOfNamespace[size_t(space)] >= 0)
                indexes.push_back(indexOfNamespace[size_t(space)]);
        }
        std::sort(indexes.begin(), indexes.end());
        return indexes;
    }

    const YaraScanPass &m_pass;
    YaraRules::Scanner m_scanner;
    std::unique_ptr<YaraStringFilter::Matcher> m_filter;
    std::unique_ptr<YaraRules::Scanner> m_unfiltered;
};

YaraScanPass &YaraScanPass::instance()
{
    static YaraScanPass pass;
    return pass;
}

void YaraScanPass::begin(const QStringList &ruleTexts)
{
    end();
    // With no non-empty text nothing compiles, so m_rules stays null and every answer is nullopt.
    if (std::all_of(ruleTexts.cbegin(), ruleTexts.cend(),
                    [](const QString &text) { return text.isEmpty(); }))
        return;
    // Where no thread can be started, the rules compile when first needed.
    std::lock_guard lock(m_compileMutex);
    m_compiling = std::async(std::launch::async | std::launch::deferred,
                             ThreadLogScope::carry([ruleTexts] { return compile(ruleTexts); }));
}

YaraScanPass::Compiled YaraScanPass::compile(const QStringList &ruleTexts)
{
    Compiled compiled;
    auto textsByNamespace = withNamespaces(ruleTexts, compiled.indexOfText);
    compiled.rulesKey = rulesKey(textsByNamespace);
    compiled.rules = obtainRules(textsByNamespace, compiled.rulesKey, rulesCacheName);
    if (!compiled.rules->isUsable()) {
        // Some text does not compile: leave out every text that fails alone (its item finds
        // nothing, as it would alone) and compile the rest together.
        QStringList usable;
        for (const QString &text : ruleTexts) {
            // Each text is compiled alone under a throwaway namespace. Only texts that compile
            // alone are kept, and withNamespaces then renumbers them densely.
            if (!text.isEmpty() && YaraRules(text, QStringLiteral("probe")).isUsable())
                usable.append(text);
        }
        textsByNamespace = withNamespaces(usable, compiled.indexOfText);
        compiled.rulesKey = rulesKey(textsByNamespace);
        compiled.rules
            = textsByNamespace.isEmpty() ? nullptr : std::make_unique<YaraRules>(textsByNamespace);
    }
    if (!compiled.rules || !compiled.rules->isUsable())
        return {};
    // Each namespace's text index, read once rather than parsed back from its name per file.
    compiled.indexOfNamespace = textIndexOfNamespaces(*compiled.rules);
    addFilter(compiled);
    return compiled;
}

void YaraScanPass::addFilter(Compiled &compiled)
{
    // indexOfText is inverted into a vector, which works because withNamespaces gives indexes 0 to
    // n-1 with no gaps.
    std::vector<QString> textsByIndex(size_t(compiled.indexOfText.size()));
    for (auto text = compiled.indexOfText.cbegin(); text != compiled.indexOfText.cend(); ++text)
        textsByIndex[size_t(text.value())] = text.key();
    auto filter = std::make_unique<YaraStringFilter>(compiled.rules->compiledRules(),
                                                     compiled.indexOfNamespace, textsByIndex,
                                                     compiled.rulesKey);
    // When no text is filtered, no filter is kept, and every file goes through the full scanner.
    if (!filter->filtersAny())
        return;
    QList<std::pair<QString, QString>> unfilteredTexts;
    for (size_t index = 0; index < textsByIndex.size(); ++index) {
        if (!filter->isFiltered(int(index)))
            unfilteredTexts.append({textsByIndex[index], namespaceOf(int(index))});
    }
    // When every text is filtered, no second set is built, and a file in which no string may occur
    // gets an empty answer.
    if (!unfilteredTexts.isEmpty()) {
        compiled.unfiltered
            = obtainRules(unfilteredTexts, rulesKey(unfilteredTexts), unfilteredRulesCacheName);
        if (!compiled.unfiltered->isUsable()) {
            compiled.unfiltered.reset();
            return; // every file scanned with every rule, as without a filter
        }
        compiled.indexOfUnfilteredNamespace = textIndexOfNamespaces(*compiled.unfiltered);
    }
    compiled.filter = std::move(filter);
}

void YaraScanPass::finishCompiling() const
{
    std::lock_guard lock(m_compileMutex);
    // After get() the future is no longer valid, so only the first caller takes the result; later
    // calls return at once.
    if (!m_compiling.valid())
        return;
    // This blocks until the asynchronous compile ends, or runs a deferred compile now on this
    // thread.
    Compiled compiled = m_compiling.get();
    m_rules = std::move(compiled.rules);
    m_indexOfText = std::move(compiled.indexOfText);
    m_indexOfNamespace = std::move(compiled.indexOfNamespace);
    m_filter = std::move(compiled.filter);
    m_unfiltered = std::move(compiled.unfiltered);
    m_indexOfUnfilteredNamespace = std::move(compiled.indexOfUnfilteredNamespace);
}

void YaraScanPass::end()
{
    // The pass is released from the shared pass before its rules are dropped below.
    SharedFilePass::instance().release(this);
    finishCompiling(); // its thread must not outlive the pass
    m_ownWorker.reset();
    m_rules.reset();
    m_indexOfText.clear();
    m_indexOfNamespace.clear();
    m_filter.reset();
    m_unfiltered.reset();
    m_indexOfUnfilteredNamespace.clear();
}

std::unique_ptr<SharedFilePass::Worker> YaraScanPass::newWorker() const
{
    finishCompiling();
    // With no usable rules there is no worker.
    return m_rules ? std::make_unique<Worker>(*this) : nullptr;
}

std::optional<bool> YaraScanPass::answerSetMatches(const QString &ruleText, quint32 set) const
{
    finishCompiling();
    // Nullopt also covers a text that was empty, or that was dropped because it failed to compile
    // alone.
    if (!m_rules)
        return std::nullopt;
    const auto index = m_indexOfText.constFind(ruleText);
    if (index == m_indexOfText.cend())
        return std::nullopt;
    return SharedFilePass::instance().answerSetHas(set, this, *index);
}

std::optional<bool> YaraScanPass::fileMatches(const QString &ruleText, const QString &path)
{
    finishCompiling();
    if (!m_rules)
        return std::nullopt;
    const auto index = m_indexOfText.constFind(ruleText);
    if (index == m_indexOfText.cend())
        return std::nullopt;
    std::optional<std::vector<int>> passing = SharedFilePass::instance().answers(this, path);
    if (!passing) {
        // Outside a scan's shared pass: this file alone.
        passing.emplace();
        const RegularFile::Opened file = RegularFile::open(path);
        if (file.ok()) {
            if (!m_ownWorker)
                m_ownWorker = std::make_unique<Worker>(*this);
            // analyse does not read this flag.
            const std::atomic<bool> running {false};
            *passing = m_ownWorker->analyse(nullptr, file.fd.get(), path, running);
        }
    }
    // analyse returns text indexes in sorted order, which binary_search needs.
    return std::binary_search(passing->cbegin(), passing->cend(), *index);
}
