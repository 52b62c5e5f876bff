#include "engine/YaraScanPass.h"

YaraScanPass &YaraScanPass::instance()
{
    static YaraScanPass pass;
    return pass;
}

namespace {
QList<std::pair<QString, QString>> withNamespaces(const QStringList &texts,
                                                  QHash<QString, QString> &namespaceOfText)
{
    namespaceOfText.clear();
    QList<std::pair<QString, QString>> textsByNamespace;
    for (const QString &text : texts) {
        if (text.isEmpty() || namespaceOfText.contains(text))
            continue;
        const QString space = QStringLiteral("item%1").arg(textsByNamespace.size());
        namespaceOfText.insert(text, space);
        textsByNamespace.append({text, space});
    }
    return textsByNamespace;
}
} // namespace

void YaraScanPass::begin(const QStringList &ruleTexts)
{
    end();
    auto rules = std::make_unique<YaraRules>(withNamespaces(ruleTexts, m_namespaceOfText));
    if (!rules->isUsable()) {
        // Some text does not compile: leave out every text that fails alone (its item finds
        // nothing, as it would alone) and compile the rest together.
        QStringList usable;
        for (const QString &text : ruleTexts) {
            if (!text.isEmpty() && YaraRules(text, QStringLiteral("probe")).isUsable())
                usable.append(text);
        }
        const auto textsByNamespace = withNamespaces(usable, m_namespaceOfText);
        rules
            = textsByNamespace.isEmpty() ? nullptr : std::make_unique<YaraRules>(textsByNamespace);
    }
    if (!rules || !rules->isUsable()) {
        m_namespaceOfText.clear();
        return;
    }
    m_rules = std::move(rules);
}

void YaraScanPass::end()
{
    m_rules.reset();
    m_namespaceOfText.clear();
    m_passingNamespacesOfFile.clear();
}

std::optional<bool> YaraScanPass::fileMatches(const QString &ruleText, const QString &path)
{
    if (!m_rules)
        return std::nullopt;
    const auto space = m_namespaceOfText.constFind(ruleText);
    if (space == m_namespaceOfText.cend())
        return std::nullopt;
    auto passing = m_passingNamespacesOfFile.constFind(path);
    if (passing == m_passingNamespacesOfFile.cend())
        passing = m_passingNamespacesOfFile.insert(path, m_rules->namespacesMatching(path));
    return passing->contains(*space);
}
