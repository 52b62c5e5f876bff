#include "base/ScanSkips.h"

#include <gtest/gtest.h>

namespace {
// Ends the scan whatever the test's outcome, so no later test counts into it.
struct ScanOfSkips
{
    ScanOfSkips() { ScanSkips::instance().begin(); }
    ~ScanOfSkips() { ScanSkips::instance().end(); }
};
} // namespace

TEST(ScanSkips, CountsEveryDistinctSubjectOnceHoweverAlikeTheirNames)
{
    // Long paths that differ only in a few bytes near their end: the shape of a folder of
    // numbered files, and of names made to look alike.
    const QString folder = QStringLiteral(
        "/tmp/qt_temp-AAAAAA/machine/Users/alice/Library/Application Support/Google/Chrome/"
        "External Extensions/");
    const QString stem = QString(200, QLatin1Char('x'));
    constexpr int subjects = 15000;
    ScanOfSkips scan;
    for (int i = 0; i < subjects; ++i)
        ASSERT_TRUE(ScanSkips::instance().note(
            QStringLiteral("%1%2-%3.json").arg(folder, stem).arg(2 * i + 1), "too large"));
    EXPECT_EQ(ScanSkips::instance().count(), subjects);
    // The same subjects again, as a second reader of each file meets them: nothing more.
    for (int i = 0; i < subjects; ++i)
        ScanSkips::instance().note(QStringLiteral("%1%2-%3.json").arg(folder, stem).arg(2 * i + 1),
                                   "too large");
    EXPECT_EQ(ScanSkips::instance().count(), subjects);
}

TEST(ScanSkips, CountsNothingOutsideAScan)
{
    ScanSkips::instance().begin();
    ScanSkips::instance().end();
    EXPECT_FALSE(ScanSkips::instance().note(QStringLiteral("/Library/a"), "too large"));
    EXPECT_EQ(ScanSkips::instance().count(), 0);
}
