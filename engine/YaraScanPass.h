#pragma once

#include "base/SharedFilePass.h"
#include "engine/YaraRules.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

// One scan's shared YARA pass: the rule texts of every "yara" item are compiled together (one
// namespace per distinct text that compiles alone) and each file is scanned once with all of
// them; an item then only asks whether every public rule of its text matched that file. The
// match rule is the item's own, so findings and their order do not change; only the cost stops
// growing with items x files. Within a scan the files are read through the SharedFilePass (one
// read for every analysis, on its threads), each thread with its own scanner over the shared
// rules. One scan at a time per process, like the rule items themselves.
class YaraScanPass : public SharedFilePass::Analysis
{
public:
    static YaraScanPass &instance();

    // A new pass over these texts (the previous one is dropped).
    void begin(const QStringList &ruleTexts);
    void end();
    bool isActive() const { return m_rules != nullptr; }
    // True when the text is compiled into the active pass (so it compiles on its own too).
    bool contains(const QString &ruleText) const
    {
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

    std::unique_ptr<YaraRules> m_rules;
    // The text's index; its namespace in the rules is "item<index>".
    QHash<QString, int> m_indexOfText;
    // Per namespace index of the rules: its text's index, or -1.
    std::vector<int> m_indexOfNamespace;
    std::unique_ptr<Worker> m_ownWorker;
};
