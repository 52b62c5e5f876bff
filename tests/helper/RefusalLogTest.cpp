#include "helper/RefusalLog.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {
TEST(RefusalLogTest, EachUidGetsAFewLinesAWindowAndTheRestIsCountedOnce)
{
    qint64 now = 0;
    QStringList written;
    RefusalLog log([&now] { return now; }, [&written](const QString &line) { written << line; });

    for (int i = 0; i < 1000; ++i)
        log.refused(1000, QStringLiteral("flood %1").arg(i));
    log.refused(0, QStringLiteral("root refused"));
    ASSERT_EQ(written.size(), RefusalLog::linesPerWindow + 1);
    EXPECT_EQ(written.first(), "flood 0");
    EXPECT_TRUE(written.at(RefusalLog::linesPerWindow - 1)
                    .contains("further refusals of uid 1000 are counted"));
    EXPECT_EQ(written.last(), "root refused") << "another uid is not held back by the flood";

    // The next window begins with the count of what was left out.
    written.clear();
    now += RefusalLog::windowMs;
    log.refused(1000, QStringLiteral("later"));
    EXPECT_EQ(written,
              (QStringList {QStringLiteral("%1 more refusals of uid 1000 were not logged")
                                .arg(1000 - RefusalLog::linesPerWindow),
                            QStringLiteral("later")}));
}
} // namespace
