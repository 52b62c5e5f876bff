#pragma once

#include "base/SharedFilePass.h"
#include "engine/YaraRules.h"
#include "engine/YaraStringFilter.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// One scan's shared YARA pass: the rule texts of every "yara" item are compiled together (one
// namespace per distinct text that compiles alone) and each file is scanned once with all of
// them; an item then only asks whether every public rule of its text matched that file. The
// match rule is the item's own, so findings and their order do not change; only the cost stops
// growing with items x files. Within a scan the files are read through the SharedFilePass (one
// read for every analysis, on its threads), each thread with its own scanner over the shared
// rules. A file is scanned with libyara only when a string of some text may occur in it (see
// YaraStringFilter), or with the texts that may pass without a string alone. One scan at a time
// per process, like the rule items themselves.
class YaraScanPass : public SharedFilePass::Analysis
{
public:
    static YaraScanPass &instance();

    // A new pass over these texts (the previous one is dropped). The rules compile on a thread
    // of their own, so the walk lists its first folders meanwhile; whatever needs them first
    // waits for them.
    void begin(const QStringList &ruleTexts);
    void end();
    // True while a pass holds rules, or compiles some (its workers may then turn out null).
    bool isActive() const { return m_compiling.valid() || m_rules != nullptr; }
    // True when the text is compiled into the active pass (so it compiles on its own too).
    bool contains(const QString &ruleText) const
    {
        finishCompiling();
        return m_rules && m_indexOfText.contains(ruleText);
    }

    // Whether every public rule of the text matches the file; no value when the text is not in
    // the pass (the caller scans with its own rules then).
    std::optional<bool> fileMatches(const QString &ruleText, const QString &path);
    // The same answer for every file of a SharedFilePass answer set; no value when the text is
    // not in the pass or the shared pass does not run it.
    std::optional<bool> answerSetMatches(const QString &ruleText, quint32 set) const;

    std::unique_ptr<SharedFilePass::Worker> newWorker() const override;

private:
    class Worker;
    struct Compiled
    {
        std::unique_ptr<YaraRules> rules;
        // Names everything the rules depend on (see the cache of compiled rules).
        QByteArray rulesKey;
        // The text's index; its namespace in the rules is "item<index>".
        QHash<QString, int> indexOfText;
        // Per namespace index of the rules: its text's index, or -1.
        std::vector<int> indexOfNamespace;
        // Which files a text may pass on; null when every file is scanned with every rule.
        std::unique_ptr<YaraStringFilter> filter;
        // The texts the filter cannot decide, compiled apart so that a file on which no other
        // text may pass is scanned with these alone (null when there are none).
        std::unique_ptr<YaraRules> unfiltered;
        std::vector<int> indexOfUnfilteredNamespace;
    };
    static Compiled compile(const QStringList &ruleTexts);
    static void addFilter(Compiled &compiled);
    // Takes the rules once compiled; called by whatever needs them first, on any thread.
    void finishCompiling() const;

    mutable std::mutex m_compileMutex;
    mutable std::future<Compiled> m_compiling;
    mutable std::unique_ptr<YaraRules> m_rules;
    mutable QHash<QString, int> m_indexOfText;
    mutable std::vector<int> m_indexOfNamespace;
    mutable std::unique_ptr<YaraStringFilter> m_filter;
    mutable std::unique_ptr<YaraRules> m_unfiltered;
    mutable std::vector<int> m_indexOfUnfilteredNamespace;
    std::unique_ptr<Worker> m_ownWorker;
};
