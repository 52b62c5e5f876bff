#include "base/ContentScanPass.h"

#include "FakeMac.h"
#include "LogCapture.h"
#include "base/FileText.h"
#include "base/PatternDatabaseCache.h"
#include "base/PatternMatcher.h"

#include <QFile>
#include <QRandomGenerator>
#include <QStringEncoder>

#include <gtest/gtest.h>

namespace {
// Literals, classes, alternations, anchors, case and folding traps, ICU-only syntax.
const QStringList patternTable = {
    "evil",
    "beacon-[0-9a-f]{6}",
    "BEACON-[0-9A-F]{6}",
    "stra(ss|ß)e",
    "straße",
    "ss",
    "file",
    "k.ng",
    "^evil",
    "evil$",
    "a.b",
    "(evil|good)\\s+day",
    "\\bword\\b",
    "\\p{L}{3}é",
    "(?-i)EVIL",
    "[^a-z ]{3}",
    "caf\\x{e9}",
    "\\Qa.b\\E",
    "(?=evil)e",
    "(\\w)\\1x",
    "colou?r",
    "[[:alpha:]]{4}9",
    "[a-z&&[^aeiou]]{4}",
    "x*",
    "https?://[a-z.]+/",
    "[_.]{2}",
    "\\u00e9t\\u00e9",
    "(?<name>ab)\\k<name>",
    "nul\\x00byte",
    "line\\r?$",
    "[k][s]",
    "wor+?d",
    "a{2,}b",
    "(?:ab)++c",
    "([",
    "a{40000}b", // refused by vectorscan
};

const QStringList fragments = {
    "evil",
    "EVIL",
    "eViL",
    "beacon-12ab9f",
    "BEACON-ABCDEF",
    "Straße",
    "STRASSE",
    "strasse",
    "\uFB01le",
    "\u212Aing",
    "\u017Fs",
    "café",
    "CAFÉ",
    "été",
    "a.b",
    "a\nb",
    "a\rb",
    "good  day",
    "word",
    "sword",
    "colour",
    "color",
    "abc9",
    "xyz",
    "http://x.example/",
    "__",
    "abab",
    "aaab",
    "line\r\n",
    "\u00e9t\u00e9",
    "wooord",
    "ababc",
    "nul",
    " ",
    "\n",
    "a\u00dfb",
    "k\u00dfng",
};

QByteArray encodeAs(const QString &text, int encoding)
{
    switch (encoding) {
    case 0:
        return text.toUtf8();
    case 1: {
        QStringEncoder encoder(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
        return encoder.encode(text);
    }
    case 2: {
        QStringEncoder encoder(QStringEncoder::Utf16BE, QStringEncoder::Flag::WriteBom);
        return encoder.encode(text);
    }
    default:
        return text.toLatin1(); // not valid UTF-8 when it holds anything beyond ASCII
    }
}

QByteArray noise(QRandomGenerator &random, int size)
{
    QByteArray bytes(size, '\0');
    for (char &byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

// A document of fragments in one encoding, sometimes with binary noise or NULs between them.
QByteArray sample(QRandomGenerator &random)
{
    const int encoding = random.bounded(4);
    const bool withNoise = random.bounded(3) == 0;
    QByteArray bytes;
    QString text;
    const int count = 1 + random.bounded(6);
    for (int i = 0; i < count; ++i) {
        text += fragments[random.bounded(fragments.size())];
        if (random.bounded(2))
            text += QLatin1Char(' ');
        if (random.bounded(8) == 0)
            text += QChar(u'\0') + QStringLiteral("byte");
    }
    bytes = encodeAs(text, encoding);
    if (withNoise)
        bytes = noise(random, random.bounded(40)) + bytes + noise(random, random.bounded(40));
    return bytes;
}
} // namespace

// Every answer of the shared pass equals the ICU pattern on the decoded text.
TEST(ContentScanPass, AnswersEqualTheIcuPatternOnTheDecodedText)
{
    ContentScanPass pass;
    pass.begin(patternTable);
    ASSERT_EQ(pass.patternCount(), patternTable.size());
    EXPECT_GT(pass.filteredCount(), patternTable.size() * 3 / 4);

    std::vector<PatternMatcher> icu;
    for (const QString &pattern : patternTable)
        icu.emplace_back(pattern);
    QRandomGenerator random(24);
    int matches = 0;
    for (int round = 0; round < 3000; ++round) {
        const QByteArray bytes = sample(random);
        const QString text = FileText::decode(bytes);
        const QList<int> shared = pass.matchingPatterns(bytes, "sample");
        for (int id = 0; id < patternTable.size(); ++id) {
            const std::optional<bool> expected = icu[size_t(id)].search(text);
            if (!expected)
                continue; // ran out of time: left out of the comparison
            matches += *expected ? 1 : 0;
            EXPECT_EQ(shared.contains(id), *expected)
                << patternTable[id].toStdString() << " on " << bytes.toHex().toStdString();
        }
    }
    EXPECT_GT(matches, 1000);
}

// ISO-8859-1 text is matched from its own bytes: every case and folding of a letter ("ß" for
// "ss", the micro sign for the Greek mu), letters that no ISO-8859-1 character gives, and the
// line terminators "." leaves out.
TEST(ContentScanPass, Latin1TextIsAnsweredAsTheIcuPatternOnIt)
{
    const QStringList patterns = {
        "ss",
        "s",
        "sss",
        "s+t",
        "[s]s",
        "ss?t",
        "s{2}",
        "\u00dft",
        "\u1e9e",
        "\u017ft",
        "\ufb06",
        "\u212a",
        "k",
        "\u00b5",
        "\u03bc",
        "\u039c",
        "\u0178",
        "\u00e0+",
        "\u00c0",
        "\u00e9.e",
        "a.b",
        "\u0130",
        "\u03b1",
        "\u03b1|s",
        "[\u00e0-\u00ff]{2}",
        "\\w\\w",
        "(?-i)S",
        "\u00e9\\s",
        "\\x{e9}\\x{df}",
    };
    const QString alphabet = QString::fromUtf8("sS\u00dftTkK\u00b5\u00c0\u00e0\u00e9\u00c9aebiI .")
        + QChar(0x85) + QChar('\n') + QChar(0xa0);
    ContentScanPass pass;
    pass.begin(patterns);
    std::vector<PatternMatcher> icu;
    for (const QString &pattern : patterns)
        icu.emplace_back(pattern);
    QRandomGenerator random(85);
    int matches = 0;
    for (int round = 0; round < 4000; ++round) {
        QString text;
        const int length = 1 + random.bounded(10);
        for (int i = 0; i < length; ++i)
            text += alphabet[random.bounded(alphabet.size())];
        text.insert(random.bounded(text.size() + 1), QChar(0xff)); // never valid UTF-8
        const QByteArray bytes = text.toLatin1();
        ASSERT_EQ(FileText::encodingOf(bytes), FileText::Encoding::Latin1);
        const QList<int> shared = pass.matchingPatterns(bytes, "sample");
        for (int id = 0; id < patterns.size(); ++id) {
            const std::optional<bool> expected = icu[size_t(id)].search(text);
            ASSERT_TRUE(expected.has_value());
            matches += *expected ? 1 : 0;
            EXPECT_EQ(shared.contains(id), *expected)
                << patterns[id].toStdString() << " on " << bytes.toHex().toStdString();
        }
    }
    EXPECT_GT(matches, 10000);
}

TEST(ContentScanPass, AnswersOnlyForItsPatternsWhileActive)
{
    ContentScanPass pass;
    EXPECT_EQ(pass.fileMatches("evil", "/nonexistent"), std::nullopt);
    pass.begin({"evil"});
    EXPECT_EQ(pass.fileMatches("evil", "/nonexistent"), false);
    EXPECT_EQ(pass.fileMatches("other", "/nonexistent"), std::nullopt);
    pass.end();
    EXPECT_EQ(pass.fileMatches("evil", "/nonexistent"), std::nullopt);
}

// Literals that share a prefix, found at every offset of a longer text (one processor build of
// the pattern library missed the shorter one past the first 64 bytes).
TEST(ContentScanPass, FindsEveryLiteralAtAnyOffset)
{
    ContentScanPass pass;
    pass.begin({"alpha-mark", "beta-x", "alpha"});
    for (const QByteArray &tail : {QByteArray(), QByteArray("\xff\x01", 2)}) {
        for (int offset = 0; offset < 300; ++offset) {
            const QByteArray text = QByteArray(offset, 'z') + "alpha-marker" + tail;
            ASSERT_EQ(pass.matchingPatterns(text, "sample"), QList<int>({0, 2}))
                << offset << " " << tail.size();
        }
    }
}

// A pattern that vectorscan refuses is searched with ICU alone; the others stay filtered, on
// ASCII and on other text.
TEST(ContentScanPass, APatternVectorscanRefusesLeavesTheOthersFiltered)
{
    ContentScanPass pass;
    pass.begin({"evil", "a{40000}b", "beacon-[0-9]{3}"});
    EXPECT_EQ(pass.filteredCount(), 2);
    const QByteArray run = QByteArray(40000, 'a') + "b";
    EXPECT_EQ(pass.matchingPatterns("EVIL beacon-123", "sample"), QList<int>({0, 2}));
    EXPECT_EQ(pass.matchingPatterns("\xe9vil beacon-123", "sample"), QList<int>({2}));
    EXPECT_EQ(pass.matchingPatterns(run, "sample"), QList<int>({1}));
    EXPECT_EQ(pass.matchingPatterns("\xe9 evil " + run, "sample"), QList<int>({0, 1}));
}

// The second pass over the same patterns loads the databases the first compiled and stored; every
// answer is the same (a refused pattern and the ASCII-only forms included).
TEST(ContentScanPass, DatabasesLoadedFromTheCacheAnswerAsCompiledOnes)
{
    FakeMac mac;
    ContentScanPass compiled;
    compiled.begin(patternTable);
    ASSERT_EQ(compiled.databaseOrigin(), ContentScanPass::DatabaseOrigin::Compiled);
    ContentScanPass loaded;
    loaded.begin(patternTable);
    ASSERT_EQ(loaded.databaseOrigin(), ContentScanPass::DatabaseOrigin::Loaded);
    EXPECT_EQ(loaded.filteredCount(), compiled.filteredCount());

    QRandomGenerator random(7);
    for (int round = 0; round < 2000; ++round) {
        const QByteArray bytes = round % 2 ? sample(random) : sample(random).toLower();
        ASSERT_EQ(loaded.matchingPatterns(bytes, "sample"),
                  compiled.matchingPatterns(bytes, "sample"))
            << bytes.toHex().toStdString();
    }
    // Other patterns compile again.
    ContentScanPass other;
    other.begin(patternTable.mid(1));
    EXPECT_EQ(other.databaseOrigin(), ContentScanPass::DatabaseOrigin::Compiled);
}

// A cache file whose envelope is sound but whose databases are not is compiled over and replaced.
TEST(ContentScanPass, StoredDatabasesThatDoNotLoadAreCompiledAgainAndReplaced)
{
    FakeMac mac;
    const QStringList patterns = {"evil", "beacon-[0-9]{3}", "caf\\x{e9}"};
    const QString file = mac.scratch() + "/xdg/cache/Tessaly/content-patterns.db";
    ContentScanPass pass;
    pass.begin(patterns);
    ASSERT_EQ(pass.databaseOrigin(), ContentScanPass::DatabaseOrigin::Compiled);
    QFile stored(file);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QByteArray key = stored.readAll().mid(8, PatternDatabaseCache::keySize);
    stored.close();
    const PatternDatabaseCache cache(QStringLiteral("content-patterns.db"));
    const QByteArray good = *cache.load(key);
    QByteArray damaged = good;
    damaged[damaged.size() - 100] = char(damaged[damaged.size() - 100] ^ 0x5a);

    for (const QByteArray &contents : {QByteArray("garbage"), good.chopped(1), damaged}) {
        ASSERT_TRUE(cache.store(key, contents));
        LogCapture log;
        pass.begin(patterns);
        EXPECT_EQ(pass.databaseOrigin(), ContentScanPass::DatabaseOrigin::Compiled);
        EXPECT_TRUE(log.text().contains("ignored the stored databases"))
            << log.text().toStdString();
        EXPECT_EQ(pass.matchingPatterns("EVIL beacon-123 CAF\xc3\x89", "sample"),
                  QList<int>({0, 1, 2}));
        pass.begin(patterns);
        EXPECT_EQ(pass.databaseOrigin(), ContentScanPass::DatabaseOrigin::Loaded);
    }
}
