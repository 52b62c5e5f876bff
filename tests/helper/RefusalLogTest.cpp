/*
 * Checks RefusalLog through an injected clock and an injected line writer, here a counter the test
 * moves by hand and a list that keeps every written line. The first test shows that each uid gets
 * a limited number of lines per window, with no effect on other uids, and that the next window
 * opens with a count of what was held back. The second test shows that overlong lines are cut to a
 * byte bound only between whole escapes and characters, and then end with a bracketed note of the
 * cut.
 */
#include "helper/RefusalLog.h"

#include "base/StringExtensions.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {
TEST(RefusalLogTest, EachUidGetsAFewLinesAWindowAndTheRestIsCountedOnce)
{
    // The clock returns this variable, so adding windowMs later moves into the next window without
    // any waiting.
    qint64 now = 0;
    QStringList written;
    RefusalLog log([&now] { return now; }, [&written](const QString &line) { written << line; });

    for (int i = 0; i < 1000; ++i)
        log.refused(1000, QStringLiteral("flood %1").arg(i));
    log.refused(0, QStringLiteral("root refused"));
    // Uid 1000 gets linesPerWindow lines, the last of them being the notice that counting has
    // begun; the rest of the 1000 calls are only counted. Root's line is the one extra line.
    ASSERT_EQ(written.size(), RefusalLog::linesPerWindow + 1);
    EXPECT_EQ(written.first(), "flood 0");
    EXPECT_TRUE(written.at(RefusalLog::linesPerWindow - 1)
                    .contains("further refusals of uid 1000 are counted"));
    EXPECT_EQ(written.last(), "root refused") << "another uid is not held back by the flood";

    // The next window begins with the count of what was left out.
    written.clear();
    now += RefusalLog::windowMs;
    log.refused(1000, QStringLiteral("later"));
    // The count is the 1000 calls minus the linesPerWindow lines already written; with
    // linesPerWindow at 10 it would read 990. The summary comes before the new window's own line.
    EXPECT_EQ(written,
              (QStringList {QStringLiteral("%1 more refusals of uid 1000 were not logged")
                                .arg(1000 - RefusalLog::linesPerWindow),
                            QStringLiteral("later")}));
}
} // namespace

namespace {
TEST(RefusalLogTest, LinesAreCutAsTheLogWritesThemNeverWithinAnEscapeOrACharacter)
{
    QStringList written;
    RefusalLog log([] { return qint64(0); }, [&written](const QString &line) { written << line; });
    const QString tag = QString::fromUcs4(U"\U000E0041");
    struct Case
    {
        const char *what;
        QString text;
    };
    // Each text is far past maximumLineBytes once escaped and is built from units that escape to
    // several bytes or are surrogate pairs, so a cut at a plain byte count would land inside one.
    const Case cases[] = {
        {"control characters", QString(3000, QChar(0x1b))},
        {"format characters", QString(3000, QChar(0x202e))},
        {"tags", tag.repeated(1500)},
        {"characters of four bytes", QString::fromUcs4(U"\U0001F600").repeated(1500)},
        {"a mix", (QStringLiteral("a\x1b") + tag + QStringLiteral("\u00e9\\")).repeated(700)},
    };
    // The clock never moves, so a fresh uid per case keeps one case's lines from being held back
    // by the case before it.
    uid_t uid = 1000;
    for (const Case &c : cases) {
        written.clear();
        log.refused(uid++, c.text);
        ASSERT_EQ(written.size(), 1) << c.what;
        const QString shown = StringExtensions::escapingControlCharacters(written.first());
        // The written line is the kept prefix followed by a bracketed note; everything before " ["
        // is the prefix that must fit the bound and match the start of the escaped text.
        const qsizetype cut = shown.indexOf(QStringLiteral(" ["));
        ASSERT_GT(cut, 0) << c.what;
        EXPECT_LE(shown.left(cut).toUtf8().size(), RefusalLog::maximumLineBytes) << c.what;
        EXPECT_TRUE(StringExtensions::escapingControlCharacters(c.text).startsWith(shown.left(cut)))
            << c.what << ": a prefix of the escaped text, no escape or character split";
        EXPECT_TRUE(shown.endsWith(QStringLiteral("more bytes cut]"))) << c.what;

        // callersText has its own, separate bound, callerTextBytes, and is checked the same way.
        const QString callers
            = StringExtensions::escapingControlCharacters(RefusalLog::callersText(c.text));
        EXPECT_LE(callers.left(callers.indexOf(QStringLiteral(" ["))).toUtf8().size(),
                  RefusalLog::callerTextBytes)
            << c.what;
    }
}
} // namespace
