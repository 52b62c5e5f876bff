#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

struct YR_RULES;
struct hs_database;
struct hs_scratch;

// Which files the YARA rules may pass at all. A rule text none of whose public rules can hold
// without a string of the text (every "$a and $b", "any of them", ...) can pass only on a file
// where one of its strings occurs; the strings of those texts are compiled into one vectorscan
// database that holds at least every match libyara could find for them (exact literals, nocase
// and wide forms, hex strings and regular expressions in prefilter mode). A text that could
// pass without strings (conditions on filesize, uint32(0), modules, rule references, ...), or
// that holds a string this filter cannot translate (xor, base64, wide regular expressions), or
// that is not read whole, is unfiltered: it is scanned on every file.
class YaraStringFilter
{
public:
    // `textsByIndex[i]` is the source of the texts whose namespace index maps to i through
    // `textOfNamespace` (-1: no text) in the compiled rules. `rulesKey` names everything the
    // compiled rules depend on: what the filter made of them is stored under it, so a later
    // scan of the same rules loads it instead of reading their sources again.
    YaraStringFilter(const YR_RULES *rules, const std::vector<int> &textOfNamespace,
                     const std::vector<QString> &textsByIndex, const QByteArray &rulesKey);
    ~YaraStringFilter();
    YaraStringFilter(const YaraStringFilter &) = delete;
    YaraStringFilter &operator=(const YaraStringFilter &) = delete;

    // Whether a string decides when the text is scanned (false: scanned on every file).
    bool isFiltered(int textIndex) const;
    bool filtersAny() const { return m_database != nullptr; }

    // One thread's matcher, with its own scratch space.
    class Matcher
    {
    public:
        explicit Matcher(const YaraStringFilter &filter);
        ~Matcher();
        Matcher(const Matcher &) = delete;
        Matcher &operator=(const Matcher &) = delete;
        // Whether a string of some filtered text may occur in the bytes (true when unsure).
        bool anyMayOccur(const QByteArray &bytes) const;

    private:
        const YaraStringFilter &m_filter;
        hs_scratch *m_scratch = nullptr;
    };

    // The vectorscan forms of YARA string sources, empty when there is none that surely holds
    // every match (exposed for tests).
    static QByteArray hexPattern(const QByteArray &hexSource);
    static QByteArray regexPattern(const QByteArray &regexSource);

private:
    std::vector<bool> m_filtered;
    hs_database *m_database = nullptr;
    hs_scratch *m_scratch = nullptr; // the prototype each matcher clones
};
