#include "base/CaseInsensitiveTexts.h"

#include <gtest/gtest.h>

// Two texts are one entry exactly when the case-insensitive comparison calls them equal: across
// planes, final sigma, dotted I, the sharp s and lone surrogates.
TEST(CaseInsensitiveTextsTest, OneEntryExactlyWhenTheComparisonSaysEqual)
{
    const QStringList texts {
        QStringLiteral("/Users/alice/Glimmer"),
        QStringLiteral("/USERS/ALICE/glimmer"),
        QString::fromUtf8("\u03a3\u03c3\u03c2"),
        QString::fromUtf8("\u03c3\u03c3\u03c3"),
        QString::fromUtf8("\u0130stanbul"),
        QStringLiteral("istanbul"),
        QString::fromUtf8("Stra\u00dfe"),
        QStringLiteral("STRASSE"),
        QString::fromUtf8("\u1e9e"),
        QString::fromUtf8("\u00df"),
        QString::fromUtf8("\U00010400"), // beyond the first plane, upper and lower
        QString::fromUtf8("\U00010428"),
        QString(QChar(0xD801)) + QChar(u'a'),
        QString(QChar(0xD801)) + QChar(u'A'),
        QString(QChar(0xDC00)),
        QString(QChar(0xDC28)),
    };
    for (const QString &first : texts) {
        for (const QString &second : texts) {
            CaseInsensitiveTexts seen;
            ASSERT_TRUE(seen.insert(first));
            EXPECT_EQ(!seen.insert(second),
                      QString::compare(first, second, Qt::CaseInsensitive) == 0)
                << first.toStdString() << " / " << second.toStdString();
        }
    }
}
