#pragma once

#include "engine/YaraRules.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// One scan's shared YARA pass: the rule texts of every "yara" item are compiled together (one
// namespace per distinct text that compiles alone) and each file is scanned once with all of
// them; an item then only asks whether every public rule of its text matched that file. The
// match rule is the item's own, so findings and their order do not change; only the cost stops
// growing with items x files. One scan at a time per process, like the rule items themselves.
class YaraScanPass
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
        return m_rules && m_namespaceOfText.contains(ruleText);
    }

    // Whether every public rule of the text matches the file; no value when the text is not in
    // the pass (the caller scans with its own rules then).
    std::optional<bool> fileMatches(const QString &ruleText, const QString &path);

private:
    std::unique_ptr<YaraRules> m_rules;
    QHash<QString, QString> m_namespaceOfText;
    QHash<QString, QSet<QString>> m_passingNamespacesOfFile;
};
