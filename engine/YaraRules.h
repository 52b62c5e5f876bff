#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

struct YR_RULES;
struct YR_SCAN_CONTEXT;
class QByteArray;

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

    // Rules that compiledBytes() saved, loaded back (null when the bytes are not rules this
    // library can load).
    static std::unique_ptr<YaraRules> fromCompiled(const QByteArray &compiled);
    // The compiled rules as bytes for fromCompiled(); empty when there are none or saving failed.
    QByteArray compiledBytes() const;

    // Compiled without error and holding at least one rule.
    bool isUsable() const { return m_rules != nullptr; }
    QStringList errors() const { return m_errors; }
    // The regular file passes when every public rule matches it (fast mode).
    bool fileMatches(const QString &path) const;

    // One thread's scanner over these rules (the rules must outlive it).
    class Scanner
    {
    public:
        explicit Scanner(const YaraRules &rules);
        ~Scanner();
        Scanner(const Scanner &) = delete;
        Scanner &operator=(const Scanner &) = delete;
        // The indexes (see namespaceNames()) of the namespaces in which every public rule
        // matches the file's bytes, ascending (`bytes` null: the file `fd` is scanned, for files
        // too large to read whole). Valid until the next scan; a file that matches nothing
        // allocates nothing.
        const std::vector<int> &passingNamespaces(const QByteArray *bytes, int fd,
                                                  const QString &path);

        // Per namespace index: how many of its public rules matched in this scan.
        struct Outcome
        {
            std::vector<quint32> matchedRules;
            std::vector<int> touched;
        };

    private:
        YR_SCAN_CONTEXT *m_scanner = nullptr;
        int m_timeoutSeconds;
        Outcome m_outcome;
        // Per namespace index: how many public rules it holds.
        std::vector<quint32> m_publicRules;
        std::vector<int> m_passing;
    };

    // Operations with no caller yet. The text's UTF-8 bytes pass as fileMatches() would pass a
    // file holding them.
    bool yaraScanMem(const QString &text) const;
    // The work file beside the product's data: folder key 0x9500, then "yaraworkfile".
    static QString yaraFilePath();
    // The compiled rules saved to, or loaded from, the scan log's default path followed directly
    // by name (no separator); a name holding "/" is refused, so the file stays beside the log.
    bool saveYaraStringToFile(const QString &name) const;
    static std::unique_ptr<YaraRules> readYaraFileToString(const QString &name);
    // Largest compiled-rules file loaded.
    static constexpr qint64 maxCompiledFileSize = 256 * 1024 * 1024;

    // Each namespace's name by its index (a namespace with no rule has an empty name).
    QStringList namespaceNames() const;
    // The library's compiled rules, to read their strings and flags (null when not usable).
    const YR_RULES *compiledRules() const { return m_rules; }

    static bool initializeLibrary();

    // Seconds one scan of a file may take (product setting "Scan/YaraTimeout"); a scan that
    // runs out of time is logged and counts as no match.
    static constexpr int defaultTimeoutSeconds = 10;

private:
    YaraRules();
    void compile(const QList<std::pair<QString, QString>> &textsByNamespace);

    YR_RULES *m_rules = nullptr;
    QStringList m_errors;
    int m_timeoutSeconds = defaultTimeoutSeconds;
};
