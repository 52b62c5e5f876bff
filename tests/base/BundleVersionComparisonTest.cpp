/*
 * Tests the two version checks. needsUpdate compares dotted parts as numbers, and differ compares
 * them as texts, so "0628" and "628" are equal for the first and different for the second.
 */
#include "base/BundleVersionComparison.h"

#include <gtest/gtest.h>

TEST(BundleVersionComparison, NeedsUpdateFollowsThePartByPartTable)
{
    struct Case
    {
        const char *installed;
        const char *application;
        bool needsUpdate;
    } cases[] = {
        {"1.3.1.628", "1.3.1.628", false},
        {"1.3.1.628", "1.3.1.629", true},
        {"1.3.1.628", "1.3.1", true}, // part counts differ
        {"1.3.2.0", "1.3.1.9", true}, // a later application part still counts
        {"1.3.1.0628", "1.3.1.628", false}, // texts differ, numbers equal
        {"1.3.1.629", "1.3.1.628", false},
        {"1.3.x.628", "1.3.1.628", true}, // no number counts as 0
        {"", "1.3.1.628", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(BundleVersionComparison::needsUpdate(c.installed, c.application), c.needsUpdate)
            << c.installed << " / " << c.application;
}

TEST(BundleVersionComparison, DifferComparesPartTexts)
{
    EXPECT_FALSE(BundleVersionComparison::differ("1.3.1.628", "1.3.1.628"));
    EXPECT_TRUE(BundleVersionComparison::differ("1.3.1.0628", "1.3.1.628"));
    EXPECT_TRUE(BundleVersionComparison::differ("1.3.1", "1.3.1.628"));
    EXPECT_TRUE(BundleVersionComparison::differ("", "1.3.1.628"));
}
