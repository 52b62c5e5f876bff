#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <utility>

struct YR_RULES;
struct YR_SCAN_CONTEXT;

// The compiled rules of one YARA rule item. The library is initialised once per process; each
// item compiles its own text (the family name as namespace) and frees its rules when done, so
// no item ever scans with another item's rules. Compile errors are recorded, never thrown
// through the library's frames; "include" is refused.
class YaraRules
{
public:
    YaraRules(const QString &ruleText, const QString &nameSpace);
    // Several texts, one namespace each, compiled into one set of rules (a scan's shared pass).
    explicit YaraRules(const QList<std::pair<QString, QString>> &textsByNamespace);
    ~YaraRules();
    YaraRules(const YaraRules &) = delete;
    YaraRules &operator=(const YaraRules &) = delete;

    // Compiled without error and holding at least one rule.
    bool isUsable() const { return m_rules != nullptr; }
    QStringList errors() const { return m_errors; }
    // The regular file passes when every public rule matches it (fast mode).
    bool fileMatches(const QString &path) const;

    // The namespaces in which every public rule matches the regular file, from one pass over it.
    QSet<QString> namespacesMatching(const QString &path) const;

    static bool initializeLibrary();

    // Seconds one scan of a file may take (product setting "Scan/YaraTimeout"); a scan that
    // runs out of time is logged and counts as no match.
    static constexpr int defaultTimeoutSeconds = 10;

private:
    void compile(const QList<std::pair<QString, QString>> &textsByNamespace);

    YR_RULES *m_rules = nullptr;
    // Reused by namespacesMatching, one file after the other (one scan at a time per process).
    mutable YR_SCAN_CONTEXT *m_scanner = nullptr;
    mutable QByteArray m_buffer;
    QStringList m_errors;
    int m_timeoutSeconds = defaultTimeoutSeconds;
};
