#pragma once

#include "base/FileText.h"
#include "base/PatternMatcher.h"
#include "base/SearchBudget.h"
#include "base/SharedFilePass.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct hs_database;
struct hs_scratch;

// One scan's shared content pass: every content pattern of the rule file is compiled into
// vectorscan databases (once per set of patterns: later scans load them from the cache), and each
// file is read once and matched against all of them; the rule items then read memoised answers.
// A file's own bytes are scanned with the ASCII database, which also finds the first byte beyond
// ASCII; ISO-8859-1 text is then scanned as its bytes with the ISO-8859-1 database, and only
// UTF-8 and UTF-16 text is decoded and folded for the folded database. Every answer equals the
// item's ICU pattern on the file's text (FileText): a pattern whose vectorscan form is exact on
// that text answers directly, any other candidate is confirmed with the ICU pattern (with its
// time limit), and a pattern with no vectorscan form is searched with ICU alone. Within a scan
// the files are read through the SharedFilePass (one read for every analysis, on its threads);
// each thread matches with its own scratch space. One scan at a time per process.
class ContentScanPass : public SharedFilePass::Analysis
{
public:
    static ContentScanPass &instance();

    ContentScanPass();
    ~ContentScanPass();
    ContentScanPass(const ContentScanPass &) = delete;
    ContentScanPass &operator=(const ContentScanPass &) = delete;

    // A new pass over these patterns (the previous one is dropped).
    void begin(const QStringList &patterns);
    // begin() in two steps: the databases compile on threads of their own in between, while
    // the caller does other work. The pass holds its patterns from the start; a file waits only
    // for the databases its text needs; finishCompiling(), filteredCount() and databaseOrigin()
    // wait for all of them, and for their storing.
    void startCompiling(const QStringList &patterns);
    void finishCompiling() const;
    void end();
    bool isActive() const { return m_active; }

    // Whether the pattern matches the regular file's text; no value when the pattern is not in
    // the pass (the caller searches alone then). The answer comes from the scan's SharedFilePass
    // when it runs this pass, else from a read of the file now.
    std::optional<bool> fileMatches(const QString &pattern, const QString &path);
    // The same answer for every file of a SharedFilePass answer set; no value when the pattern
    // is not in the pass or the shared pass does not run it.
    std::optional<bool> answerSetMatches(const QString &pattern, quint32 set) const;

    // The patterns of the bytes' text that match, without memo (the differential test's view).
    QList<int> matchingPatterns(const QByteArray &bytes, const QString &subject);
    bool hasPatterns() const { return m_active && !m_patterns.empty(); }
    bool holds(const QString &pattern) const { return m_active && m_idOfPattern.contains(pattern); }

    // Where the vectorscan databases came from: compiled for this pass, or loaded from the
    // cache, where each new set of patterns is stored once compiled (see PatternDatabaseCache).
    enum class DatabaseOrigin { None, Compiled, Loaded };
    DatabaseOrigin databaseOrigin() const;

    std::unique_ptr<SharedFilePass::Worker> newWorker() const override;
    int patternCount() const { return int(m_patterns.size()); }
    // How many patterns vectorscan filters (the rest are searched with ICU on every file).
    int filteredCount() const;

private:
    enum class AsciiForm : unsigned char { None, Prefilter, Exact };
    struct Pattern
    {
        PatternMatcher icu;
        // Bounds the pattern's ICU searches together, on every thread (see SearchBudget).
        std::shared_ptr<SearchBudget> budget;
        // Each set once, when its database is first taken (database()), before any matcher
        // reads it.
        mutable bool filtered = false; // in the folded database
        mutable bool filteredOnLatin1 = false; // in the ISO-8859-1 database
        mutable AsciiForm onAscii = AsciiForm::None; // its form in the ASCII database
    };

    // What the databases tell of a file: its encoding, and per pattern an answer or that ICU
    // has to search.
    enum class Answer : unsigned char { No, Yes, Search };
    struct Candidates
    {
        FileText::Encoding encoding = FileText::Encoding::Ascii;
        std::vector<Answer> answers;
    };

    class Matcher;
    struct Compilation;

    void clear();
    // The pass's database of a kind, once compiled or loaded (waiting for it); null when there
    // is none.
    const hs_database *database(int kind) const;
    std::optional<Candidates> candidates(const QByteArray &bytes, Matcher &matcher) const;
    std::vector<int> matching(const QByteArray &bytes, const QString &subject, Matcher &matcher,
                              const std::atomic<bool> *stop) const;

    bool m_active = false;
    std::vector<Pattern> m_patterns;
    QHash<QString, int> m_idOfPattern;
    // The databases: folded Unicode text, ASCII bytes (and where they end), ISO-8859-1 bytes.
    // Set before the threads start and dropped after they end.
    std::unique_ptr<Compilation> m_compilation;
    // The walk's own matcher, for answers outside the shared pass.
    std::unique_ptr<Matcher> m_ownMatcher;
};
