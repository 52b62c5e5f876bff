/*
 * Tests FileLookupCache::shouldScanFile, which decides whether a path should be scanned and keeps
 * one answer per path text as given. Links, pipes, sockets and paths reached through a linked
 * folder get false. Files, folders and absent paths get true. A stored answer is returned again
 * until reset() empties the cache.
 */
#include "base/FileLookupCache.h"

#include "FakeMac.h"

#include <QFile>

#include <gtest/gtest.h>

TEST(FileLookupCache, SkipsLinksPipesAndSockets)
{
    FakeMac mac;
    mac.writeFile("/Library/folder/file");
    mac.makeLink(mac.path("/Library/folder"), "/Library/link-to-folder");
    mac.makeLink(mac.path("/Library/folder/file"), "/Library/link-to-file");
    mac.makeFifo("/Library/pipe");
    mac.makeSocket("/Library/socket");
    // Each row pairs a machine path with the expected answer, and absent paths count as scannable.
    const struct
    {
        const char *macPath;
        bool scan;
    } rows[] = {
        {"/Library/folder/file", true},
        {"/Library/folder", true},
        {"/Library/link-to-file", false},
        {"/Library/link-to-folder", false},
        {"/Library/link-to-folder/file", false}, // reached through a link
        {"/Library/pipe", false},
        {"/Library/socket", false},
        {"/Library/absent", true},
    };
    FileLookupCache cache;
    for (const auto &row : rows)
        EXPECT_EQ(cache.shouldScanFile(mac.path(row.macPath)), row.scan) << row.macPath;
    // Every query leaves one entry, refused or not, so the entry count equals the row count.
    EXPECT_EQ(cache.cacheDictionary().size(), qsizetype(std::size(rows)));
}

TEST(FileLookupCache, RemembersAnswersPerPathText)
{
    FakeMac mac;
    mac.writeFile("/Library/file");
    const QString absent = mac.path("/Library/later");
    FileLookupCache cache;
    EXPECT_TRUE(cache.shouldScanFile(absent));
    mac.makeLink(mac.path("/Library/file"), "/Library/later");
    EXPECT_TRUE(cache.shouldScanFile(absent)); // never refreshed while the process runs

    const QString plain = mac.path("/Library/file");
    const QString dotted = mac.path("/Library/./file");
    EXPECT_TRUE(cache.shouldScanFile(plain));
    EXPECT_FALSE(cache.shouldScanFile(dotted)); // its resolved form differs: not normalised
    // Both spellings are stored separately, keyed by the text exactly as passed.
    EXPECT_TRUE(cache.cacheDictionary().contains(plain));
    EXPECT_TRUE(cache.cacheDictionary().contains(dotted));

    cache.reset();
    EXPECT_TRUE(cache.cacheDictionary().isEmpty());
    // After reset the path is examined again. It is now a link, so the answer turns false.
    EXPECT_FALSE(cache.shouldScanFile(absent));
    // Two calls to instance() give the same object.
    EXPECT_EQ(&FileLookupCache::instance(), &FileLookupCache::instance());
}
