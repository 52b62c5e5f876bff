#pragma once

#include <QString>
#include <QStringList>

struct YR_RULES;

// The compiled rules of one YARA rule item. The library is initialised once per process; each
// item compiles its own text (the family name as namespace) and frees its rules when done, so
// no item ever scans with another item's rules. Compile errors are recorded, never thrown
// through the library's frames; "include" is refused.
class YaraRules
{
public:
    YaraRules(const QString &ruleText, const QString &nameSpace);
    ~YaraRules();
    YaraRules(const YaraRules &) = delete;
    YaraRules &operator=(const YaraRules &) = delete;

    // Compiled without error and holding at least one rule.
    bool isUsable() const { return m_rules != nullptr; }
    QStringList errors() const { return m_errors; }
    // The regular file passes when every public rule matches it (fast mode, no time-out).
    bool fileMatches(const QString &path) const;

    static bool initializeLibrary();

private:
    YR_RULES *m_rules = nullptr;
    QStringList m_errors;
};
